/*
 * Derives the Tirn4 tables from Tirn3Pro's. Chip 0x609310 takes Tirn3Pro's shared rows and its
 * bank kinds less kind 10, with five kinds hidden. The variants are assembled from VariantBlocks,
 * a static built on first use that holds every row vector and expanded bank set. TableA and TableB
 * return PackTables over those blocks, and VariantTableSet keeps the resulting vectors together
 * with the spans handed out.
 */
#include "operators/tirn4tables.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "operators/tirn3protables.h"

namespace tessaly {
namespace {

// The remaining kinds keep their Tirn3Pro indexes, so dropping index 10 leaves a gap: no Tirn4 row
// takes slot 42 or 202.
constexpr int32_t kDroppedKind = 10;  // "APP Config Data"
constexpr int32_t kHiddenKinds[] = {4, 5, 11, 12, 13};

constexpr BankRowOverride kOverrides[] = {
    {.name = "Bank1 BT System Patch Image", .addressKey = "BANK1_BT_PATCH_ADDR"},
};

bool IsHiddenKind(int32_t index) { return std::ranges::find(kHiddenKinds, index) != std::end(kHiddenKinds); }

// Tirn3Pro's kinds less kind 10, five of them hidden.
const std::vector<BankKindRow>& Tirn4Kinds() {
  // The loop variable is a copy, so marking it hidden leaves Tirn3Pro's rows untouched; the result
  // is the other nineteen kinds in Tirn3Pro's order.
  static const std::vector<BankKindRow> kinds = [] {
    std::vector<BankKindRow> out;
    for (BankKindRow kind : Tirn3ProBankKinds()) {
      if (kind.index == kDroppedKind) continue;
      if (IsHiddenKind(kind.index)) kind.hidden = HiddenFlag::kHidden;
      out.push_back(kind);
    }
    return out;
  }();
  return kinds;
}

// The index must be one that Tirn4Kinds keeps; any other, 10 included, has no row to return.
const BankKindRow& Tirn4Kind(int32_t index) {
  return *std::ranges::find(Tirn4Kinds(), index, &BankKindRow::index);
}

// --- The variants -----------------------------------------------------------

// The boot area: bank 0 at the kind's index, bank 1 128 slots higher.
constexpr BankGeometry kBootGeometry{.bank0FirstSlot = 0, .bank1FirstSlot = 128};
// With kBootGeometry these three kinds take slots 2 to 4 and 130 to 132, and each row carries its
// own bank-1 address.
constexpr BankKindRow kBootKinds[] = {
    {.index = 2, .kind = "Boot Patch Image", .keyStem = "BOOT_PATCH", .bank0Address = "0x04002000",
     .binId = 0x0B01, .bank1Address = "0x0400A000", .cfuWord = "Boot_Patch", .cfuNumber = 5},
    {.index = 3, .kind = "Secure APP Image", .keyStem = "SECURE_APP", .bank0Address = "0x040AB000",
     .binId = 0x0301, .bank1Address = "0x040AF000", .cfuWord = "Secure_APP_Image", .cfuNumber = 12},
    {.index = 4, .kind = "Secure APP Data", .keyStem = "SECURE_APP_DATA", .bank0Address = "0x040AF000",
     .binId = 0x0411, .bank1Address = "0x040AF000", .cfuWord = "Secure_APP_Data", .cfuNumber = 13},
};

// The bank kinds that are not Tirn4's rows unchanged.
constexpr BankKindRow kOwnBankKinds[] = {
    {.index = 0, .kind = "OTA Header File", .keyStem = "OTA_HDR", .bank0Address = "0x04012000", .binId = 0x0800,
     .cfuWord = "OTA_Header_File", .cfuNumber = 0},
    {.index = 6, .kind = "BT Stack Patch Image", .keyStem = "BT_STACK_PATCH", .bank0Address = "0x0401B000",
     .binId = 0x0203, .cfuWord = "BT_Stack_Patch", .cfuNumber = 4},
    {.index = 7, .kind = "System Patch Image", .keyStem = "SYSTEM_PATCH", .bank0Address = "0x04013000",
     .binId = 0x0200, .cfuWord = "System_Patch", .cfuNumber = 3},
    {.index = 8, .kind = "BT Host Image", .keyStem = "BT_HOST", .bank0Address = "0x0402A000", .binId = 0x0A00,
     .cfuWord = "BT_Host", .cfuNumber = 2},
    {.index = 9, .kind = "APP Image", .keyStem = "APP", .bank0Address = "0x0405F000", .binId = 0x0300,
     .cfuWord = "App", .cfuNumber = 1},
    {.index = 14, .kind = "APP Data 1", .keyStem = "APP_DATA1", .bank0Address = "0x040AB000", .binId = 0x0901,
     .cfuWord = "App_Data1", .cfuNumber = 6},
    {.index = 15, .kind = "APP Data 2", .keyStem = "APP_DATA2", .bank0Address = "0x040AB000", .binId = 0x0902,
     .cfuWord = "App_Data2", .cfuNumber = 7},
    {.index = 16, .kind = "APP Data 3", .keyStem = "APP_DATA3", .bank0Address = "0x040AB000", .binId = 0x0903,
     .cfuWord = "App_Data3", .cfuNumber = 8},
    {.index = 17, .kind = "APP Data 4", .keyStem = "APP_DATA4", .bank0Address = "0x040AB000", .binId = 0x0904,
     .cfuWord = "App_Data4", .cfuNumber = 9},
    {.index = 18, .kind = "APP Data 5", .keyStem = "APP_DATA5", .bank0Address = "0x040AB000", .binId = 0x0905,
     .cfuWord = "App_Data5", .cfuNumber = 10},
    {.index = 19, .kind = "APP Data 6", .keyStem = "APP_DATA6", .bank0Address = "0x040AB000", .binId = 0x0906,
     .cfuWord = "App_Data6", .cfuNumber = 11},
};
// Tirn4's kinds the variants keep as they are (all hidden).
constexpr int32_t kKindsFromTirn4[] = {4, 5, 11, 12, 13};

// Table A's shared images: Tirn4's configuration file and its MP RF test
// image at another address.
constexpr std::string_view kSharedNames[] = {"System Config File", "MP RF Test Image"};
// Only table A's copy of the shared row gets this address; Tirn3Pro's own row is unchanged.
constexpr std::string_view kMpRfAddress = "0x040AF000";

// The slots of table A that table B keeps.
constexpr int32_t kTableBSlots[] = {1, 2, 3, 4, 16, 130, 131, 132};

// The user-data images of 0x609311: the n-th at slot 128 - n, Bin ID 0xF000 + n.
struct UserDataRow {
  int32_t n;
  std::string_view name;
  std::string_view addressKey;
  std::string_view sizeKey;
};
// n runs from 1 to 8, so the rows take slots 127 down to 120 and Bin IDs 0xF001 to 0xF008; slot
// 120 is where the variant operator ends bank 0.
constexpr UserDataRow kUserData[] = {
    {1, "user data1", "USER_DATA1_ADDR", "USER_DATA1_SIZE"}, {2, "user data2", "USER_DATA2_ADDR", "USER_DATA2_SIZE"},
    {3, "user data3", "USER_DATA3_ADDR", "USER_DATA3_SIZE"}, {4, "user data4", "USER_DATA4_ADDR", "USER_DATA4_SIZE"},
    {5, "user data5", "USER_DATA5_ADDR", "USER_DATA5_SIZE"}, {6, "user data6", "USER_DATA6_ADDR", "USER_DATA6_SIZE"},
    {7, "user data7", "USER_DATA7_ADDR", "USER_DATA7_SIZE"}, {8, "user data8", "USER_DATA8_ADDR", "USER_DATA8_SIZE"},
};
constexpr std::string_view kUserDataAddressA = "0x00000000";
constexpr std::string_view kUserDataAddressB = "0x040AB000";

// Sixteen kinds: the eleven rows above plus kinds 4, 5, 11, 12 and 13 copied from Tirn4 with their
// hidden flag, sorted into index order 0, 4, 5, 6 and so on up to 19. Kinds 1 to 3 are absent: the
// secure APP pair lives in the boot area, and the secure patch keeps only its Bin IDs.
std::vector<BankKindRow> VariantBankKinds() {
  std::vector<BankKindRow> kinds(std::begin(kOwnBankKinds), std::end(kOwnBankKinds));
  for (const int32_t index : kKindsFromTirn4) kinds.push_back(Tirn4Kind(index));
  std::ranges::sort(kinds, {}, &BankKindRow::index);
  return kinds;
}

// The OTA bank files: kind 0's rows under another name, without CFU names
// (the CFU table is keyed by slot and serves both layouts).
BankKindRow OtaBankFileKind() {
  // Keeping kind 0's index and key stem puts the OTA bank file on the OTA header's slots and keys
  // in each bank.
  BankKindRow kind = kOwnBankKinds[0];
  kind.kind = "OTA Bank File";
  kind.cfuWord = {};
  kind.cfuNumber = -1;
  return kind;
}

std::vector<LayoutRow> UserDataRows(std::string_view address) {
  std::vector<LayoutRow> rows;
  for (const UserDataRow& u : kUserData) {
    rows.push_back({.slot = 128 - u.n, .name = u.name, .defaultAddress = address, .addressKey = u.addressKey,
                    .sizeKey = u.sizeKey});
  }
  return rows;
}

std::vector<BinIdRow> UserDataBinIds() {
  std::vector<BinIdRow> rows;
  for (const UserDataRow& u : kUserData) rows.push_back({.name = u.name, .binId = 0xF000u + u.n});
  return rows;
}

// Every block the variants' tables are made of, built once.
struct VariantBlocks {
  // sharedRows and the two tableB vectors start empty and are filled by the constructor body; the
  // other members are built in declaration order before it runs.
  std::vector<LayoutRow> sharedRows;
  std::vector<BinIdRow> sharedBinIds;
  ExpandedBankTables boot{kBootKinds, kBootGeometry};
  ExpandedBankTables banks{VariantBankKinds(), kTirn3ProBankGeometry, kOverrides};
  ExpandedBankTables otaBankFiles{std::vector<BankKindRow>{OtaBankFileKind()}, kTirn3ProBankGeometry};
  ExpandedBankTables securePatch{std::vector<BankKindRow>{Tirn4Kind(1)}, kTirn3ProBankGeometry};
  std::vector<LayoutRow> userDataA = UserDataRows(kUserDataAddressA);
  std::vector<LayoutRow> userDataB = UserDataRows(kUserDataAddressB);
  std::vector<BinIdRow> userDataBinIds = UserDataBinIds();
  std::vector<LayoutRow> tableBRows;
  std::vector<BinIdRow> tableBBinIds;

