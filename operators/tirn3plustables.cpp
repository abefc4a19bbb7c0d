/*
 * Builds the Tirn3Plus table set from the rows it shares with Tirn3 plus five layout rows, two Bin
 * IDs and the CFU names of its own. Tirn3SharedTables leaves out slots 5, 6 and 12, so kOwnRows
 * supplies them at Tirn3Plus's addresses and adds the BT stack patch images of slots 13 and 29.
 * The joined set is built once and returned as a span over static storage.
 */
#include "operators/tirn3plustables.h"

#include <vector>

#include "operators/tirn3tables.h"

namespace tessaly {
namespace {

// Slots 5, 6 and 12 keep Tirn3's names and keys and change only their default addresses. Slot 29
// is the bank-1 image, given address 0x00000000 like Tirn3's bank-1 upperstack row.
constexpr LayoutRow kOwnRows[] = {
    {.slot = 5, .name = "Bank0 APP Image", .defaultAddress = "0x00834000",
     .addressKey = "BANK0_APP_ADDR", .sizeKey = "BANK0_APP_SIZE"},
    {.slot = 6, .name = "Bank0 APP Data1 File", .defaultAddress = "0x00858000",
     .addressKey = "BANK0_APP_DATA1_ADDR", .sizeKey = "BANK0_APP_DATA1_SIZE"},
    {.slot = 12, .name = "Bank0 Upperstack Image", .defaultAddress = "0x00810000",
     .addressKey = "BANK0_UPPERSTACK_ADDR", .sizeKey = "BANK0_UPPERSTACK_SIZE"},
    {.slot = 13, .name = "Bank0 BT Stack Patch Image", .defaultAddress = "0x0080A000",
     .addressKey = "BANK0_BT_STACK_PATCH_ADDR", .sizeKey = "BANK0_BT_STACK_PATCH_SIZE"},
    {.slot = 29, .name = "Bank1 BT Stack Patch Image", .defaultAddress = "0x00000000",
     .addressKey = "BANK1_BT_STACK_PATCH_ADDR", .sizeKey = "BANK1_BT_STACK_PATCH_SIZE"},
};

// One Bin ID, 0x0203, serves both banks' BT stack patch images, as Tirn3's own table does for its
// configuration and upperstack pairs.
constexpr BinIdRow kOwnBinIds[] = {
    {.name = "Bank0 BT Stack Patch Image", .binId = 0x0203},
    {.name = "Bank1 BT Stack Patch Image", .binId = 0x0203},
};

// A bank-1 image carries the CFU name and number of its bank-0 counterpart,
// "Bank0_" included.
constexpr CfuRow kCfu[] = {
    {.slot = 2, .name = "Bank0_OTA_Header_File", .number = 0},
    {.slot = 18, .name = "Bank0_OTA_Header_File", .number = 0},
    {.slot = 5, .name = "Bank0_App", .number = 1},
    {.slot = 21, .name = "Bank0_App", .number = 1},
    {.slot = 12, .name = "Bank0_Upper_Stack_Patch", .number = 2},
    {.slot = 28, .name = "Bank0_Upper_Stack_Patch", .number = 2},
    {.slot = 4, .name = "Bank0_Rom_Patch", .number = 3},
    {.slot = 20, .name = "Bank0_Rom_Patch", .number = 3},
    {.slot = 13, .name = "Bank0_Lower_Stack_Patch", .number = 4},
    {.slot = 29, .name = "Bank0_Lower_Stack_Patch", .number = 4},
    {.slot = 3, .name = "Bank0_FSBL", .number = 5},
    {.slot = 19, .name = "Bank0_FSBL", .number = 5},
    {.slot = 6, .name = "Bank0_App_Data1", .number = 6},
    {.slot = 22, .name = "Bank0_App_Data1", .number = 6},
    {.slot = 7, .name = "Bank0_App_Data2", .number = 7},
    {.slot = 23, .name = "Bank0_App_Data2", .number = 7},
    {.slot = 8, .name = "Bank0_App_Data3", .number = 8},
    {.slot = 24, .name = "Bank0_App_Data3", .number = 8},
    {.slot = 9, .name = "Bank0_App_Data4", .number = 9},
    {.slot = 25, .name = "Bank0_App_Data4", .number = 9},
    {.slot = 10, .name = "Bank0_App_Data5", .number = 10},
    {.slot = 26, .name = "Bank0_App_Data5", .number = 10},
    {.slot = 11, .name = "Bank0_App_Data6", .number = 11},
    {.slot = 27, .name = "Bank0_App_Data6", .number = 11},
};

}  // namespace

std::span<const PackTables> Tirn3PlusTables() {
  // The function-local static runs JoinTables on the first call only and lives for the program, so
  // the returned span stays valid. The shared tables are passed first, then this file's own block.
  static const std::vector<PackTables> tables =
      JoinTables(Tirn3SharedTables(), {{.layout = kOwnRows, .binIds = kOwnBinIds, .cfu = kCfu}});
  return tables;
}

}  // namespace tessaly
