/*
 * Tests the declarative pack tables and how they expand into an operator's maps. One test walks
 * every generation's tables under both marker states and checks uniqueness, slot range, Bin ID
 * coverage and key pairing. Others expand a small hand-built table that switches on a marker file,
 * check that expansion adds to maps that already hold entries, and check that bank-kind rows
 * become two named banks with derived slots, keys and Bin IDs. The marker state comes either from
 * a file beside the executable or from an injected probe.
 */
#include "operators/packtables.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "operators/stirn2packoper.h"
#include "operators/tirn2packoper.h"
#include "operators/tirn3packoper.h"
#include "operators/tirn3pluspackoper.h"
#include "operators/tirn3propackoper.h"
#include "platform/exedir.h"
#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

// Every generation's table set; a new generation adds its line here.
struct NamedTables {
  const char* generation;
  std::span<const PackTables> tables;
};
// Pairs each generation's label, used only in the failure trace, with its static table span.
std::vector<NamedTables> AllTables() {
  return {{"Tirn2", CTirn2PackOper::Traits().tables},
          {"STirn2", CSTirn2PackOper::Traits().tables},
          {"Tirn3", CTirn3PackOper::Traits().tables},
          {"Tirn3Plus", CTirn3PlusPackOper::Traits().tables},
          {"Tirn3Pro", CTirn3ProPackOper::Traits().tables}};
}

TEST(PackTables, InvariantsHoldForEveryGenerationWithAndWithoutMarkers) {
  for (const NamedTables& gen : AllTables()) {
    for (const bool markersPresent : {false, true}) {
      SCOPED_TRACE(std::string(gen.generation) + (markersPresent ? " with markers" : " without markers"));
      // The probe ignores the marker file name, so every marker row of the generation is judged
      // all present or all absent.
      const MarkerProbe probe = [&](std::string_view) { return markersPresent; };
      std::set<std::string_view> names;
      std::set<int32_t> slots;
      std::set<std::string_view> binIdNames;
      std::set<int32_t> cfuSlots;
      // Bin ID names and CFU slots are gathered across all tables of a generation first, so a
      // layout row in one table may take its Bin ID from another.
      for (const PackTables& tables : gen.tables) {
        for (const BinIdRow& row : tables.binIds) {
          EXPECT_TRUE(binIdNames.insert(row.name).second) << "Bin ID row twice: " << row.name;
        }
        for (const CfuRow& row : tables.cfu) {
          EXPECT_TRUE(cfuSlots.insert(row.slot).second) << "CFU slot twice: " << row.slot;
        }
      }
      for (const PackTables& tables : gen.tables) {
        for (const LayoutRow& row : tables.layout) {
          // Only rows active under this marker state must be unique: kSwitchRows below, for
          // instance, has two "App" rows at slot 5 that are never active together.
          if (!RowIsActive(row, probe)) continue;
          EXPECT_TRUE(names.insert(row.name).second) << "name twice: " << row.name;
          EXPECT_TRUE(slots.insert(row.slot).second) << "slot twice: " << row.slot;
          EXPECT_GE(row.slot, 0) << row.name;
          EXPECT_LT(row.slot, static_cast<int32_t>(kImageSlotCount)) << row.name;
          EXPECT_TRUE(binIdNames.count(row.name)) << "no Bin ID: " << row.name;
          // A row has both an address key and a size key, or neither.
          EXPECT_EQ(row.addressKey.empty(), row.sizeKey.empty()) << "unpaired keys: " << row.name;
          // kAlways rows name no marker file, and every conditional row names one.
          EXPECT_EQ(row.marker == MarkerRule::kAlways, row.markerFile.empty()) << row.name;
        }
      }
      // Each CFU slot must belong to some active layout row.
      for (int32_t slot : cfuSlots) EXPECT_TRUE(slots.count(slot)) << "CFU row without layout row: " << slot;
    }
  }
}

