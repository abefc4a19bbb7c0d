#pragma once
// The records a pack operator keeps: image slots, sub-files, layout rows,
// CFU names and the files written by an unpack, plus the 32-byte image
// bitmap that names slots in selections and check results.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tessaly {

inline constexpr size_t kImageSlotCount = 256;
inline constexpr uint32_t kUnsetAddress = 0xFFFFFFFFu;

// A set of slots, one bit per slot: bit n is bit (n mod 8) of byte n / 8.
// Packets store it as these 32 bytes; selections and check results pass it
// by value.
class ImageBitmap {
 public:
  static constexpr size_t kByteCount = kImageSlotCount / 8;

  constexpr ImageBitmap() = default;

  // False for a slot outside the table (negative or 256 and above).
  constexpr bool Test(int64_t slot) const {
    return InRange(slot) && (bytes_[static_cast<size_t>(slot) / 8] >> (slot % 8)) & 1u;
  }
  // A slot outside the table is ignored.
  constexpr void Set(int64_t slot) {
    if (InRange(slot)) bytes_[static_cast<size_t>(slot) / 8] |= static_cast<uint8_t>(1u << (slot % 8));
  }
  constexpr void Reset(int64_t slot) {
    if (InRange(slot)) bytes_[static_cast<size_t>(slot) / 8] &= static_cast<uint8_t>(~(1u << (slot % 8)));
  }
  constexpr void Clear() { bytes_ = {}; }
  constexpr bool Any() const {
    for (uint8_t b : bytes_) {
      if (b) return true;
    }
    return false;
  }
  constexpr bool None() const { return !Any(); }

  constexpr ImageBitmap& operator|=(const ImageBitmap& other) {
    for (size_t i = 0; i < kByteCount; ++i) bytes_[i] |= other.bytes_[i];
    return *this;
  }
  friend constexpr ImageBitmap operator|(ImageBitmap a, const ImageBitmap& b) { return a |= b; }
  friend constexpr bool operator==(const ImageBitmap&, const ImageBitmap&) = default;

  // The stored form.
  std::span<const uint8_t, kByteCount> bytes() const { return bytes_; }
  std::span<uint8_t, kByteCount> bytes() { return bytes_; }

 private:
  static constexpr bool InRange(int64_t slot) {
    return slot >= 0 && static_cast<uint64_t>(slot) < kImageSlotCount;
  }
  std::array<uint8_t, kByteCount> bytes_{};
};

// One entry of the operator's image table.
struct ImageSlot {
  // The slot's image: merged header and payloads, or the stored image read
  // back from a packet.
  std::vector<uint8_t> data;
  // Bytes counted for the slot. Equals data.size() once the image is built;
  // before that the size column sums the rows' payloads here without data.
  uint32_t size = 0;
  // The compressed image (header and compressed payload) when `compress`.
  std::vector<uint8_t> packedData;
  uint32_t address = kUnsetAddress;
  // Set: the image is compressed when built and the packet stores packedData.
  bool compress = false;

  uint32_t packedSize() const { return static_cast<uint32_t>(packedData.size()); }
  bool addressSet() const { return address != kUnsetAddress; }
  // What a packet stores for this slot.
  std::span<const uint8_t> StoredImage() const {
    return compress ? std::span<const uint8_t>(packedData) : std::span<const uint8_t>(data);
  }
  void Clear() { *this = ImageSlot{}; }
};

// One image file as a sub-file of a slot. `extra` holds the file's trailing
// bytes as they are; formats that carry them put a 16-bit length in front.
struct SubFileBin {
  std::vector<uint8_t> header;   // the file's own 512 header bytes
  std::vector<uint8_t> payload;  // the TLV_FILE_SIZE bytes behind the header
  std::vector<uint8_t> extra;    // trailing bytes, at most 65535
  std::string name;              // file name with extension, no folder
  int32_t slot = -1;

  uint32_t headerLen() const { return static_cast<uint32_t>(header.size()); }
  uint32_t payloadLen() const { return static_cast<uint32_t>(payload.size()); }
  uint32_t extraLen() const { return static_cast<uint32_t>(extra.size()); }
};

// Whether the main dialog's image list offers a layout row.
enum class HiddenFlag : int8_t {
  kListed = 0,     // one fixed row of the image list
  kHidden = 1,     // never offered
  kOptional = -1,  // no fixed row; the user adds rows of this type at will
};

// One row of a layout, keyed by image name in the operator's fileTypeMap.
// Fill it with designated initializers; there is deliberately no positional
// constructor. A default row has slot -1, flags off and empty texts.
struct FileTypeInfo {
  int32_t slot = -1;
  bool checkMd5 = false;      // the file name must carry the file's MD5
  bool checkVersion = false;  // the header must carry version records
  HiddenFlag hidden = HiddenFlag::kListed;
  std::string defaultAddress;  // "0x" and eight hex digits
  std::string addressKey;      // key of the address in the flash layout file
  std::string sizeKey;         // key of the size in the flash layout file
};

// CFU name and number of a slot.
struct CfuTypeInfo {
  std::string name;
  int32_t number = -1;
};

// A file written while unpacking.
struct UnPackSaveInfo {
  int32_t slot = -1;
  std::string path;
};

}  // namespace tessaly
