#include "operators/stirn2tables.h"

#include "operators/tirn2tables.h"

namespace tessaly {
namespace {

// The application row takes one of two addresses, by whether the upperstack
// image sits in front of it.
constexpr LayoutRow kBank0App[] = {
    {.slot = 5, .name = "Bank0 APP Image", .defaultAddress = "0x0080E000",
     .addressKey = "BANK0_APP_ADDR", .sizeKey = "BANK0_APP_SIZE",
     .marker = MarkerRule::kOnlyWithMarker, .markerFile = kNoUpperstackSwitch},
    {.slot = 5, .name = "Bank0 APP Image", .defaultAddress = "0x0082C000",
     .addressKey = "BANK0_APP_ADDR", .sizeKey = "BANK0_APP_SIZE",
     .marker = MarkerRule::kOnlyWithoutMarker, .markerFile = kNoUpperstackSwitch},
};

constexpr LayoutRow kOwnRows[] = {
    {.slot = 12, .name = "Bank0 Upperstack Image", .defaultAddress = "0x0080E000",
     .addressKey = "BANK0_UPPERSTACK_ADDR", .sizeKey = "BANK0_UPPERSTACK_SIZE",
     .marker = MarkerRule::kOnlyWithoutMarker, .markerFile = kNoUpperstackSwitch},
    {.slot = 16, .name = "MP RF Test Image", .defaultAddress = "0x00829000",
     .addressKey = "OTA_TMP_ADDR", .sizeKey = "OTA_TMP_SIZE"},
    {.slot = 17, .name = "Factory Code Image", .defaultAddress = "0x00802000",
     .addressKey = "FACTORY_CODE_ADDR", .sizeKey = "FACTORY_CODE_SIZE"},
    {.slot = 28, .name = "Bank1 Upperstack Image", .defaultAddress = "0x00000000",
     .addressKey = "BANK1_UPPERSTACK_ADDR", .sizeKey = "BANK1_UPPERSTACK_SIZE",
     .marker = MarkerRule::kOnlyWithoutMarker, .markerFile = kNoUpperstackSwitch},
};

// Built whether or not the upperstack rows exist.
constexpr BinIdRow kOwnBinIds[] = {
    {.name = "Bank0 Upperstack Image", .binId = 0x0A00},
    {.name = "Bank1 Upperstack Image", .binId = 0x0A00},
    {.name = "Factory Code Image", .binId = 0x0B00},
};

// Slices of the Tirn2 tables, which keep slots 0 to 11 first, the ten bank-1
// rows (slots 18 to 27) last, and the two user-data Bin IDs last.
constexpr size_t kTirn2Bank1Rows = 10;
constexpr size_t kTirn2UserDataBinIds = 2;

}  // namespace

std::span<const PackTables> STirn2Tables() {
  static const PackTables tables[] = {
      {.layout = Tirn2LayoutRows().first(5)},  // slots 0 to 4
      {.layout = kBank0App},
      {.layout = Tirn2LayoutRows().subspan(6, 6)},  // slots 6 to 11
      {.layout = Tirn2LayoutRows().last(kTirn2Bank1Rows)},
      {.layout = kOwnRows,
       .binIds = Tirn2BinIdRows().first(Tirn2BinIdRows().size() - kTirn2UserDataBinIds)},
      {.binIds = kOwnBinIds},
  };
  return tables;
}

}  // namespace tessaly
