/*
 * Holds the Tirn2 default layout and the Bin ID table as constexpr arrays in an unnamed namespace,
 * reachable only through the two span accessors at the end. The layout gives each slot an image
 * name, a default flash address as text, and the keys of its address and size entries; the Bin ID
 * table ties image names to Bin IDs. Both arrays are fixed at compile time and have static
 * storage, so the spans handed out stay valid for the whole run, and callers cannot change the
 * rows through them.
 */
#include "operators/tirn2tables.h"

namespace tessaly {
namespace {

// In slot order; slots 12 and 13 carry no image type.
constexpr LayoutRow kLayout[] = {
    {.slot = 0, .name = "SOCV Config File", .defaultAddress = "0x00800000",
     .addressKey = "SOCV_CFG_ADDR", .sizeKey = "SOCV_CFG_SIZE", .hidden = HiddenFlag::kHidden},
    {.slot = 1, .name = "System Config File", .defaultAddress = "0x00801000",
     .addressKey = "OEM_CFG_ADDR", .sizeKey = "OEM_CFG_SIZE"},
    {.slot = 2, .name = "Bank0 OTA Header File", .defaultAddress = "0x00802000",
     .addressKey = "BANK0_OTA_HDR_ADDR", .sizeKey = "BANK0_OTA_HDR_SIZE"},
    {.slot = 3, .name = "Bank0 Secure Boot Loader Image", .defaultAddress = "0x0080D000",
     .addressKey = "BANK0_FSBL_ADDR", .sizeKey = "BANK0_FSBL_SIZE"},
    {.slot = 4, .name = "Bank0 ROM Patch Image", .defaultAddress = "0x00803000",
     .addressKey = "BANK0_ROM_PATCH_ADDR", .sizeKey = "BANK0_ROM_PATCH_SIZE"},
    {.slot = 5, .name = "Bank0 APP Image", .defaultAddress = "0x0080E000",
     .addressKey = "BANK0_APP_ADDR", .sizeKey = "BANK0_APP_SIZE"},
    {.slot = 6, .name = "Bank0 APP Data1 File", .defaultAddress = "0x00825000",
     .addressKey = "BANK0_APP_DATA1_ADDR", .sizeKey = "BANK0_APP_DATA1_SIZE"},
    {.slot = 7, .name = "Bank0 APP Data2 File", .defaultAddress = "0x00000000",
     .addressKey = "BANK0_APP_DATA2_ADDR", .sizeKey = "BANK0_APP_DATA2_SIZE"},
    {.slot = 8, .name = "Bank0 APP Data3 File", .defaultAddress = "0x00000000",
     .addressKey = "BANK0_APP_DATA3_ADDR", .sizeKey = "BANK0_APP_DATA3_SIZE"},
    {.slot = 9, .name = "Bank0 APP Data4 File", .defaultAddress = "0x00000000",
     .addressKey = "BANK0_APP_DATA4_ADDR", .sizeKey = "BANK0_APP_DATA4_SIZE"},
    {.slot = 10, .name = "Bank0 APP Data5 File", .defaultAddress = "0x00000000",
     .addressKey = "BANK0_APP_DATA5_ADDR", .sizeKey = "BANK0_APP_DATA5_SIZE"},
    {.slot = 11, .name = "Bank0 APP Data6 File", .defaultAddress = "0x00000000",
     .addressKey = "BANK0_APP_DATA6_ADDR", .sizeKey = "BANK0_APP_DATA6_SIZE"},
    {.slot = 14, .name = "User Data1 File", .defaultAddress = "0x00840000",
     .addressKey = "USER_DATA1_ADDR", .sizeKey = "USER_DATA1_SIZE"},
    {.slot = 15, .name = "User Data2 File", .defaultAddress = "0x00877000",
     .addressKey = "USER_DATA2_ADDR", .sizeKey = "USER_DATA2_SIZE"},
    {.slot = 16, .name = "MP RF Test Image", .defaultAddress = "0x00829000",
     .addressKey = "OTA_TMP_ADDR", .sizeKey = "OTA_TMP_SIZE"},
    {.slot = 17, .name = "System Config File Bank1", .defaultAddress = "",
     .addressKey = "", .sizeKey = "", .hidden = HiddenFlag::kHidden},
    {.slot = 18, .name = "Bank1 OTA Header File", .defaultAddress = "0x00000000",
     .addressKey = "BANK1_OTA_HDR_ADDR", .sizeKey = "BANK1_OTA_HDR_SIZE"},
    {.slot = 19, .name = "Bank1 Secure Boot Loader Image", .defaultAddress = "0x00000000",
     .addressKey = "BANK1_FSBL_ADDR", .sizeKey = "BANK1_FSBL_SIZE"},
    {.slot = 20, .name = "Bank1 ROM Patch Image", .defaultAddress = "0x00000000",
     .addressKey = "BANK1_ROM_PATCH_ADDR", .sizeKey = "BANK1_ROM_PATCH_SIZE"},
    {.slot = 21, .name = "Bank1 APP Image", .defaultAddress = "0x00000000",
     .addressKey = "BANK1_APP_ADDR", .sizeKey = "BANK1_APP_SIZE"},
    {.slot = 22, .name = "Bank1 APP Data1 File", .defaultAddress = "0x00000000",
     .addressKey = "BANK1_APP_DATA1_ADDR", .sizeKey = "BANK1_APP_DATA1_SIZE"},
    {.slot = 23, .name = "Bank1 APP Data2 File", .defaultAddress = "0x00000000",
     .addressKey = "BANK1_APP_DATA2_ADDR", .sizeKey = "BANK1_APP_DATA2_SIZE"},
    {.slot = 24, .name = "Bank1 APP Data3 File", .defaultAddress = "0x00000000",
     .addressKey = "BANK1_APP_DATA3_ADDR", .sizeKey = "BANK1_APP_DATA3_SIZE"},
    {.slot = 25, .name = "Bank1 APP Data4 File", .defaultAddress = "0x00000000",
     .addressKey = "BANK1_APP_DATA4_ADDR", .sizeKey = "BANK1_APP_DATA4_SIZE"},
    {.slot = 26, .name = "Bank1 APP Data5 File", .defaultAddress = "0x00000000",
     .addressKey = "BANK1_APP_DATA5_ADDR", .sizeKey = "BANK1_APP_DATA5_SIZE"},
    {.slot = 27, .name = "Bank1 APP Data6 File", .defaultAddress = "0x00000000",
     .addressKey = "BANK1_APP_DATA6_ADDR", .sizeKey = "BANK1_APP_DATA6_SIZE"},
};

// Both banks share the Bin IDs; the slot of the name tells the bank apart.
constexpr BinIdRow kBinIds[] = {
    {.name = "System Config File", .binId = 0x0100},
    {.name = "System Config File Bank1", .binId = 0x0100},
    {.name = "SOCV Config File", .binId = 0x0101},
    {.name = "SOCV Config File Bank1", .binId = 0x0101},
    {.name = "Bank0 ROM Patch Image", .binId = 0x0200},
    {.name = "Bank1 ROM Patch Image", .binId = 0x0200},
    {.name = "MP RF Test Image", .binId = 0x0201},
    {.name = "Bank0 APP Image", .binId = 0x0300},
    {.name = "Bank1 APP Image", .binId = 0x0300},
    {.name = "Bank0 Secure Boot Loader Image", .binId = 0x0700},
    {.name = "Bank1 Secure Boot Loader Image", .binId = 0x0700},
    {.name = "Bank0 OTA Header File", .binId = 0x0800},
    {.name = "Bank1 OTA Header File", .binId = 0x0800},
    {.name = "Bank0 APP Data1 File", .binId = 0x0901},
    {.name = "Bank1 APP Data1 File", .binId = 0x0901},
    {.name = "Bank0 APP Data2 File", .binId = 0x0902},
    {.name = "Bank1 APP Data2 File", .binId = 0x0902},
    {.name = "Bank0 APP Data3 File", .binId = 0x0903},
    {.name = "Bank1 APP Data3 File", .binId = 0x0903},
    {.name = "Bank0 APP Data4 File", .binId = 0x0904},
    {.name = "Bank1 APP Data4 File", .binId = 0x0904},
    {.name = "Bank0 APP Data5 File", .binId = 0x0905},
    {.name = "Bank1 APP Data5 File", .binId = 0x0905},
    {.name = "Bank0 APP Data6 File", .binId = 0x0906},
    {.name = "Bank1 APP Data6 File", .binId = 0x0906},
    {.name = "User Data1 File", .binId = 0xF001},
    {.name = "User Data2 File", .binId = 0xF002},
};

}  // namespace

// Returns all 26 layout rows, for slots 0 to 11 and 14 to 27, in slot order. Slots 12 and 13 have
// no row, and neither do slots 28 to 31. From slot 14 on, a row's index is its slot minus two:
// slot 14 sits at index 12 and slot 27 at index 25. Indexing the span by slot number therefore
// goes wrong from slot 14 on, so a lookup has to match each row's slot field. Only slots 0 and 17
// are marked hidden.
std::span<const LayoutRow> Tirn2LayoutRows() { return kLayout; }
// Returns the 27 Bin ID rows in table order, which is not slot order. Each bank-0 name is followed
// by its bank-1 twin, while the MP RF test image and the two user-data files appear once. Names
// are distinct but IDs are not: 0x0100, for instance, sits in two rows. A lookup therefore has to
// go from name to ID, since going from ID to name finds two rows for every paired image. The
// user-data IDs, 0xF001 and 0xF002, stand apart from the 0x0100 to 0x0906 run of the others.
std::span<const BinIdRow> Tirn2BinIdRows() { return kBinIds; }

}  // namespace tessaly
