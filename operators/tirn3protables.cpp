/*
 * Defines the Tirn3Pro rows in two parts: three shared images with fixed slots, and twenty bank
 * kinds that ExpandedBankTables turns into bank-0 and bank-1 rows under kTirn3ProBankGeometry. The
 * kind list is also exported whole, and Tirn4 builds its own kinds from it, so an edit here
 * reaches both chips.
 */
#include "operators/tirn3protables.h"

namespace tessaly {
namespace {

constexpr LayoutRow kSharedRows[] = {
    {.slot = 1, .name = "System Config File", .defaultAddress = "0x04001000",
     .addressKey = "OEM_CFG_ADDR", .sizeKey = "OEM_CFG_SIZE"},
    {.slot = 2, .name = "Boot Patch", .defaultAddress = "0x04003000",
     .addressKey = "BOOT_PATCH_ADDR", .sizeKey = "BOOT_PATCH_SIZE"},
    {.slot = 16, .name = "MP RF Test Image", .defaultAddress = "0x0417C000",
     .addressKey = "OTA_TMP_ADDR", .sizeKey = "OTA_TMP_SIZE"},
};

// These three Bin IDs belong to the shared images only; each bank kind carries its Bin ID in its
// own row below.
constexpr BinIdRow kSharedBinIds[] = {
    {.name = "System Config File", .binId = 0x0100},
    {.name = "Boot Patch", .binId = 0x0B01},
    {.name = "MP RF Test Image", .binId = 0x0201},
};

// Each kind's index places it in both banks through the geometry: APP Image, index 9, falls at
// slots 41 and 201. Several kinds share one bank-0 default address: indexes 2 to 4 share one, and
// 14 to 19 share another, the same as the MP RF test image's.
constexpr BankKindRow kBankKinds[] = {
    {.index = 0, .kind = "OTA Header File", .keyStem = "OTA_HDR", .bank0Address = "0x04005000", .binId = 0x0800},
    {.index = 1, .kind = "Secure Patch Image", .keyStem = "SECURE_PATCH", .bank0Address = "0x04006000",
     .binId = 0x0700},
    {.index = 2, .kind = "Secure APP Image", .keyStem = "SECURE_APP", .bank0Address = "0x0400A000",
     .binId = 0x0301},
    {.index = 3, .kind = "Secure APP Data", .keyStem = "SECURE_APP_DATA", .bank0Address = "0x0400A000",
     .binId = 0x0411},
    {.index = 4, .kind = "PMC Patch Image", .keyStem = "PMC_PATCH", .bank0Address = "0x0400A000", .binId = 0x0202},
    {.index = 5, .kind = "BT System Patch Image", .keyStem = "BT_SYS_PATCH", .bank0Address = "0x04012000",
     .binId = 0x0204},
    {.index = 6, .kind = "BT Stack Patch Image", .keyStem = "BT_STACK_PATCH", .bank0Address = "0x0401E000",
     .binId = 0x0203},
    {.index = 7, .kind = "NS Patch Image", .keyStem = "NS_PATCH", .bank0Address = "0x04038000", .binId = 0x0200},
    {.index = 8, .kind = "Upperstack Image", .keyStem = "UPPERSTACK", .bank0Address = "0x04040000",
     .binId = 0x0A00},
    {.index = 9, .kind = "APP Image", .keyStem = "APP", .bank0Address = "0x04083000", .binId = 0x0300},
    {.index = 10, .kind = "APP Config Data", .keyStem = "APP_CONFIG_DATA", .bank0Address = "0x04132000",
     .binId = 0x0400},
    {.index = 11, .kind = "DSP Patch Image", .keyStem = "DSP_PATCH", .bank0Address = "0x04134000", .binId = 0x0500},
    {.index = 12, .kind = "DSP APP Image", .keyStem = "DSP_APP", .bank0Address = "0x04146000", .binId = 0x0602},
    {.index = 13, .kind = "DSP Data", .keyStem = "DSP_DATA", .bank0Address = "0x04179000", .binId = 0x0410},
    {.index = 14, .kind = "APP Data 1", .keyStem = "APP_DATA1", .bank0Address = "0x0417C000", .binId = 0x0901},
    {.index = 15, .kind = "APP Data 2", .keyStem = "APP_DATA2", .bank0Address = "0x0417C000", .binId = 0x0902},
    {.index = 16, .kind = "APP Data 3", .keyStem = "APP_DATA3", .bank0Address = "0x0417C000", .binId = 0x0903},
    {.index = 17, .kind = "APP Data 4", .keyStem = "APP_DATA4", .bank0Address = "0x0417C000", .binId = 0x0904},
    {.index = 18, .kind = "APP Data 5", .keyStem = "APP_DATA5", .bank0Address = "0x0417C000", .binId = 0x0905},
    {.index = 19, .kind = "APP Data 6", .keyStem = "APP_DATA6", .bank0Address = "0x0417C000", .binId = 0x0906},
};

}  // namespace

std::span<const BankKindRow> Tirn3ProBankKinds() { return kBankKinds; }

std::span<const PackTables> Tirn3ProTables() {
  // banks is constructed before tables, whose second entry it fills. Both are static and built on
  // the first call, so the span returned below stays valid for the program's life.
  static const ExpandedBankTables banks(kBankKinds, kTirn3ProBankGeometry);
  static const PackTables tables[] = {
      {.layout = kSharedRows, .binIds = kSharedBinIds},
      banks.tables(),
  };
  return tables;
}

}  // namespace tessaly
