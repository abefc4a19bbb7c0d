/*
 * Builds the raw images written beside the image packet: one image of the whole flash for mass
 * production, and OTA raw images in single-bank or dual-bank form. Each writer starts from a
 * buffer erased to 0xFF and copies in the payloads of the selected slots of the operator's image
 * table. Offsets come from slot addresses or from layout sizes. The finished bytes go to
 * WriteUnderMd5Name, which names the file after their MD5. GenerateRawDataOTA picks the bank form
 * through RawImageKinds, so the files written match the names a run weighs in advance. Dual bank
 * plans both banks before it fills either; single bank goes through SingleBankBuilder.
 */
#include "core/rawimage.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "core/headertlv.h"
#include "platform/exedir.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/freshmemory.h"
#include "platform/numparse.h"
#include "platform/trace.h"

namespace tessaly {
namespace {

// Paths given to FindSwitchFile; a marker counts as present when that call returns 0.
constexpr char kNotReadySwitch[] = "dll/notready.switch";
constexpr char kNoUpperstackSwitch[] = "dll/noupperstack.switch";

// Row names looked up in the operator's fileTypeMap and in the layout sizes; the same string
// serves both lookups.
constexpr char kBank0RomPatch[] = "Bank0 ROM Patch Image";
constexpr char kBank0BootLoader[] = "Bank0 Secure Boot Loader Image";
constexpr char kBank0Upperstack[] = "Bank0 Upperstack Image";
constexpr char kBank0App[] = "Bank0 APP Image";
constexpr char kBank1App[] = "Bank1 APP Image";

// Kind suffixes placed between the output base and the MD5 in file names; RawImageKinds returns
// these same pointers as string views.
constexpr char kMpRawKind[] = "_RAW-";
constexpr char kOtaRawKind[] = "_OTA_RAW-";
constexpr char kOtaBank0RawKind[] = "_OTABANK0_RAW-";
constexpr char kOtaBank1RawKind[] = "_OTABANK1_RAW-";

// The images of an OTA bank in the order they are laid out.
constexpr std::array<const char*, 5> kBank0Types = {
    "Bank0 OTA Header File", kBank0RomPatch, kBank0BootLoader, kBank0Upperstack, kBank0App};
constexpr std::array<const char*, 5> kBank1Types = {
    "Bank1 OTA Header File", "Bank1 ROM Patch Image", "Bank1 Secure Boot Loader Image",
    "Bank1 Upperstack Image", kBank1App};

// Control word of a payload: bits 13-15 of the ROM patch's word record which
// images follow it, bit 7 marks an image as ready to run.
constexpr size_t kControlWordOffset = 2;
// With notReady off, MarkReady ORs this bit into each placed image's word; with it on, MarkReady
// clears the bit.
constexpr uint16_t kReadyBit = 1u << 7;
constexpr uint16_t kFollowBootLoader = 1u << 13;
constexpr uint16_t kFollowApp = 1u << 14;
constexpr uint16_t kFollowUpperstack = 1u << 15;
// TakeRomPatchWord clears these three bits first, so only followers actually placed in this run
// end up recorded.
constexpr uint16_t kFollowMask = kFollowBootLoader | kFollowApp | kFollowUpperstack;

// Lines are dropped when the inputs carry no log callback.
void JobLog(const RawImageInputs& in, std::string_view line) {
  if (in.log) in.log(line);
}

using Payload = std::span<const uint8_t>;

// Pads to at least eight upper-case digits, so 0x801000 reads "0x00801000". The 24-byte buffer
// holds a full 64-bit value, since callers pass base + flashSize.
std::string HexAddress(uint64_t address) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(address));
  return text;
}

// The uncompressed payload of a merged slot, or nullopt when the slot holds
// no whole image.
std::optional<Payload> PlainPayload(const ImageSlot& slot) {
  // The payload ends at slot.size, not at data.size(), so bytes in data past size are left out. A
  // size of exactly 512 yields an empty payload, which the MP writer accepts and the single-bank
  // builder rejects.
  if (slot.size < kImageHeaderSize || slot.data.size() < slot.size) return std::nullopt;
  return Payload(slot.data).subspan(kImageHeaderSize, slot.size - kImageHeaderSize);
}

