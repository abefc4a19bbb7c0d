#pragma once
// Builds image files for tests: a 512-byte header of records, a payload and
// optional trailing bytes, optionally named with the file's MD5.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/tempdir.h"

namespace tessaly::test {

class ImageBuilder {
 public:
  // Header filled with `fill` (0x00 or 0xFF are the common forms).
  explicit ImageBuilder(uint8_t fill = 0x00);

  // Appends a record with raw value bytes.
  ImageBuilder& Record(uint16_t type, const std::vector<uint8_t>& value);
  ImageBuilder& Record16(uint16_t type, uint16_t value);
  ImageBuilder& Record32(uint16_t type, uint32_t value);
  ImageBuilder& Byte(uint16_t type, uint8_t value);
  ImageBuilder& BinId(uint16_t id) { return Record16(1, id); }
  ImageBuilder& Version(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) { return Record(22, {b0, b1, b2, b3}); }
  // Sets the payload; a TLV_FILE_SIZE record with its length is added unless
  // `withSizeRecord` is false (call it before other records to keep order
  // free, the record is appended where the builder stands).
  ImageBuilder& Payload(std::vector<uint8_t> payload, bool withSizeRecord = true);
  // A payload of `size` bytes that looks like code (deterministic).
  ImageBuilder& CodePayload(size_t size, uint32_t seed = 1, bool withSizeRecord = true);
  ImageBuilder& Trailing(std::vector<uint8_t> extra);

  std::vector<uint8_t> header() const { return header_; }
  const std::vector<uint8_t>& payload() const { return payload_; }
  std::vector<uint8_t> Bytes() const;

  // Writes the image as `stem` + ".bin", or as stem + "-" + md5 + ".bin"
  // when `md5Name` is set. Returns the path.
  std::filesystem::path WriteTo(const TempDir& dir, const std::string& stem, bool md5Name = false) const;

 private:
  std::vector<uint8_t> header_;
  size_t cursor_ = 0;
  std::vector<uint8_t> payload_;
  std::vector<uint8_t> trailing_;
};

// Deterministic bytes that compress like firmware (repeated instruction-like
// patterns with varying operands), neither zeros nor random.
std::vector<uint8_t> CodeLikeBytes(size_t size, uint32_t seed = 1);

// CodeLikeBytes that never read as a compressed image (bits 13 to 15 of the
// word at offset 2 clear; set, they mark one), starting with `chipByte`
// when given (the generations that check a chip byte there).
std::vector<uint8_t> PlainPayload(size_t size, uint32_t seed, std::optional<uint8_t> chipByte = std::nullopt);

// One entry of a dependency list record: the bin id (little-endian) and the
// lowest version it accepts.
std::vector<uint8_t> DependEntry(uint16_t binId, std::array<uint8_t, 4> minVersion);

// How a test names the image file it hands to a check.
enum class ImageNaming { kMd5, kPlain, kWrongMd5, kMissing, kFolder, kEmpty };

// Writes `bytes` as <stem>-<md5>.bin, <stem>.bin or <stem>-<32 zeros>.bin and
// returns the path; kMissing gives a well-named path with no file, kFolder a
// folder with such a name, kEmpty the empty path.
std::string WriteNamedImage(const TempDir& dir, const std::string& stem, const std::vector<uint8_t>& bytes,
                            ImageNaming naming);

}  // namespace tessaly::test