  // Each shared name must exist in Tirn3ProSharedTables, and each kept table-B row must have a Bin
  // ID of the same name in its own part, since the find results are dereferenced.
  VariantBlocks() {
    const PackTables shared = Tirn3ProSharedTables();
    for (const std::string_view name : kSharedNames) {
      LayoutRow row = *std::ranges::find(shared.layout, name, &LayoutRow::name);
      if (name == "MP RF Test Image") row.defaultAddress = kMpRfAddress;
      sharedRows.push_back(row);
      sharedBinIds.push_back(*std::ranges::find(shared.binIds, name, &BinIdRow::name));
    }
    // Table B keeps, in part order, the rows that land on kTableBSlots: the configuration file,
    // the MP RF test image and the six boot-area rows. The OTA headers at slots 32 and 160 are not
    // kept; otaBankFiles takes their place in TableB.
    for (const PackTables& part : {PackTables{.layout = sharedRows, .binIds = sharedBinIds}, boot.tables(),
                                   banks.tables()}) {
      for (const LayoutRow& row : part.layout) {
        if (std::ranges::find(kTableBSlots, row.slot) == std::end(kTableBSlots)) continue;
        tableBRows.push_back(row);
        tableBBinIds.push_back(*std::ranges::find(part.binIds, row.name, &BinIdRow::name));
      }
    }
  }