// Used only for a compressed APP image: everything after the packed header. The packed header's
// own length is taken to be the plain one.
std::optional<Payload> PackedPayload(const ImageSlot& slot) {
  if (slot.packedData.size() < kImageHeaderSize) return std::nullopt;
  return Payload(slot.packedData).subspan(kImageHeaderSize);
}

// The slot of a layout row when the row exists and its slot is selected.
const ImageSlot* SelectedSlot(const RawImageInputs& in, const FileTypeInfo* info) {
  // Rejects a missing row or a slot outside the table before testing the bitmap, so the table
  // index below stays within the table.
  if (info == nullptr || info->slot < 0 || info->slot >= static_cast<int32_t>(kImageSlotCount))
    return nullptr;
  if (!in.selection.Test(info->slot)) return nullptr;
  return &in.oper.images[static_cast<size_t>(info->slot)];
}

// Null means the key is absent. A present value of -1 means unknown and is left for the caller to
// judge, because PlanBank reports the two cases with different codes.
const int32_t* FindLayoutSize(const RawImageInputs& in, const std::string& name) {
  auto it = in.layoutSizes.find(name);
  return it == in.layoutSizes.end() ? nullptr : &it->second;
}

// The kind and the paired result codes and trace texts for one output, so each writer reports MD5
// and write failures with its own numbers.
struct NamedWrite {
  const char* kind;  // "_RAW-" ...
  int md5Error;
  const char* md5Diagnostic;
  int writeError;
  const char* writeDiagnostic;
};

// Names the contents after their MD5 and writes them under that name.
int WriteUnderMd5Name(const RawImageInputs& in, Payload contents, const NamedWrite& w) {
  std::string md5;
  if (!in.md5 || in.md5(contents.data(), static_cast<uint32_t>(contents.size()), md5) != 0) {
    NoteFailure(std::string("the MD5 of the ") + w.kind + " image could not be computed");
    TESSALY_TRACE(w.md5Diagnostic);
    return w.md5Error;
  }
  // OutputFileName gives e.g. "./ImgPacketFile_OTA_RAW-" + md5 + ".bin".
  const std::filesystem::path path(OutputFileName(in.outputBase, w.kind, md5));
  const auto prepare = [&] {
    CheckedFileWriter file;
    return file.Open(path) && file.Write(contents) && in.outputs->Add(file, path);
  };
  // With an OutputCommit, the file is only prepared and registered, and naming it waits for the
  // commit. Without one, the file is written at once under its final name.
  if (!(in.outputs ? prepare() : WriteFileChecked(path, contents))) {
    TESSALY_TRACE(w.writeDiagnostic);
    return w.writeError;
  }
  // Runs only after a successful write or registration, so the list never names a file that
  // failed.
  if (in.written) in.written->push_back(path.string());
  return 0;
}

// `size` bytes of 0xFF in `buffer`; throws OutOfMemoryError (for `what`)
// when they cannot be had.
void FillErased(std::vector<uint8_t>& buffer, uint64_t size, const char* what) {
  // Going through AllocateForRun turns a failed allocation into OutOfMemoryError naming `what`.
  AllocateForRun(size, what, [&] { buffer.assign(static_cast<size_t>(size), 0xFF); });
}

// Little-endian: bytes 0x85 0x20 at `at` read as 0x2085.
uint16_t ReadWord(const std::vector<uint8_t>& buf, size_t at) {
  return static_cast<uint16_t>(buf[at] | (buf[at + 1] << 8));
}
void WriteWord(std::vector<uint8_t>& buf, size_t at, uint16_t value) {
  buf[at] = static_cast<uint8_t>(value);
  buf[at + 1] = static_cast<uint8_t>(value >> 8);
}

// --- Dual bank ----------------------------------------------------------------

struct BankPiece {
  Payload payload;
  int64_t advance;  // the image's layout size
};

