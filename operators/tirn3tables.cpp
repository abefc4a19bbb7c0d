#include "operators/tirn3tables.h"

#include <vector>

#include "operators/tirn2tables.h"

namespace tessaly {
namespace {

// Bank-0 rows of Tirn3 alone (Tirn2 and Tirn3Plus place these images elsewhere).
constexpr LayoutRow kOwnBank0Rows[] = {
    {.slot = 5, .name = "Bank0 APP Image", .defaultAddress = "0x00832000",
     .addressKey = "BANK0_APP_ADDR", .sizeKey = "BANK0_APP_SIZE"},
    {.slot = 6, .name = "Bank0 APP Data1 File", .defaultAddress = "0x00857000",
     .addressKey = "BANK0_APP_DATA1_ADDR", .sizeKey = "BANK0_APP_DATA1_SIZE"},
    {.slot = 12, .name = "Bank0 Upperstack Image", .defaultAddress = "0x0080E000",
     .addressKey = "BANK0_UPPERSTACK_ADDR", .sizeKey = "BANK0_UPPERSTACK_SIZE"},
};

// The MP RF test image takes slot 16; slots 13 to 15 carry no image type.
constexpr LayoutRow kSharedOwnRows[] = {
    {.slot = 16, .name = "MP RF Test Image", .defaultAddress = "0x0085B000",
     .addressKey = "OTA_TMP_ADDR", .sizeKey = "OTA_TMP_SIZE"},
    {.slot = 17, .name = "Bank1 System Config File", .defaultAddress = "",
     .addressKey = "", .sizeKey = "", .hidden = HiddenFlag::kHidden},
    {.slot = 28, .name = "Bank1 Upperstack Image", .defaultAddress = "0x00000000",
     .addressKey = "BANK1_UPPERSTACK_ADDR", .sizeKey = "BANK1_UPPERSTACK_SIZE"},
};

// "Bank1 SOCV Config File" has a Bin ID and no layout row.
constexpr BinIdRow kOwnBinIds[] = {
    {.name = "System Config File", .binId = 0x0100},
    {.name = "Bank1 System Config File", .binId = 0x0100},
    {.name = "SOCV Config File", .binId = 0x0101},
    {.name = "Bank1 SOCV Config File", .binId = 0x0101},
    {.name = "Bank0 Upperstack Image", .binId = 0x0A00},
    {.name = "Bank1 Upperstack Image", .binId = 0x0A00},
};

// Slices of the Tirn2 tables: the layout rows are in slot order with the
// ten bank-1 rows (slots 18 to 27) last; the Bin IDs from the ROM patch
// (index 4) to Bank1 APP Data6 (index 24) are the same for both chips.
constexpr size_t kTirn2Bank1Rows = 10;
constexpr size_t kTirn2FirstSharedBinId = 4;
constexpr size_t kTirn2SharedBinIds = 21;

}  // namespace

std::span<const PackTables> Tirn3SharedTables() {
  static const PackTables tables[] = {
      {.layout = Tirn2LayoutRows().first(5)},       // slots 0 to 4
      {.layout = Tirn2LayoutRows().subspan(7, 5)},  // slots 7 to 11
      {.layout = kSharedOwnRows},                   // slots 16, 17 and 28
      {.layout = Tirn2LayoutRows().last(kTirn2Bank1Rows),
       .binIds = Tirn2BinIdRows().subspan(kTirn2FirstSharedBinId, kTirn2SharedBinIds)},
      {.binIds = kOwnBinIds},
  };
  return tables;
}

std::span<const PackTables> Tirn3Tables() {
  static const std::vector<PackTables> tables = JoinTables(Tirn3SharedTables(), {{.layout = kOwnBank0Rows}});
  return tables;
}

}  // namespace tessaly
