/*
 * Assembles test image bytes as a fixed 512-byte header, then the payload, then any trailing
 * bytes. The Record family writes type-length-value records into the header at a cursor that only
 * moves forward, so records land in call order. Payload adds its size record wherever the cursor
 * stands at that moment. Bytes joins the three parts anew on each call, and WriteTo and
 * WriteNamedImage store such bytes in a TempDir under plain, MD5-based or deliberately bad names.
 * The free functions make deterministic payload and dependency bytes for the same tests.
 */
#include "tests/support/imagebuilder.h"

#include <stdexcept>

#include "platform/md5.h"

namespace tessaly::test {

ImageBuilder::ImageBuilder(uint8_t fill) : header_(512, fill) {}

ImageBuilder& ImageBuilder::Record(uint16_t type, const std::vector<uint8_t>& value) {
  // Each record takes three head bytes (type low, type high, value length) plus its value. A
  // record that would run past byte 512 throws and leaves both the header and the cursor
  // untouched.
  if (cursor_ + 3 + value.size() > header_.size()) throw std::length_error("header full");
  header_[cursor_] = static_cast<uint8_t>(type);
  header_[cursor_ + 1] = static_cast<uint8_t>(type >> 8);
  header_[cursor_ + 2] = static_cast<uint8_t>(value.size());
  for (size_t i = 0; i < value.size(); ++i) header_[cursor_ + 3 + i] = value[i];
  // Example: Record16(1, 0x1234) on a fresh builder writes 01 00 02 34 12 at offsets 0 to 4 and
  // moves the cursor to 5.
  cursor_ += 3 + value.size();
  // Keep an end marker after the last record when the fill is not one.
  if (cursor_ + 3 <= header_.size() && header_[cursor_] != 0xFF) {
    // These three zero bytes form a {0, 0} marker, which the next Record overwrites with its own
    // head. Under a 0xFF fill the byte at the cursor is 0xFF, so nothing is written here. No
    // marker is written when fewer than 3 bytes remain.
    header_[cursor_] = header_[cursor_ + 1] = header_[cursor_ + 2] = 0;
  }
  return *this;
}

ImageBuilder& ImageBuilder::Record16(uint16_t type, uint16_t v) {
  // Stored little-endian: 0x1234 becomes the bytes 34 12.
  return Record(type, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
}

ImageBuilder& ImageBuilder::Record32(uint16_t type, uint32_t v) {
  // Also little-endian: 0x11223344 is stored as 44 33 22 11.
  return Record(type, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                       static_cast<uint8_t>(v >> 24)});
}

ImageBuilder& ImageBuilder::Byte(uint16_t type, uint8_t v) { return Record(type, {v}); }

ImageBuilder& ImageBuilder::Payload(std::vector<uint8_t> payload, bool withSizeRecord) {
  payload_ = std::move(payload);
  // The length is read from payload_ after the move and stored as a 4-byte record of type 4. Each
  // call with the flag set appends another such record.
  if (withSizeRecord) Record32(4, static_cast<uint32_t>(payload_.size()));
  return *this;
}

ImageBuilder& ImageBuilder::CodePayload(size_t size, uint32_t seed, bool withSizeRecord) {
  return Payload(CodeLikeBytes(size, seed), withSizeRecord);
}

ImageBuilder& ImageBuilder::Trailing(std::vector<uint8_t> extra) {
  trailing_ = std::move(extra);
  return *this;
}

std::vector<uint8_t> ImageBuilder::Bytes() const {
  // The header is always copied whole, fill included, whatever the cursor reached, so the payload
  // always starts at offset 512.
  std::vector<uint8_t> out = header_;
  out.insert(out.end(), payload_.begin(), payload_.end());
  out.insert(out.end(), trailing_.begin(), trailing_.end());
  return out;
}

std::filesystem::path ImageBuilder::WriteTo(const TempDir& dir, const std::string& stem, bool md5Name) const {
  const auto bytes = Bytes();
  // The MD5 covers the whole image: header, payload and trailing bytes.
  const std::string name = md5Name ? stem + "-" + Md5Hex(bytes) + ".bin" : stem + ".bin";
  return dir.Write(name, bytes);
}

std::vector<uint8_t> CodeLikeBytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> out;
  out.reserve(size);
  // Mixes the seed into the start state, so equal seeds give equal bytes.
  uint32_t x = seed * 2654435761u + 12345u;
  static const uint8_t kOps[][4] = {{0x2d, 0xe9, 0xf0, 0x41}, {0x4f, 0xf0, 0x00, 0x00}, {0x70, 0x47, 0x00, 0xbf},
                                    {0x08, 0x68, 0x01, 0x30}, {0xbd, 0xe8, 0xf0, 0x81}, {0x00, 0x28, 0xf8, 0xd1}};
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    // Each generator step picks one of the six 4-byte patterns from bits 16 and up. The last
    // pattern is cut short when size is reached: size 6 gives one whole pattern and the first two
    // bytes of the next, and size 0 gives an empty vector.
    const auto& op = kOps[(x >> 16) % 6];
    for (int i = 0; i < 4 && out.size() < size; ++i) {
      uint8_t b = op[i];
      // The second byte is replaced about one step in four, when bits 8 and 9 of the state are
      // both clear.
      if (i == 1 && ((x >> 8) & 3) == 0) b = static_cast<uint8_t>(x >> 24);  // varying operand
      out.push_back(b);
    }
  }
  return out;
}