// Sizes one bank and lists what it holds, in layout order.
int PlanBank(const RawImageInputs& in, const std::array<const char*, 5>& names,
             const char* appName, uint64_t& bankSize, std::vector<BankPiece>& pieces) {
  // Returns early on a missing or unknown size. An early return can leave `pieces` partly filled,
  // and the caller discards it.
  bankSize = 0;
  for (const char* name : names) {
    const FileTypeInfo* info = in.oper.FindFileType(name);
    // A type the layout does not list is skipped. A listed type with no layout size fails with -3
    // even when its slot is not selected.
    if (info == nullptr) continue;
    const int32_t* layoutSize = FindLayoutSize(in, name);
    if (layoutSize == nullptr) {
      JobLog(in, std::string("Cannot find ") + name + "\n");
      NoteFailure(std::string("the flash layout gives no size for ") + name);
      return -3;
    }
    const ImageSlot* slot = SelectedSlot(in, info);
    // An unselected image adds nothing to the bank, so the images after it move up and the bank
    // gets shorter.
    if (slot == nullptr) continue;
    if (*layoutSize == -1) {
      JobLog(in, std::string("Cannot find ") + name + "size\n");
      NoteFailure(std::string("the flash layout gives no size for ") + name);
      return -2;
    }
    const std::optional<Payload> payload = PlainPayload(*slot);
    if (!payload) {
      TESSALY_TRACE("GenerateRawDataDualBank: selected image has no data\n");
      return -1;
    }
    // A longer payload would run into the next image or past the bank.
    if (static_cast<int64_t>(payload->size()) > *layoutSize) {
      TESSALY_TRACE("GenerateRawDataDualBank: image longer than its layout size\n");
      NoteFailure(std::string(name) + " (" + std::to_string(payload->size()) +
                  " bytes of payload) is longer than its layout size " + std::to_string(*layoutSize));
      return kRawImageLongerThanLayout;
    }
    // Every image except the APP takes its whole layout size; the APP, last in the list, counts
    // only its payload. For example, a header sized 1024 and an APP payload of 5000 give 6024.
    bankSize += std::string_view(name) == appName ? payload->size() : static_cast<uint64_t>(*layoutSize);
    pieces.push_back({*payload, *layoutSize});
  }
  return 0;
}

// Rounds a bank up to whole blocks; false when it would not fit a file.
bool RoundBank(uint64_t& size, uint64_t block) {
  // The 6024 above with block 232 becomes (6024+231)/232*232 = 26*232 = 6032.
  size = (size + block - 1) / block * block;
  // Both banks are joined into one file whose length is 32-bit.
  return size <= static_cast<uint64_t>(INT32_MAX);
}

// Places the pieces back to back, each advancing by its layout size. They
// fit by construction (each is no longer than its advance, and the APP image,
// counted by its payload, comes last); the check guards that reasoning.
// Throws OutOfMemoryError when the bank's memory cannot be had.
int FillBank(uint64_t bankSize, const std::vector<BankPiece>& pieces, std::vector<uint8_t>& bank) {
  // The gap between a payload's end and the next image's offset stays 0xFF.
  FillErased(bank, bankSize, "an OTA bank image");
  uint64_t offset = 0;
  for (const BankPiece& piece : pieces) {
    if (offset + piece.payload.size() > bank.size()) return kRawImageLongerThanLayout;
    std::copy(piece.payload.begin(), piece.payload.end(), bank.begin() + static_cast<ptrdiff_t>(offset));
    // Advances by the layout size even for the APP. Since the APP is last, that advance is never
    // used to place anything.
    offset += static_cast<uint64_t>(piece.advance);
  }
  return 0;
}

// --- Single bank --------------------------------------------------------------

class SingleBankBuilder {
 public:
  // notReady decides whether MarkReady sets or clears bit 7; it is fixed for the whole bank.
  SingleBankBuilder(const RawImageInputs& in, bool notReady) : in_(in), notReady_(notReady) {}

  // The erased bank of `capacity` bytes; throws OutOfMemoryError when it
  // cannot be had.
  void Erase(uint64_t capacity) { FillErased(buf_, capacity, "the OTA raw image"); }

  // Copies a payload to the current position: 0 or rangeError.
  int Place(std::optional<Payload> payload, int rangeError) {
    // Too short to hold the control word that is edited below.
    if (!payload || payload->size() < kControlWordOffset + 2) {
      TESSALY_TRACE("GenerateRawDataSingleBank: selected image has no control word\n");
      return rangeError;
    }
    // pos_ is where the previous AdvanceByLayout left off, 0 for the first image. buf_ is
    // OTA_TMP_SIZE bytes long.
    if (pos_ + payload->size() > buf_.size()) {
      TESSALY_TRACE("OTA temp Size is not enough");
      NoteFailure("the images do not fit in the layout's OTA_TMP_SIZE of " + std::to_string(buf_.size()) + " bytes");
      return rangeError;
    }
    std::copy(payload->begin(), payload->end(), buf_.begin() + static_cast<ptrdiff_t>(pos_));
    // placedAt_ and placedLen_ tell MarkReady, TakeRomPatchWord and the advances which image was
    // placed last. Each method must therefore follow the Place it refers to.
    placedAt_ = pos_;
    placedLen_ = payload->size();
    return 0;
  }

