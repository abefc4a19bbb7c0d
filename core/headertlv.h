#pragma once
// Records of the 512-byte image header: {16-bit type, 8-bit length, value},
// little-endian, back to back from offset 0. No function here reads or
// writes a byte outside the 512-byte area: a record whose head or value would
// cross it counts as absent.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

namespace tessaly {

inline constexpr size_t kImageHeaderSize = 512;

enum HeaderTlvType : uint16_t {
  TLV_BIN_ID = 1,
  TLV_FILE_SIZE = 4,
  TLV_IMAGE_TYPE = 18,
  TLV_FLASH_ADDR = 19,
  TLV_PACKED_SIZE = 20,
  TLV_VERSION = 22,
  TLV_DEPEND_LIST = 32,
  TLV_VERSION_FORMAT = 34,
  TLV_IC_TYPE = 0x100,
};

using HeaderView = std::span<const uint8_t, kImageHeaderSize>;
using HeaderSpan = std::span<uint8_t, kImageHeaderSize>;

// Offset of the first record of `type` (its value starts 3 bytes later), or
// -1. The walk steps over end markers rather than stopping at them.
int FindHeaderTlv(uint16_t type, HeaderView header);

// The record's value bytes, bounded by the stated length and the area, or an
// empty optional when the record is absent.
std::optional<std::span<const uint8_t>> HeaderTlvValue(uint16_t type, HeaderView header);

// Readers of the fixed widths the system uses, taken from the start of the
// value whatever its length byte says; absent when the record or the bytes
// of that width are not inside the area.
std::optional<uint8_t> ReadHeaderTlv8(uint16_t type, HeaderView header);
std::optional<uint16_t> ReadHeaderTlv16(uint16_t type, HeaderView header);
std::optional<uint32_t> ReadHeaderTlv32(uint16_t type, HeaderView header);

// Appends a 4-byte record at the first end marker ({0,0} or {0xFFFF,0xFF})
// whose whole 7-byte record fits in the area; false when none does.
bool AppendHeaderTlv32(HeaderSpan header, uint16_t type, uint32_t value);

// Overwrites the first record of `type` in place (its length byte is left
// alone), or appends it when absent. False when nothing could be written.
bool SetHeaderTlv(HeaderSpan header, uint16_t type, uint32_t value);

// Appends the record only when no record of `type` exists.
bool AddHeaderTlvIfAbsent(HeaderSpan header, uint16_t type, uint32_t value);

// The three forms of a version text.
enum class VersionForm { kBitField, kReversedBytes, kBytes };
std::string FormatVersion(const uint8_t (&bytes)[4], VersionForm form, char separator);

using BinIdMap = std::map<std::string, uint32_t>;

// Version text of a header in memory (used for CFU file names).
std::string GetHeaderVersionString(HeaderView header, const BinIdMap& binIdMap, char separator);

// Version text the image list shows for a header read from a file.
std::string ImageVersionStringFromHeader(HeaderView header, const BinIdMap& binIdMap);

// Reads the file's first 512 bytes (zero-padded) and formats its version;
// "" when the file cannot be opened or a record is absent.
std::string GetImageVersionString(const std::string& path, const BinIdMap& binIdMap);

}  // namespace tessaly