  // Table A lists the OTA bank files' and secure patch images' Bin IDs without their rows, so the
  // Bin ID map built from A already covers table B.
  std::vector<PackTables> TableA(bool userData) const {
    std::vector<PackTables> out = {
        {.layout = sharedRows, .binIds = sharedBinIds},
        boot.tables(),
        banks.tables(),
        {.binIds = otaBankFiles.tables().binIds},
        {.binIds = securePatch.tables().binIds},
    };
    if (userData) out.push_back({.layout = userDataA, .binIds = userDataBinIds});
    return out;
  }

  // The user-data rows are added only when asked for, with the same Bin IDs as in table A.
  std::vector<PackTables> TableB(bool userData) const {
    std::vector<PackTables> out = {{.layout = tableBRows, .binIds = tableBBinIds}, otaBankFiles.tables()};
    if (userData) out.push_back({.layout = userDataB, .binIds = userDataBinIds});
    return out;
  }
};

const VariantBlocks& Blocks() {
  // Built once on first use and shared by the KPE and VB table sets.
  static const VariantBlocks blocks;
  return blocks;
}

// spans is declared after a and b, so it is initialized from them. A copy or move would leave
// spans pointing at the source's vectors, so the set is kept only as a static.
struct VariantTableSet {
  std::vector<PackTables> a;
  std::vector<PackTables> b;
  Tirn4VariantTables spans{.tableA = a, .tableB = b};
};

}  // namespace

std::span<const PackTables> Tirn4Tables() {
  static const ExpandedBankTables banks(Tirn4Kinds(), kTirn3ProBankGeometry, kOverrides);
  // Tirn3Pro's shared rows come first, then the nineteen kinds in both banks, with the bank-1 BT
  // system patch under the overriding address key.
  static const PackTables tables[] = {Tirn3ProSharedTables(), banks.tables()};
  return tables;
}

const Tirn4VariantTables& Tirn4KpeTables() {
  // The user-data flag is the only thing that separates this set from Tirn4VbTables.
  static const VariantTableSet set{.a = Blocks().TableA(false), .b = Blocks().TableB(false)};
  return set.spans;
}

const Tirn4VariantTables& Tirn4VbTables() {
  static const VariantTableSet set{.a = Blocks().TableA(true), .b = Blocks().TableB(true)};
  return set.spans;
}

}  // namespace tessaly