  // Bit 7 of the image just placed: set, or cleared under the notready marker.
  void MarkReady() {
    const size_t at = placedAt_ + kControlWordOffset;
    uint16_t word = ReadWord(buf_, at);
    // Given a control word of 0x0005, the result is 0x0085 normally and 0x0005 under the marker.
    word = notReady_ ? static_cast<uint16_t>(word & ~kReadyBit) : static_cast<uint16_t>(word | kReadyBit);
    WriteWord(buf_, at, word);
  }

  // The image just placed is the ROM patch: its word starts recording.
  void TakeRomPatchWord() {
    romWordAt_ = placedAt_ + kControlWordOffset;
    // For example, 0xE005 becomes 0x0005 here and 0x0085 after MarkReady.
    WriteWord(buf_, *romWordAt_, static_cast<uint16_t>(ReadWord(buf_, *romWordAt_) & ~kFollowMask));
    MarkReady();
  }

  void RecordFollower(uint16_t bit) {
    // Does nothing when no ROM patch was placed, as under the notready marker. A boot loader
    // follower turns 0x0085 into 0x2085.
    if (romWordAt_) WriteWord(buf_, *romWordAt_, static_cast<uint16_t>(ReadWord(buf_, *romWordAt_) | bit));
  }

  // Moves past the image just placed by its layout size. A size that is
  // unknown or smaller than the image would let the next image overwrite it.
  int AdvanceByLayout(const char* name, int sizeError, int rangeError) {
    const int32_t* layoutSize = FindLayoutSize(in_, name);
    // Unlike PlanBank, an absent key and -1 both give sizeError here.
    if (layoutSize == nullptr || *layoutSize == -1) {
      JobLog(in_, std::string("Cannot find") + name + "size\n");
      NoteFailure(std::string("the flash layout gives no size for ") + name);
      return sizeError;
    }
    if (static_cast<int64_t>(placedLen_) > *layoutSize) {
      TESSALY_TRACE("GenerateRawDataSingleBank: image longer than its layout size\n");
      NoteFailure(std::string(name) + " (" + std::to_string(placedLen_) +
                  " bytes of payload) is longer than its layout size " + std::to_string(*layoutSize));
      return sizeError;
    }
    // Checks that the whole layout size fits, not only the payload, so pos_ never moves past the
    // end of the buffer.
    if (placedAt_ + static_cast<uint64_t>(*layoutSize) > buf_.size()) {
      TESSALY_TRACE("OTA temp Size is not enough");
      NoteFailure("the images do not fit in the layout's OTA_TMP_SIZE of " + std::to_string(buf_.size()) + " bytes");
      return rangeError;
    }
    // For example, a ROM patch of 3000 bytes at 0 with layout size 4096 puts the next image at
    // 4096.
    pos_ = placedAt_ + static_cast<uint64_t>(*layoutSize);
    return 0;
  }

  // Used for the APP, the last image, so the file ends right after its payload rather than at a
  // layout boundary.
  void AdvanceByPayload() { pos_ = placedAt_ + placedLen_; }

  // Erased bytes past pos_ are left out. In the example above, an APP payload of 10000 bytes at
  // 4096 gives a 14096-byte file, whatever OTA_TMP_SIZE is.
  Payload Contents() const { return Payload(buf_).first(pos_); }

 private:
  // Kept by reference: the builder must not outlive the inputs it was built from.
  const RawImageInputs& in_;
  std::vector<uint8_t> buf_;
  bool notReady_;
  uint64_t pos_ = 0;
  uint64_t placedAt_ = 0;
  uint64_t placedLen_ = 0;
  // Offset of the ROM patch's control word; empty until TakeRomPatchWord runs.
  std::optional<size_t> romWordAt_;
};

}  // namespace

