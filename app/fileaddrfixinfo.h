#pragma once
// The address and size facts that fix an image row: what the flash layout
// file, an OTA header file and the image's own header say of the row's
// image. -1 means unknown in every field.
#include <cstdint>

namespace tessaly {

struct FileAddrFixInfo {
  int32_t otaBankAddress = -1;      // the layout's address for the row's type
  int32_t otaBankSize = -1;         // the layout's size for the row's type
  int32_t otaHeaderAddress = -1;    // the address an OTA header file lists
  int32_t otaHeaderSize = -1;       // the size an OTA header file lists
  int32_t imageHeaderAddress = -1;  // the flash address in the image's own header

  // The first known of the layout's, the OTA header's and the image header's
  // address; -1 when none is known.
  int32_t GetFixedAddress() const;
  // The layout's size when known, else the OTA header's (maybe -1).
  int32_t GetFixedSize() const;
  bool HasFixedAddress() const;
  // 1 when two of the three addresses are set (neither -1 nor 0) and differ.
  int32_t HasAddressConflict() const;
  // -1 when the layout and the OTA header give different sizes; else -2
  // when `size` (not 0xFFFFFFFF) exceeds the smaller known size (an unknown
  // size, 0xFFFFFFFF unsigned, never limits); else 0.
  int32_t CheckFixedSize(uint32_t size) const;
};

}  // namespace tessaly