TEST(PackTables, Tirn2ExpandsToItsLayoutAndBinIds) {
  CTirn2PackOper oper;
  // 26 layout entries against 27 Bin IDs: "SOCV Config File Bank1" has a Bin ID but no layout row,
  // as checked below.
  EXPECT_EQ(oper.fileTypeMap.size(), 26u);
  EXPECT_EQ(oper.binIdMap.size(), 27u);
  EXPECT_TRUE(oper.cfuTypeMap.empty());
  EXPECT_EQ(oper.flashBase, 0x00800000u);
  EXPECT_EQ(oper.headerSize, 512u);
  EXPECT_EQ(oper.GetMaxImageCount(), 32);

  std::set<int32_t> slots;
  for (const auto& [name, row] : oper.fileTypeMap) {
    slots.insert(row.slot);
    EXPECT_TRUE(row.checkMd5 && row.checkVersion) << name;
    const bool hidden = name == "SOCV Config File" || name == "System Config File Bank1";
    EXPECT_EQ(row.hidden, hidden ? HiddenFlag::kHidden : HiddenFlag::kListed) << name;
  }
  // Slots 12 and 13 stay unused in the Tirn2 layout.
  EXPECT_FALSE(slots.count(12) || slots.count(13));

  const FileTypeInfo* rf = oper.FindFileType("MP RF Test Image");
  ASSERT_NE(rf, nullptr);
  EXPECT_EQ(rf->slot, 16);
  EXPECT_EQ(rf->defaultAddress, "0x00829000");
  EXPECT_EQ(rf->addressKey, "OTA_TMP_ADDR");
  EXPECT_EQ(rf->sizeKey, "OTA_TMP_SIZE");
  const FileTypeInfo* sys1 = oper.FindFileType("System Config File Bank1");
  ASSERT_NE(sys1, nullptr);
  EXPECT_EQ(sys1->slot, 17);
  // This row carries neither a default address nor an address key.
  EXPECT_TRUE(sys1->defaultAddress.empty() && sys1->addressKey.empty());
  const FileTypeInfo* data6 = oper.FindFileType("Bank1 APP Data6 File");
  ASSERT_NE(data6, nullptr);
  EXPECT_EQ(data6->slot, 27);
  EXPECT_EQ(data6->addressKey, "BANK1_APP_DATA6_ADDR");

  EXPECT_EQ(oper.binIdMap.at("SOCV Config File Bank1"), 0x0101u);
  EXPECT_EQ(oper.FindFileType("SOCV Config File Bank1"), nullptr);
  EXPECT_EQ(oper.binIdMap.at("Bank1 APP Data3 File"), 0x0903u);
  EXPECT_EQ(oper.binIdMap.at("User Data2 File"), 0xF002u);
}

// The two "App" rows share slot 5 with opposite marker rules and differ only in default address;
// Upperstack takes slot 12 only when the marker is absent.
constexpr LayoutRow kSwitchRows[] = {
    {.slot = 5, .name = "App", .defaultAddress = "0x0080E000", .addressKey = "APP_ADDR", .sizeKey = "APP_SIZE",
     .marker = MarkerRule::kOnlyWithMarker, .markerFile = kNoUpperstackSwitch},
    {.slot = 12, .name = "Upperstack", .defaultAddress = "0x0080E000", .addressKey = "UP_ADDR",
     .sizeKey = "UP_SIZE", .hidden = HiddenFlag::kOptional, .marker = MarkerRule::kOnlyWithoutMarker,
     .markerFile = kNoUpperstackSwitch},
    {.slot = 5, .name = "App", .defaultAddress = "0x0082C000", .addressKey = "APP_ADDR", .sizeKey = "APP_SIZE",
     .marker = MarkerRule::kOnlyWithoutMarker, .markerFile = kNoUpperstackSwitch},
};
constexpr BinIdRow kSwitchBinIds[] = {{.name = "App", .binId = 0x300}, {.name = "Upperstack", .binId = 0xA00}};
constexpr CfuRow kSwitchCfu[] = {{.slot = 5, .name = "Bank0_App", .number = 1}};
constexpr PackTables kSwitchTables{.layout = kSwitchRows, .binIds = kSwitchBinIds, .cfu = kSwitchCfu};