int GenerateRawDataMP(const RawImageInputs& in) {
  // FLASH_SIZE is checked before the merge result, so a missing size is reported even when the
  // merge also failed.
  const int32_t* flashSizeValue = FindLayoutSize(in, kFlashSizeKey);
  if (flashSizeValue == nullptr) {
    JobLog(in, "cannot find flash Size!\n");
    NoteFailure("the flash size is not known");
    return -1;
  }
  if (*flashSizeValue <= 0) {
    TESSALY_TRACE("GenerateRawDataMP: flash size must be positive\n");
    NoteFailure("the flash size must be more than 0");
    return -1;
  }
  if (in.mergeResult != 0) return -1;
  const uint64_t flashSize = static_cast<uint64_t>(*flashSizeValue);
  const uint64_t base = in.oper.flashBase;
  // 64-bit: an address plus a length cannot wrap past the end.
  const auto inFlash = [&](uint32_t address, uint64_t length) {
    // `address - base` is promoted to 64 bits. With base 0x800000 and size 0x100000, an image at
    // 0x801000 of 0x2000 bytes ends at offset 0x3000 and fits.
    return address >= base && (address - base) + length <= flashSize;
  };
  std::vector<uint8_t> flash;
  FillErased(flash, flashSize, "the raw flash image");

  for (size_t slot = 0; slot < kImageSlotCount; ++slot) {
    // Slots are copied in ascending order, so where two images overlap, the higher slot's bytes
    // win.
    if (!in.selection.Test(slot)) continue;
    const ImageSlot& image = in.oper.images[slot];
    const std::optional<Payload> payload = PlainPayload(image);
    if (!payload) {
      TESSALY_TRACE("GenerateRawDataMP: selected image has no data\n");
      return -1;
    }
    if (!inFlash(image.address, payload->size())) {
      TESSALY_TRACE("Image out of Range!\n");
      NoteFailure("the image at " + HexAddress(image.address) + " (" + std::to_string(payload->size()) +
                  " bytes) runs past the flash end " + HexAddress(base + flashSize));
      return -1;
    }
    // The offset comes from the slot's own address, not from any layout size.
    std::copy(payload->begin(), payload->end(), flash.begin() + static_cast<ptrdiff_t>(image.address - base));
  }

  // User data is copied after all images, so it overwrites any image bytes at the same addresses.
  for (const RawUserData& entry : in.userData) {
    // The size must be non-negative and no larger than the loaded data; only the first `size`
    // bytes are placed.
    if (!entry.data || entry.size < 0 || static_cast<uint64_t>(entry.size) > entry.data->size()) {
      TESSALY_TRACE("GenerateRawDataMP: user data without data\n");
      return -1;
    }
    const uint32_t address = ParseHexU32(entry.address);
    if (!inFlash(address, static_cast<uint64_t>(entry.size))) {
      TESSALY_TRACE("User Data out of Range!\n");
      NoteFailure("the user data at " + HexAddress(address) + " (" + std::to_string(entry.size) +
                  " bytes) is outside the flash " + HexAddress(base) + "-" + HexAddress(base + flashSize));
      return -1;
    }
    const Payload data = entry.data->first(static_cast<size_t>(entry.size));
    std::copy(data.begin(), data.end(), flash.begin() + static_cast<ptrdiff_t>(address - base));
  }

  return WriteUnderMd5Name(in, flash,
                           {kMpRawKind, -1, "Calculate Packet File MD5 Error\n", -1,
                            "Create Packet file failed\n"});
}

// GenerateRawDataOTA also calls this, so the names weighed and the files written come from one
// rule.
std::vector<std::string_view> RawImageKinds(bool mp, const std::map<std::string, int32_t>& layoutSizes) {
  if (mp) return {kMpRawKind};
  const auto tmpSize = layoutSizes.find(kOtaTmpSizeKey);
  if (tmpSize == layoutSizes.end()) return {};
  // A positive OTA_TMP_SIZE means one bank. A value of 0 or less selects the dual-bank form; it is
  // never used as a size there.
  if (tmpSize->second > 0) return {kOtaRawKind};
  return {kOtaBank0RawKind, kOtaBank1RawKind, kOtaRawKind};
}

std::string OutputFileName(std::string_view outputBase, std::string_view kind, std::string_view md5) {
  std::string name;
  // The extra 4 bytes are for ".bin".
  name.reserve(outputBase.size() + kind.size() + md5.size() + 4);
  name.append(outputBase).append(kind).append(md5).append(".bin");
  return name;
}

