#pragma once
// The image-set rules of the Tirn2 family: before a pack, which images the
// pack mode requires or forbids given what the flash layout selects (a size
// other than 0) and what the image rows give (a file). The rules are one
// pure function over image bitmaps; the layout facts they need are a plain
// record, so STirn2 runs the same rules with its own bound.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/packrecords.h"

namespace tessaly {

struct ImageSetLayout {
  ImageBitmap layoutSlots;          // every slot a layout row names
  int32_t socvSlot = -1;            // "SOCV Config File", -1 when not in the layout
  int32_t systemConfigSlot = -1;    // "System Config File"
  int32_t bank0HeaderSlot = -1;     // H0, "Bank0 OTA Header File"
  int32_t bank1HeaderSlot = -1;     // H1, "Bank1 OTA Header File"
  uint32_t bank1FirstSlot = 16;     // mode "MP": bank-0 images are H0 <= slot < this
  uint32_t otaBank0End = 14;        // other modes: bank-0 images are H0 <= slot < this
};

struct ImageSetMarks {
  ImageBitmap warnings;  // reported; the user may go on
  ImageBitmap errors;    // stop the pack
};

// The rules for `mode` ("MP" compared exactly; every other text, "mp",
// "OTA", "CFU" and "" among them, follows the OTA rules).
ImageSetMarks CheckImageSetRules(std::string_view mode, const ImageBitmap& selected,
                                 const ImageBitmap& present, const ImageSetLayout& layout);

// The layout facts of a layout map, read afresh at each call.
ImageSetLayout ImageSetLayoutOf(const std::map<std::string, FileTypeInfo>& fileTypeMap,
                                uint32_t otaBank0End);

}  // namespace tessaly
