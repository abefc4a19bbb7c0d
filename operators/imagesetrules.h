#pragma once
// The image-set rules of the header-record generations: before a pack,
// which images the pack mode requires or forbids given what the flash
// layout selects (a size other than 0) and what the image rows give (a
// file). The rules are one pure function over image bitmaps; the layout
// facts they need are a plain record, and what differs between generations
// (the bank-0 bounds, the configuration images, which rule a mode text
// runs) is data, so every generation runs the same engine.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "core/packrecords.h"

namespace tessaly {

// The rules a mode text can run.
enum class ImageSetRule : uint8_t {
  kNone,          // nothing is reported
  kMp,            // mass production: every sized image of both banks given, nothing else
  kSingleHeader,  // update of one bank: the bank-0 header and configuration images never given
  kByBank1Header,        // single-header, or dual-header when the bank-1 header is selected
  kByBank1HeaderStrict,  // single-header, or strict dual-header when the bank-1 header is selected
};

// What a generation's rules are made of.
struct ImageSetRules {
  // Images an update must not carry.
  std::span<const std::string_view> configNames;
  // An image the bank-1 mismatches of the dual-header rules never hold
  // (it still counts as a given bank-1 image); empty for none.
  std::string_view m1Excluded{};
  // The rule of each mode text, compared exactly ("MP", "OTA", "CFU") and
  // of every other text, the empty one included.
  ImageSetRule mp = ImageSetRule::kMp;
  ImageSetRule ota = ImageSetRule::kByBank1Header;
  ImageSetRule cfu = ImageSetRule::kByBank1Header;
  ImageSetRule other = ImageSetRule::kByBank1Header;
};

inline constexpr std::string_view kDefaultConfigNames[] = {"SOCV Config File", "System Config File"};

// The rules of the Tirn2 family; every mode text but "MP" follows the OTA rule.
inline constexpr ImageSetRules kTirn2ImageSetRules{.configNames = kDefaultConfigNames};

struct ImageSetLayout {
  ImageBitmap layoutSlots;          // every slot a layout row names
  ImageBitmap configSlots;          // the configuration images of the layout
  int32_t systemConfigSlot = -1;    // "System Config File", -1 when not in the layout
  int32_t bank0HeaderSlot = -1;     // H0, "Bank0 OTA Header File"
  int32_t bank1HeaderSlot = -1;     // H1, "Bank1 OTA Header File"
  int32_t m1ExcludedSlot = -1;      // ImageSetRules::m1Excluded, -1 for none
  uint32_t bank1FirstSlot = 16;     // mode "MP": bank-0 images are H0 <= slot < this
  uint32_t otaBank0End = 14;        // other modes: bank-0 images are H0 <= slot < this
};

struct ImageSetMarks {
  ImageBitmap warnings;  // reported; the user may go on
  ImageBitmap errors;    // stop the pack
};

// The rule `rules` assign to `mode`, run over `layout`. With the default
// rules, "MP" (compared exactly) runs the MP rule and every other text,
// "mp", "OTA", "CFU" and "" among them, follows the OTA rule.
ImageSetMarks CheckImageSetRules(std::string_view mode, const ImageBitmap& selected,
                                 const ImageBitmap& present, const ImageSetLayout& layout,
                                 const ImageSetRules& rules = kTirn2ImageSetRules);

// The layout facts of a layout map, read afresh at each call: the bank-0
// bound of the other modes, that of mode "MP", and the names the rules
// mention.
ImageSetLayout ImageSetLayoutOf(const std::map<std::string, FileTypeInfo>& fileTypeMap,
                                uint32_t otaBank0End, uint32_t mpBank0End = 16,
                                const ImageSetRules& rules = kTirn2ImageSetRules);

}  // namespace tessaly