int GenerateRawDataOTA(const RawImageInputs& in) {
  // The bank count is read where the names a run weighs come from, so the
  // files written are the ones weighed: one file is a single bank.
  const std::vector<std::string_view> kinds = RawImageKinds(false, in.layoutSizes);
  if (kinds.empty()) {
    JobLog(in, "cannot find OTA Temp Size!\n");
    NoteFailure("the flash layout gives no OTA_TMP_SIZE");
    return -1;
  }
  return kinds.size() == 1 ? GenerateRawDataSingleBank(in) : GenerateRawDataDualBank(in);
}

int GenerateRawDataDualBank(const RawImageInputs& in) {
  if (in.mergeResult != 0) return -1;
  // Only the kDfuBlockNotSet value falls back to 232. Any other value is used as given, and a
  // value of 0 or less is refused.
  const int32_t block = in.dfuBlockSize == kDfuBlockNotSet ? kDefaultDfuBlock : in.dfuBlockSize;
  if (block <= 0) {
    TESSALY_TRACE("GenerateRawDataDualBank: DFU Block Size must be positive\n");
    NoteFailure("the DFU Block Size " + std::to_string(block) + " must be more than 0");
    return kRawBadDfuBlock;
  }

  uint64_t size0 = 0, size1 = 0;
  std::vector<BankPiece> pieces0, pieces1;
  // Bank 0 is planned and rounded before bank 1, so an error in bank 0 is reported first.
  if (int r = PlanBank(in, kBank0Types, kBank0App, size0, pieces0); r != 0) return r;
  if (!RoundBank(size0, static_cast<uint64_t>(block))) {
    TESSALY_TRACE("GenerateRawDataDualBank: bank too large\n");
    return -1;
  }
  if (int r = PlanBank(in, kBank1Types, kBank1App, size1, pieces1); r != 0) return r;
  if (!RoundBank(size1, static_cast<uint64_t>(block))) {
    TESSALY_TRACE("GenerateRawDataDualBank: bank too large\n");
    return -1;
  }
  // Sizes are compared after rounding, so banks that differ by less than one block pass. For
  // example, 6024 and 6030 both round to 6032.
  if (size0 != size1) {
    TESSALY_TRACE("error:Bank0 size != Bank1 size\n");
    NoteFailure("bank 0 (" + std::to_string(size0) + " bytes) and bank 1 (" + std::to_string(size1) +
                " bytes) differ in size");
    return -4;
  }

  std::vector<uint8_t> bank0, bank1;
  // Bank 1 is filled only if bank 0 was. Each FillBank may throw OutOfMemoryError, and both happen
  // before any file is written.
  int filled = FillBank(size0, pieces0, bank0);
  if (filled == 0) filled = FillBank(size1, pieces1, bank1);
  if (filled == kRawImageLongerThanLayout) {
    TESSALY_TRACE("GenerateRawDataDualBank: image longer than its layout size\n");
    return kRawImageLongerThanLayout;
  }
  if (filled != 0) return filled;
  // Both banks joined: its room is had before the first file is written.
  std::vector<uint8_t> both;
  // Reserving the joined buffer here means a shortage of memory throws before the bank files are
  // written, not between them.
  AllocateForRun(bank0.size() + bank1.size(), "the OTA raw image of both banks",
                 [&] { both.reserve(bank0.size() + bank1.size()); });
  // Writes in the order RawImageKinds lists: bank 0, bank 1, then both. A failure at a later file
  // leaves the earlier files in place.
  if (int r = WriteUnderMd5Name(in, bank0,
                                {kOtaBank0RawKind, -8, "Calculate _OTABANK0_RAW MD5 Error\n", -9,
                                 "Create _OTABANK0_RAW file failed\n"});
      r != 0)
    return r;
  if (int r = WriteUnderMd5Name(in, bank1,
                                {kOtaBank1RawKind, -8, "Calculate _OTABANK1_RAW MD5 Error\n", -9,
                                 "Create _OTABANK1_RAW file failed\n"});
      r != 0)
    return r;
  // Fits within the reserved capacity, so these inserts do not reallocate.
  both.insert(both.end(), bank0.begin(), bank0.end());
  both.insert(both.end(), bank1.begin(), bank1.end());
  return WriteUnderMd5Name(in, both,
                           {kOtaRawKind, -8, "Calculate _OTA_RAW MD5 Error\n", -9,
                            "Create _OTA_RAW file failed\n"});
}

