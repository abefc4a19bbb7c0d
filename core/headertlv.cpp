/*
 * Reads, edits and formats the type-length-value records of the 512-byte image header.
 * FindHeaderTlv walks from offset 0, stepping 3 bytes plus each length byte, until a record head
 * would cross the area. The fixed-width readers and the version code find their value through
 * ValueOffset, which bounds it by the area. The writers overwrite the first matching record in
 * place or append at an end marker. Version text takes one of three forms, chosen by the bin id
 * (matched by name in the caller's map) and the version-format record.
 */
#include "core/headertlv.h"

#include "platform/files.h"
#include "platform/trace.h"

namespace tessaly {
namespace {

// Little-endian. Every caller first bounds off + 1 inside the area, through HeadFits or
// ValueOffset.
uint16_t Read16(HeaderView h, size_t off) { return static_cast<uint16_t>(h[off] | (h[off + 1] << 8)); }

void Write16(HeaderSpan h, size_t off, uint16_t v) {
  h[off] = static_cast<uint8_t>(v);
  h[off + 1] = static_cast<uint8_t>(v >> 8);
}

void Write32(HeaderSpan h, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) h[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A record head needs 3 bytes inside the area.
bool HeadFits(size_t off) { return off + 3 <= kImageHeaderSize; }

// The record is found whatever its length byte says; only `width` bytes from its value start must
// fit. Example: a record at 508 has its value at 511, and a width of 2 needs 513 > 512, so it
// counts as absent.
std::optional<size_t> ValueOffset(uint16_t type, HeaderView header, size_t width) {
  const int off = FindHeaderTlv(type, header);
  if (off < 0) return std::nullopt;
  const size_t value = static_cast<size_t>(off) + 3;
  if (value + width > kImageHeaderSize) return std::nullopt;
  return value;
}

std::optional<uint32_t> BinIdOf(const BinIdMap& map, const char* name) {
  auto it = map.find(name);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// Each step advances at least 3 bytes, because a zero length still adds the head, so the walk
// always ends. The type is matched before the value is bounded, so callers must bound the value
// themselves.
int FindHeaderTlv(uint16_t type, HeaderView header) {
  size_t off = 0;
  while (HeadFits(off)) {
    const uint16_t t = Read16(header, off);
    const uint8_t len = header[off + 2];
    if (t == type) return static_cast<int>(off);
    off += 3u + len;
  }
  return -1;
}

std::optional<std::span<const uint8_t>> HeaderTlvValue(uint16_t type, HeaderView header) {
  const int off = FindHeaderTlv(type, header);
  if (off < 0) return std::nullopt;
  const size_t value = static_cast<size_t>(off) + 3;
  size_t len = header[static_cast<size_t>(off) + 2];
  // Example: a record at 500 stating 20 bytes has its value at 503; 503 + 20 = 523 > 512, so 9
  // bytes are returned.
  if (value + len > kImageHeaderSize) len = kImageHeaderSize - value;
  return header.subspan(value, len);
}

std::optional<uint8_t> ReadHeaderTlv8(uint16_t type, HeaderView header) {
  auto off = ValueOffset(type, header, 1);
  if (!off) return std::nullopt;
  return header[*off];
}

std::optional<uint16_t> ReadHeaderTlv16(uint16_t type, HeaderView header) {
  auto off = ValueOffset(type, header, 2);
  if (!off) return std::nullopt;
  return Read16(header, *off);
}

std::optional<uint32_t> ReadHeaderTlv32(uint16_t type, HeaderView header) {
  auto off = ValueOffset(type, header, 4);
  if (!off) return std::nullopt;
  const size_t o = *off;
  return static_cast<uint32_t>(header[o]) | (static_cast<uint32_t>(header[o + 1]) << 8) |
         (static_cast<uint32_t>(header[o + 2]) << 16) | (static_cast<uint32_t>(header[o + 3]) << 24);
}

bool AppendHeaderTlv32(HeaderSpan header, uint16_t type, uint32_t value) {
  size_t off = 0;
  while (HeadFits(off)) {
    const uint16_t t = Read16(header, off);
    const uint8_t len = header[off + 2];
    // An all-zero head is read as a zero-filled tail and an all-ones head as an erased one. Any
    // other record, including one with type 0 and a nonzero length, is stepped over.
    const bool endMarker = (len == 0 && t == 0) || (len == 0xFF && t == 0xFFFF);
    if (endMarker) {
      // The first marker reached decides the outcome. Example: a marker at 506 needs 506 + 7 = 513
      // > 512, so this returns false without looking further.
      if (off + 7 > kImageHeaderSize) return false;  // no room for a whole record
      Write16(header, off, type);
      header[off + 2] = 4;
      Write32(header, off + 3, value);
      return true;
    }
    off += 3u + len;
  }
  return false;
}

bool SetHeaderTlv(HeaderSpan header, uint16_t type, uint32_t value) {
  const int off = FindHeaderTlv(type, header);
  if (off < 0) return AppendHeaderTlv32(header, type, value);
  // Four value bytes must fit from the record's value start. A record at 506 returns false and
  // leaves the header unchanged.
  if (static_cast<size_t>(off) + 7 > kImageHeaderSize) return false;
  Write32(header, static_cast<size_t>(off) + 3, value);
  return true;
}

bool AddHeaderTlvIfAbsent(HeaderSpan header, uint16_t type, uint32_t value) {
  // An existing record counts as success and keeps its value.
  if (FindHeaderTlv(type, header) >= 0) return true;
  return AppendHeaderTlv32(header, type, value);
}

// The bytes are joined little-endian. kBitField splits them into 4 + 8 + 15 + 5 bits, low first.
// Example: bytes 21 43 00 08 give 0x08004321, which yields 1, 50, 4, 1.
std::string FormatVersion(const uint8_t (&b)[4], VersionForm form, char separator) {
  const uint32_t v = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                     (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
  uint32_t n[4];
  switch (form) {
    case VersionForm::kBitField:
      n[0] = v & 0xF;
      n[1] = (v >> 4) & 0xFF;
      n[2] = (v >> 12) & 0x7FFF;
      n[3] = (v >> 27) & 0x1F;
      break;
    case VersionForm::kReversedBytes:
      n[0] = b[3];
      n[1] = b[2];
      n[2] = b[1];
      n[3] = b[0];
      break;
    case VersionForm::kBytes:
      n[0] = b[0];
      n[1] = b[1];
      n[2] = b[2];
      n[3] = b[3];
      break;
  }
  std::string out;
  for (int i = 0; i < 4; ++i) {
    if (i) out.push_back(separator);
    out += std::to_string(n[i]);
  }
  return out;
}

namespace {

bool ReadVersionBytes(HeaderView header, uint8_t (&b)[4]) {
  auto off = ValueOffset(TLV_VERSION, header, 4);
  if (!off) return false;
  for (int i = 0; i < 4; ++i) b[i] = header[*off + i];
  return true;
}

}  // namespace

std::string GetHeaderVersionString(HeaderView header, const BinIdMap& binIdMap, char separator) {
  auto binId = ReadHeaderTlv16(TLV_BIN_ID, header);
  if (!binId) return "";
  // A name absent from the map never matches, so such a bin id falls to kOther.
  enum class Kind { kPatch, kOtaHeader, kOther } kind = Kind::kOther;
  const auto is = [&](const char* name) {
    auto id = BinIdOf(binIdMap, name);
    return id && *id == *binId;
  };
  if (is("Bank0 ROM Patch Image") || is("Bank0 APP Image") || is("Bank0 Secure Boot Loader Image")) {
    kind = Kind::kPatch;
  } else if (is("Bank0 OTA Header File")) {
    kind = Kind::kOtaHeader;
  }
  // A missing format record counts as format 1. Only format 1 shows kBytes, and only for images
  // that are neither patch nor OTA.
  const uint8_t format = ReadHeaderTlv8(TLV_VERSION_FORMAT, header).value_or(1);
  uint8_t b[4];
  // An absent version record, or one whose 4 bytes cross the area, yields "" even when the bin id
  // was found.
  if (!ReadVersionBytes(header, b)) return "";
  VersionForm form;
  if (format == 1) {
    form = kind == Kind::kPatch ? VersionForm::kBitField
           : kind == Kind::kOtaHeader ? VersionForm::kReversedBytes
                                      : VersionForm::kBytes;
  } else {
    form = kind == Kind::kOtaHeader ? VersionForm::kReversedBytes : VersionForm::kBitField;
  }
  return FormatVersion(b, form, separator);
}

// The format record is ignored here. Only the OTA bin id gets reversed bytes, and the separator is
// always '.'.
std::string ImageVersionStringFromHeader(HeaderView header, const BinIdMap& binIdMap) {
  auto binId = ReadHeaderTlv16(TLV_BIN_ID, header);
  if (!binId) return "";
  uint8_t b[4];
  if (!ReadVersionBytes(header, b)) return "";
  auto ota = BinIdOf(binIdMap, "Bank0 OTA Header File");
  const bool isOta = ota && *ota == *binId;
  return FormatVersion(b, isOta ? VersionForm::kReversedBytes : VersionForm::kBitField, '.');
}

std::string GetImageVersionString(const std::string& path, const BinIdMap& binIdMap) {
  auto header = ReadFilePrefix(path, kImageHeaderSize);
  if (!header) {
    TESSALY_TRACE("File could not be opened \n");
    return "";
  }
  return ImageVersionStringFromHeader(HeaderView(header->data(), kImageHeaderSize), binIdMap);
}

}  // namespace tessaly
