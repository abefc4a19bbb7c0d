/*
 * Builds an OTA header in otaBuffer from a constant OtaLayout. The buffer is a TLV area of
 * kOtaTlvAreaSize bytes followed by the header proper. InitOTAHeader first checks the requested
 * size against the layout: the size bounds, then CheckOtaLayout for fit and overlap. Only then
 * does the base class allocate the buffer and the fixed fields get their defaults. SetOTAVersion
 * and SetOTAImageEntry fill in fields afterwards, and each does nothing while no header exists.
 * GenerateOTAHeader writes the option words, rebuilds the TLV area from header fields, then loads
 * the key, writes its modulus and exponent, writes the CRC and digest, and signs last, so each
 * step can cover the bytes the earlier ones wrote.
 */
#include "ota/otalayoutgenoper.h"

#include <algorithm>
#include <array>
#include <memory>

#include "core/headertlv.h"
#include "ota/otadigest.h"

namespace tessaly {
namespace {

// Bank1Name swaps this prefix for the next one to derive a bank-1 name.
constexpr std::string_view kBank0Prefix = "Bank0 ";
constexpr std::string_view kBank1Prefix = "Bank1 ";
constexpr uint16_t kFlagBit9 = 0x0200;  // cleared when the flash is 16 MiB or more

// Little-endian: 0x1234 at offset 8 puts 0x34 in byte 8 and 0x12 in byte 9. Offsets come from a
// layout that CheckOtaLayout has placed inside the header.
void PutU16(std::span<uint8_t> at, uint32_t offset, uint16_t value) {
  at[offset] = static_cast<uint8_t>(value);
  at[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void PutU32(std::span<uint8_t> at, uint32_t offset, uint32_t value) {
  // Byte i of the field gets bits 8*i to 8*i+7, so 0x5A5A12A5 is stored as A5 12 5A 5A.
  for (uint32_t i = 0; i < 4; ++i) at[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Reads back what PutU16 wrote, in the same byte order.
uint16_t GetU16(std::span<const uint8_t> at, uint32_t offset) {
  return static_cast<uint16_t>(at[offset] | (at[offset + 1] << 8));
}

// "Bank0 App" becomes "Bank1 App". A name without the prefix comes back unchanged, so both bank
// tables then hold the same name.
std::string Bank1Name(std::string_view bank0) {
  if (bank0.starts_with(kBank0Prefix)) return std::string(kBank1Prefix) + std::string(bank0.substr(kBank0Prefix.size()));
  return std::string(bank0);
}

// The ranges of the header that a list of layout ranges names.
std::vector<std::span<const uint8_t>> Slices(std::span<const uint8_t> header, std::span<const OtaRange> ranges) {
  // Each position is resolved against the header's size. In a 1024-byte header, {begin 0, end 32
  // from the end} gives bytes [0, 992). CheckOtaLayout has already ensured begin <= end <= size.
  const uint32_t size = static_cast<uint32_t>(header.size());
  std::vector<std::span<const uint8_t>> out;
  for (const OtaRange& r : ranges) {
    const uint32_t begin = r.begin.At(size);
    out.push_back(header.subspan(begin, r.end.At(size) - begin));
  }
  return out;
}

// One more than the highest slot any counted image maps to, or than the preset zero slot. Example:
// entryMap {0, 2, 1} with 3 images gives 3 slots, a 24-byte table. The larger of the two image
// counts is used, so the table fits whichever count the constructor picks.
uint32_t SlotsUsed(const OtaLayout& layout) {
  const uint32_t images = std::max(layout.imagesWithoutMarker, layout.imagesWithMarker);
  uint32_t slots = 0;
  for (uint32_t i = 0; i < images && i < layout.entryMap.size(); ++i) slots = std::max<uint32_t>(slots, layout.entryMap[i] + 1u);
  if (layout.zeroPresetSlot >= 0) slots = std::max<uint32_t>(slots, static_cast<uint32_t>(layout.zeroPresetSlot) + 1u);
  return slots;
}

}  // namespace

// Lists every field the generator writes with its width. It checks that each lies inside the
// header, then tests each pair for overlap and reports the first clashing pair in list order. It
// then checks the CRC, digest and signed ranges for bounds only, since they are meant to cover
// fields.
std::string CheckOtaLayout(const OtaLayout& layout, uint32_t headerSize) {
  const uint32_t images = std::max(layout.imagesWithoutMarker, layout.imagesWithMarker);
  // Both tables are indexed up to the larger count, so both must reach it.
  if (images > layout.bank0Names.size() || images > layout.entryMap.size()) {
    return "the image tables are shorter than the image count";
  }
  // int64_t keeps at + width from wrapping and keeps kNoField (-1) negative.
  struct Field {
    const char* name;
    int64_t at;
    int64_t width;
  };
  // Each image-table slot is 8 bytes: a 4-byte address, then a 4-byte size.
  std::vector<Field> fields = {
      {"IC type byte", layout.icTypeAt, 1},   {"zero byte", layout.zeroByteAt, 1},
      {"flags word", layout.flagsAt, 2},      {"image id", layout.imageIdAt, 2},
      {"magic", layout.magicAt, 4},           {"version", layout.versionAt, 4},
      {"image table", layout.entriesAt, 8 * int64_t{SlotsUsed(layout)}},
  };
  // Optional fields set to kNoField are neither written nor checked.
  if (layout.zeroWordAt >= 0) fields.push_back({"zero word", layout.zeroWordAt, 4});
  if (layout.autoEnterDfuAt >= 0) fields.push_back({"auto-enter-DFU word", layout.autoEnterDfuAt, 2});
  if (layout.singleBankAt >= 0) fields.push_back({"single-bank word", layout.singleBankAt, 2});
  // Both kByCheckType and kCrcThenSha256 can write the CRC and the digest field, so both are
  // checked for either mode.
  if (layout.integrity != OtaIntegrity::kNone) {
    // At is unsigned, so an end-relative offset beyond the header wraps to a large value, which
    // the fit check below rejects.
    fields.push_back({"CRC", layout.crcAt.At(headerSize), 2});
    fields.push_back({"digest", layout.digestAt.At(headerSize), 32});
  }
  if (layout.signs) {
    fields.push_back({"modulus", layout.modulusAt, kOtaModulusSize});
    fields.push_back({"exponent", layout.exponentAt, kOtaExponentSize});
    fields.push_back({"signature", layout.signatureAt.At(headerSize), kOtaSignatureSize});
  }
  for (const Field& f : fields) {
    if (f.at < 0 || f.at + f.width > headerSize) return std::string("the ") + f.name + " does not fit";
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    for (size_t k = i + 1; k < fields.size(); ++k) {
      const Field& a = fields[i];
      const Field& b = fields[k];
      // Half-open test: magic at [8, 12) and version at [12, 16) touch but do not overlap.
      if (a.at < b.at + b.width && b.at < a.at + a.width) {
        return std::string("the ") + a.name + " overlaps the " + b.name;
      }
    }
  }
  std::vector<OtaRange> ranges(layout.crcRanges.begin(), layout.crcRanges.end());
  ranges.insert(ranges.end(), layout.digestRanges.begin(), layout.digestRanges.end());
  if (layout.signs) ranges.push_back(layout.signedRange);
  for (const OtaRange& r : ranges) {
    // Signed arithmetic here, so an end-relative offset past the start shows as negative instead
    // of wrapping.
    const int64_t begin = r.begin.fromEnd ? int64_t{headerSize} - r.begin.offset : r.begin.offset;
    const int64_t end = r.end.fromEnd ? int64_t{headerSize} - r.end.offset : r.end.offset;
    if (begin < 0 || begin > end || end > headerSize) return "a checked range does not fit";
  }
  // WriteIntegrity zeroes this byte and takes the CRC again; the byte must lie in a CRC range for
  // that second CRC to see the change.
  if (layout.crcZeroMarkAt >= 0) {
    const bool covered = std::any_of(layout.crcRanges.begin(), layout.crcRanges.end(), [&](const OtaRange& r) {
      return r.begin.At(headerSize) <= static_cast<uint32_t>(layout.crcZeroMarkAt) &&
             static_cast<uint32_t>(layout.crcZeroMarkAt) < r.end.At(headerSize);
    });
    if (!covered) return "the CRC-zero mark lies outside the CRC's ranges";
  }
  // An empty string means the layout fits.
  return "";
}

// Example: 5 images without the marker, 6 with it, and the marker present gives 6. A bank0Names
// table of only 5 entries then clamps that to 5.
COTALayoutGenOper::COTALayoutGenOper(const OtaLayout& layout, const MarkerProbe& probe) : layout_(layout) {
  imageCount_ = layout.imagesWithoutMarker;
  // The short-circuit asks the probe only when the two counts differ and a probe was given.
  if (layout.imagesWithMarker != layout.imagesWithoutMarker && probe && probe(kNoUpperstackSwitch)) {
    imageCount_ = layout.imagesWithMarker;
  }
  // The clamp keeps every later index into bank0Names, entryMap and the name vectors in range.
  imageCount_ = std::min<uint32_t>(imageCount_, static_cast<uint32_t>(std::min(layout.bank0Names.size(), layout.entryMap.size())));
  // Names are copied into owned strings, with each bank-1 name derived once here.
  for (uint32_t i = 0; i < imageCount_; ++i) {
    bank0Names_.emplace_back(layout.bank0Names[i]);
    bank1Names_.push_back(Bank1Name(layout.bank0Names[i]));
  }
}

// Stays empty until a header has been allocated behind the TLV area; every setter and
// GenerateOTAHeader test for that.
std::span<uint8_t> COTALayoutGenOper::Header() {
  if (otaBuffer.size() <= kOtaTlvAreaSize) return {};
  return std::span<uint8_t>(otaBuffer).subspan(kOtaTlvAreaSize);
}

bool COTALayoutGenOper::InitOTAHeader(int headerSize) {
  std::string problem;
  // The bounds come first so that CheckOtaLayout only ever sees a size the layout claims to hold.
  if (headerSize < 0 || static_cast<uint32_t>(headerSize) < layout_.minHeaderSize ||
      static_cast<uint32_t>(headerSize) > layout_.maxHeaderSize) {
    problem = "the layout takes " + std::to_string(layout_.minHeaderSize) +
              (layout_.minHeaderSize == layout_.maxHeaderSize ? "" : " to " + std::to_string(layout_.maxHeaderSize)) +
              " bytes";
  } else {
    problem = CheckOtaLayout(layout_, static_cast<uint32_t>(headerSize));
  }
  if (!problem.empty()) {
    // With the buffer gone, a later GenerateOTAHeader reports "not initialised" instead of
    // emitting a header of an earlier size.
    CBaseOTAGenOper::InitOTAHeader(0);  // drops the buffer
    lastError = "The " + std::string(layout_.generation) + " OTA header cannot be " + std::to_string(headerSize) +
                " bytes long: " + problem;
    return false;
  }
  // Defaults are written only after the base class has allocated the buffer for this size.
  if (!CBaseOTAGenOper::InitOTAHeader(headerSize)) return false;
  SetOTAHeaderDefaults();
  return true;
}

// Flags example: with clearBit9From16MB, 32 MiB of flash and flagsClear 0x0001, 0xFFFF becomes
// 0xFDFF, then 0xFDFE. Bits are cleared before flagsSet is applied, so a bit in both ends up set.
void COTALayoutGenOper::SetOTAHeaderDefaults() {
  std::fill_n(otaBuffer.begin(), kOtaTlvAreaSize, 0);
  std::span<uint8_t> h = Header();
  uint16_t flags = 0xFFFF;
  if (layout_.clearBit9From16MB && !flashBelow16MB) flags &= static_cast<uint16_t>(~kFlagBit9);
  flags &= static_cast<uint16_t>(~layout_.flagsClear);
  flags |= layout_.flagsSet;
  PutU16(h, layout_.flagsAt, flags);
  // A nonzero icType from the generator overrides the layout's default.
  h[layout_.icTypeAt] = icType != 0 ? static_cast<uint8_t>(icType) : layout_.defaultIcType;
  if (layout_.zeroWordAt >= 0) PutU32(h, static_cast<uint32_t>(layout_.zeroWordAt), 0);
  h[layout_.zeroByteAt] = 0;
  PutU16(h, layout_.imageIdAt, layout_.imageId);
  PutU32(h, layout_.magicAt, kOtaMagic);
  // The preset slot starts as address 0 and size 0, but SetOTAImageEntry overwrites it when an
  // image maps to that slot.
  if (layout_.zeroPresetSlot >= 0) {
    const uint32_t at = layout_.entriesAt + 8 * static_cast<uint32_t>(layout_.zeroPresetSlot);
    PutU32(h, at, 0);
    PutU32(h, at + 4, 0);
  }
}

void COTALayoutGenOper::SetOTAVersion(uint8_t ver1, uint8_t ver2, uint8_t ver3, uint8_t ver4) {
  std::span<uint8_t> h = Header();
  if (h.empty()) return;
  h[layout_.versionAt] = ver4;
  h[layout_.versionAt + 1] = ver3;
  h[layout_.versionAt + 2] = ver2;
  h[layout_.versionAt + 3] = ver1;
}

// The name may be either bank's name for image i, and the first matching image wins. An unknown
// name changes nothing and reports nothing.
void COTALayoutGenOper::SetOTAImageEntry(const std::string& name, uint32_t address, uint32_t size) {
  std::span<uint8_t> h = Header();
  if (h.empty()) return;
  for (uint32_t i = 0; i < imageCount_; ++i) {
    if (name != bank0Names_[i] && name != bank1Names_[i]) continue;
    // Example: address 0xFFFFFFFF and size 0x1000 are stored as 0 and 0x1000.
    if (layout_.allOnesAsZero) {
      if (address == 0xFFFFFFFF) address = 0;
      if (size == 0xFFFFFFFF) size = 0;
    }
    const uint32_t at = layout_.entriesAt + 8 * uint32_t{layout_.entryMap[i]};
    PutU32(h, at, address);
    PutU32(h, at + 4, size);
    return;
  }
}

// Bank 0 gives the bank-0 name; any other bank value gives the bank-1 name.
std::string COTALayoutGenOper::GetOTAImageName(uint32_t index, int bank) const {
  if (index >= imageCount_) return "";
  return bank == 0 ? bank0Names_[index] : bank1Names_[index];
}

int COTALayoutGenOper::GetOTAImageEntryOffset(uint32_t index) const {
  if (index >= imageCount_) return 0;
  // Counted from the start of otaBuffer, TLV area included. With entriesAt 64 and slot 2, this is
  // kOtaTlvAreaSize + 80.
  return static_cast<int>(kOtaTlvAreaSize + layout_.entriesAt + 8 * uint32_t{layout_.entryMap[index]});
}

uint32_t COTALayoutGenOper::GetOTAImageDefaultSize(uint32_t index) const {
  // defaultSizes may be shorter than the image list; images beyond it get 0.
  if (index >= imageCount_ || index >= layout_.defaultSizes.size()) return 0;
  return layout_.defaultSizes[index];
}

// Returns the whole buffer, TLV area included, or an empty span with lastError set by the failing
// step.
std::span<const uint8_t> COTALayoutGenOper::GenerateOTAHeader() {
  lastError.clear();
  std::span<uint8_t> h = Header();
  if (h.empty()) {
    lastError = "The OTA header has not been initialised (no accepted header size)";
    return {};
  }
  // Option words are written here rather than with the defaults, so option changes made after
  // InitOTAHeader still take effect.
  if (layout_.singleBankAt >= 0 && singleBankOTA) PutU16(h, static_cast<uint32_t>(layout_.singleBankAt), kSingleBankOtaWord);
  if (layout_.autoEnterDfuAt >= 0 && autoEnterDFU) PutU16(h, static_cast<uint32_t>(layout_.autoEnterDfuAt), kAutoEnterDfuWord);
  // The TLV area must be rebuilt here because it copies the version and image id from the header
  // as they stand now.
  FillOTATlvArea();
  if (CheckAndSignOTAHeader() != 0) return {};
  return otaBuffer;
}

// Each record is a 16-bit little-endian type, a 1-byte length and the value. The area is zeroed
// first, so the bytes after the last record are zero. The records take 81 bytes, or 85 with the
// IC-type record.
void COTALayoutGenOper::FillOTATlvArea() {
  std::span<uint8_t> tlv = std::span<uint8_t>(otaBuffer).first(kOtaTlvAreaSize);
  std::span<const uint8_t> h = Header();
  std::fill(tlv.begin(), tlv.end(), 0);
  size_t at = 0;
  const auto put = [&](uint16_t type, std::span<const uint8_t> value) {
    tlv[at] = static_cast<uint8_t>(type);
    tlv[at + 1] = static_cast<uint8_t>(type >> 8);
    // Only the low 8 bits of the length are kept; every value written here is at most 32 bytes.
    tlv[at + 2] = static_cast<uint8_t>(value.size());
    std::copy(value.begin(), value.end(), tlv.begin() + static_cast<std::ptrdiff_t>(at + 3));
    at += 3 + value.size();
  };
  // Example: a 1024-byte header gives size bytes 00 04 00 00.
  const uint32_t size = static_cast<uint32_t>(otaHeaderSize);
  const std::array<uint8_t, 4> sizeBytes = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                                            static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
  const std::array<uint8_t, 2> binId = {static_cast<uint8_t>(kOtaHeaderBinId), static_cast<uint8_t>(kOtaHeaderBinId >> 8)};
  const std::array<uint8_t, 32> zeros{};
  const std::array<uint8_t, 1> one = {1};
  // A view of the header's version bytes, used for two records (type 2 and TLV_VERSION).
  const auto version = h.subspan(layout_.versionAt, 4);
  put(TLV_BIN_ID, binId);
  put(2, version);
  put(3, zeros);
  put(TLV_FILE_SIZE, sizeBytes);
  put(17, one);
  put(TLV_IMAGE_TYPE, h.subspan(layout_.imageIdAt, 2));
  put(20, sizeBytes);
  put(21, h.subspan(layout_.zeroByteAt, 1));
  put(TLV_VERSION, version);
  // The IC-type record is written only when the layout sets icTypeRecord.
  if (layout_.icTypeRecord >= 0) {
    const std::array<uint8_t, 1> ic = {static_cast<uint8_t>(layout_.icTypeRecord)};
    put(TLV_IC_TYPE, ic);
  }
}

bool COTALayoutGenOper::WriteIntegrity() {
  std::span<uint8_t> h = Header();
  const uint32_t size = static_cast<uint32_t>(otaHeaderSize);
  // The lambdas compute on demand, so each CRC or digest sees the bytes written before it.
  const auto crcOver = [&] { return Crc16OfRanges(Slices(h, layout_.crcRanges)); };
  const auto digestOver = [&] { return Sha256OfRanges(Slices(h, layout_.digestRanges)); };
  switch (layout_.integrity) {
    case OtaIntegrity::kNone:
      return true;
    case OtaIntegrity::kCrcThenSha256: {
      // In this mode the CRC is written before the digest, so digest ranges that include the CRC
      // field hash the final CRC.
      PutU16(h, layout_.crcAt.At(size), crcOver());
      const OtaDigest digest = digestOver();
      std::copy(digest.begin(), digest.end(), h.begin() + layout_.digestAt.At(size));
      return true;
    }
    // Falls out of the switch so that checkType chooses among CRC, SHA-256 and no check.
    case OtaIntegrity::kByCheckType:
      break;
  }
  if (checkType == kOtaCheckCrc) {
    uint16_t crc = crcOver();
    if (crc == 0 && layout_.crcZeroMarkAt >= 0) {
      // A CRC of 0 would read as "no CRC": change one covered byte and take
      // the CRC of the changed bytes.
      h[static_cast<uint32_t>(layout_.crcZeroMarkAt)] = 0;
      crc = crcOver();
    }
    PutU16(h, layout_.crcAt.At(size), crc);
  } else if (checkType == kOtaCheckSha256) {
    // The CRC field is zeroed before the digest is taken, so a digest range covering it sees a
    // fixed value.
    PutU16(h, layout_.crcAt.At(size), 0);
    const OtaDigest digest = digestOver();
    std::copy(digest.begin(), digest.end(), h.begin() + layout_.digestAt.At(size));
    // The digest is already in the header, but a digest of all zero bytes fails the generation.
    if (std::all_of(digest.begin(), digest.end(), [](uint8_t b) { return b == 0; })) {
      lastError = "The SHA-256 digest of the OTA header is all zero";
      return false;
    }
  } else {
    // Any other check type clears the layout's no-check flag bits and zeroes both the CRC and the
    // digest fields.
    const uint32_t flagsAt = layout_.flagsAt;
    PutU16(h, flagsAt, static_cast<uint16_t>(GetU16(h, flagsAt) & ~layout_.noCheckFlagsClear));
    PutU16(h, layout_.crcAt.At(size), 0);
    std::fill_n(h.begin() + layout_.digestAt.At(size), 32, 0);
  }
  return true;
}

// Returns 0 on success, -1 when the key cannot be loaded, -2 when WriteIntegrity fails, or the
// nonzero result of SignAndVerify (1, or -1 when seeding fails). Nothing is signed, and no key is
// written, when the layout does not sign or no key path is set.
int COTALayoutGenOper::CheckAndSignOTAHeader() {
  std::span<uint8_t> h = Header();
  const uint32_t size = static_cast<uint32_t>(otaHeaderSize);
  // The key lives only for this call; it is released on every way out.
  std::unique_ptr<OtaKey> key;
  if (layout_.signs && !rsaKeyPath.empty()) {
    std::string reason;
    // A missing loader is reported the same way as a key that cannot be loaded.
    key = keyLoader ? keyLoader(rsaKeyPath, reason) : nullptr;
    if (!key) {
      lastError = "The RSA key " + rsaKeyPath + " cannot be used: " + (reason.empty() ? "it cannot be loaded" : reason);
      return -1;
    }
    const auto n = key->Modulus();
    const auto e = key->Exponent();
    // The modulus and exponent go in before the integrity fields, so the CRC and digest ranges can
    // cover them.
    std::copy(n.begin(), n.end(), h.begin() + layout_.modulusAt);
    std::copy(e.begin(), e.end(), h.begin() + layout_.exponentAt);
  }
  // The signed hash is taken only after this step, so it covers the final CRC and digest when the
  // signed range includes them.
  if (!WriteIntegrity()) return -2;
  if (key) {
    const std::span<const OtaRange> signedRange(&layout_.signedRange, 1);
    const OtaDigest hash = Sha256OfRanges(Slices(h, signedRange));
    // The signature is written straight into the header at its 256-byte field.
    const std::span<uint8_t, kOtaSignatureSize> signature(h.data() + layout_.signatureAt.At(size), kOtaSignatureSize);
    const int r = key->SignAndVerify(hash, signature);
    if (r != 0) {
      const std::string why = key->SignFailureReason();
      lastError = "RSA signing of the OTA header failed (" + std::to_string(r) + ")" + (why.empty() ? "" : ": " + why);
      return r;
    }
  }
  return 0;
}

}  // namespace tessaly