int GenerateRawDataSingleBank(const RawImageInputs& in) {
  // Rows are looked up before the size checks. A missing row gives a null pointer, which
  // SelectedSlot treats as not selected.
  const FileTypeInfo* romInfo = in.oper.FindFileType(kBank0RomPatch);
  const FileTypeInfo* loaderInfo = in.oper.FindFileType(kBank0BootLoader);
  const FileTypeInfo* appInfo = in.oper.FindFileType(kBank0App);

  const int32_t* tmpSize = FindLayoutSize(in, kOtaTmpSizeKey);
  if (tmpSize == nullptr) {
    JobLog(in, "cannot find OTA Temp Size!\n");
    NoteFailure("the flash layout gives no OTA_TMP_SIZE");
    return -1;
  }
  if (*tmpSize <= 0) {
    TESSALY_TRACE("GenerateRawDataSingleBank: OTA temp size must be positive\n");
    NoteFailure("the layout's OTA_TMP_SIZE must be more than 0");
    return -1;
  }
  if (in.mergeResult != 0) return -2;

  // With the marker present, the ROM patch may be left out, and every placed image has bit 7
  // cleared.
  const bool notReady = FindSwitchFile(kNotReadySwitch) == 0;
  // With the noupperstack marker present, the row is treated as absent, so no upperstack is placed
  // even when its slot is selected.
  const FileTypeInfo* upperInfo =
      FindSwitchFile(kNoUpperstackSwitch) == 0 ? nullptr : in.oper.FindFileType(kBank0Upperstack);

  SingleBankBuilder bank(in, notReady);
  // Erasing first makes OTA_TMP_SIZE the capacity that Place and AdvanceByLayout check against.
  bank.Erase(static_cast<uint64_t>(*tmpSize));

  // The ROM patch goes at offset 0. Its control word is where each later image is recorded as a
  // follower.
  if (const ImageSlot* rom = SelectedSlot(in, romInfo)) {
    if (int r = bank.Place(PlainPayload(*rom), -10); r != 0) return r;
    bank.TakeRomPatchWord();
    if (int r = bank.AdvanceByLayout(kBank0RomPatch, -3, -10); r != 0) return r;
  } else if (!notReady) {
    TESSALY_TRACE("ROM Patch is necessary in this mode");
    NoteFailure(romInfo == nullptr ? std::string("this chip's layout has no \"") + kBank0RomPatch +
                                         "\" row, which a single-bank OTA raw image starts with"
                                   : std::string("a single-bank OTA raw image starts with the \"") +
                                         kBank0RomPatch + "\", which is not selected");
    return -11;
  }

  if (const ImageSlot* loader = SelectedSlot(in, loaderInfo)) {
    // The follower bit is set before Place. A failed Place still returns at once, so the bit never
    // outlives a failed placement.
    bank.RecordFollower(kFollowBootLoader);
    if (int r = bank.Place(PlainPayload(*loader), -4); r != 0) return r;
    bank.MarkReady();
    if (int r = bank.AdvanceByLayout(kBank0BootLoader, -5, -4); r != 0) return r;
  }

  if (const ImageSlot* upper = SelectedSlot(in, upperInfo)) {
    bank.RecordFollower(kFollowUpperstack);
    if (int r = bank.Place(PlainPayload(*upper), -6); r != 0) return r;
    bank.MarkReady();
    if (int r = bank.AdvanceByLayout(kBank0Upperstack, -7, -6); r != 0) return r;
  }

  // The APP is the only image whose stored form depends on `compress`.
  if (const ImageSlot* app = SelectedSlot(in, appInfo)) {
    bank.RecordFollower(kFollowApp);
    // A compressed APP contributes its packed payload, so its length is the packed length rather
    // than slot.size.
    if (int r = bank.Place(app->compress ? PackedPayload(*app) : PlainPayload(*app), -4); r != 0)
      return r;
    bank.MarkReady();
    bank.AdvanceByPayload();
  }

  // Only the bytes up to the APP's end, or up to the last layout advance when no APP is selected,
  // are hashed and written.
  return WriteUnderMd5Name(in, bank.Contents(),
                           {kOtaRawKind, -8, "Calculate Packet File MD5 Error\n", -9,
                            "Create Packet file failed\n"});
}

}  // namespace tessaly
