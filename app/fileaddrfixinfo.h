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
};

}  // namespace tessaly