TEST(PackTables, MarkerRowsFollowTheMarkerFileBesideTheExecutable) {
  test::TempDir exe;
  SetExecutableDirForTesting(exe.path());
  for (const bool present : {false, true}) {
    // The file is created only on the second pass, so the first pass sees no marker.
    if (present) exe.WriteText("dll/noupperstack.switch", "");
    std::map<std::string, FileTypeInfo> layout;
    BinIdMap binIds;
    std::map<int32_t, CfuTypeInfo> cfu;
    // No probe is passed, so expansion looks for the marker file under the executable folder set
    // above.
    ExpandPackTables(kSwitchTables, layout, binIds, cfu);
    // With the marker only the kOnlyWithMarker App row is active, giving 1 entry. Without it, App
    // at 0x0082C000 plus Upperstack give 2.
    EXPECT_EQ(layout.size(), present ? 1u : 2u);
    EXPECT_EQ(layout.at("App").defaultAddress, present ? "0x0080E000" : "0x0082C000");
    if (!present) {
      EXPECT_EQ(layout.at("Upperstack").hidden, HiddenFlag::kOptional);
    }
    EXPECT_EQ(binIds.size(), 2u);  // Bin IDs do not depend on markers
    EXPECT_EQ(cfu.at(5).name, "Bank0_App");
    EXPECT_EQ(cfu.at(5).number, 1);
  }
  // An empty path restores the real executable folder for later tests.
  SetExecutableDirForTesting({});
}

TEST(PackTables, ExpandingAddsToWhatTheMapsHold) {
  FileTypeInfo kept;
  kept.slot = 30;
  std::map<std::string, FileTypeInfo> layout{{"Kept", kept}};
  BinIdMap binIds{{"App", 0x999}};
  std::map<int32_t, CfuTypeInfo> cfu;
  int probes = 0;
  ExpandPackTables(kSwitchTables, layout, binIds, cfu, [&](std::string_view file) {
    ++probes;
    EXPECT_EQ(file, kNoUpperstackSwitch);
    return false;
  });
  // Three rows carry a marker rule, and each is probed once.
  EXPECT_EQ(probes, 3);  // once per marker row
  // "Kept" survives beside App and Upperstack, which gives 3.
  EXPECT_EQ(layout.size(), 3u);
  // The table's 0x300 replaces the 0x999 the map held before.
  EXPECT_EQ(binIds.at("App"), 0x300u);
  const FileTypeInfo app = layout.at("App");
  EXPECT_EQ(app.slot, 5);
  // Both checks are on even though kSwitchRows sets neither.
  EXPECT_TRUE(app.checkMd5 && app.checkVersion);
  EXPECT_EQ(app.sizeKey, "APP_SIZE");
}

TEST(PackTables, BankKindsExpandIntoTwoBanksOfOwnedRows) {
  // Built in a scope of its own: the maps keep copies of every text.
  std::map<std::string, FileTypeInfo> layout;
  BinIdMap binIds;
  std::map<int32_t, CfuTypeInfo> cfu;
  {
    const std::string kind = "APP Image";  // the table's texts need not outlive the expansion
    const BankKindRow kinds[] = {
        {.index = 0, .kind = "OTA Header File", .keyStem = "OTA_HDR", .bank0Address = "0x1000", .binId = 0x800},
        {.index = 3, .kind = kind, .keyStem = "APP", .bank0Address = "0x2000", .binId = 0x300},
    };
    // Slots are each bank's first slot plus the row's index. Index 3 gives Bank0 slot 11 and Bank1
    // slot 103, and Bank1 rows share bank1Address "0x0".
    const ExpandedBankTables expanded(kinds, {.bank0FirstSlot = 8, .bank1FirstSlot = 100, .bank1Address = "0x0"});
    ExpandPackTables(expanded.tables(), layout, binIds, cfu);
  }
  // Two kinds times two banks gives four layout rows and four Bin IDs.
  ASSERT_EQ(layout.size(), 4u);
  EXPECT_EQ(binIds.size(), 4u);
  const FileTypeInfo& app1 = layout.at("Bank1 APP Image");
  EXPECT_EQ(app1.slot, 103);
  EXPECT_EQ(app1.defaultAddress, "0x0");
  // Keys are built as bank prefix, keyStem and suffix: "BANK1_" + "APP" + "_ADDR".
  EXPECT_EQ(app1.addressKey, "BANK1_APP_ADDR");
  EXPECT_EQ(app1.sizeKey, "BANK1_APP_SIZE");
  const FileTypeInfo& hdr0 = layout.at("Bank0 OTA Header File");
  EXPECT_EQ(hdr0.slot, 8);
  EXPECT_EQ(hdr0.defaultAddress, "0x1000");
  EXPECT_EQ(hdr0.sizeKey, "BANK0_OTA_HDR_SIZE");
  EXPECT_EQ(binIds.at("Bank1 OTA Header File"), 0x800u);
  EXPECT_EQ(binIds.at("Bank0 APP Image"), 0x300u);
}

}  // namespace
}  // namespace tessaly