std::vector<uint8_t> PlainPayload(size_t size, uint32_t seed, std::optional<uint8_t> chipByte) {
  std::vector<uint8_t> bytes = CodeLikeBytes(size, seed);
  // The chip byte replaces byte 0 only when the payload has one.
  if (chipByte && size > 0) bytes[0] = *chipByte;
  // Keeps the low five bits of byte 3, so 0xF4 becomes 0x14. Payloads of 3 bytes or fewer have no
  // byte 3 to mask.
  if (size > 3) bytes[3] &= 0x1F;
  return bytes;
}

std::vector<uint8_t> DependEntry(uint16_t binId, std::array<uint8_t, 4> minVersion) {
  // Six bytes: for binId 0x0102 and version {1, 2, 3, 4} the entry is 02 01 01 02 03 04.
  return {static_cast<uint8_t>(binId), static_cast<uint8_t>(binId >> 8), minVersion[0], minVersion[1], minVersion[2],
          minVersion[3]};
}

std::string WriteNamedImage(const TempDir& dir, const std::string& stem, const std::vector<uint8_t>& bytes,
                            ImageNaming naming) {
  // A name shaped like stem, dash, 32 hex digits, used only by the cases that must not match a
  // written file.
  const std::string wellNamed = stem + "-0123456789abcdef0123456789abcdef.bin";
  switch (naming) {
    case ImageNaming::kMd5:
      return dir.Write(stem + "-" + Md5Hex(bytes) + ".bin", bytes).string();
    case ImageNaming::kPlain:
      return dir.Write(stem + ".bin", bytes).string();
    case ImageNaming::kWrongMd5:
      // Thirty-two zeros keep the name's shape while almost surely differing from the content's
      // MD5.
      return dir.Write(stem + "-" + std::string(32, '0') + ".bin", bytes).string();
    case ImageNaming::kMissing:
      // Only a path is built and nothing is created, so the check meets a well-formed name that
      // does not exist.
      return (dir / wellNamed).string();
    case ImageNaming::kFolder: {
      const std::filesystem::path folder = dir / wellNamed;
      // A directory under an image-like name, for a path that exists but is not a regular file.
      std::filesystem::create_directories(folder);
      return folder.string();
    }
    case ImageNaming::kEmpty:
      return "";
  }
  // Reached only for a value outside the listed enumerators.
  return "";
}

}  // namespace tessaly::test
