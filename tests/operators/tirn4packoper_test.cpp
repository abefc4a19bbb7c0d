// The Tirn4 operators: CTirn4PackOper (0x609310) and the variants
// (0x60120, 0x60130, 0x609311) with their two layouts.
#include "operators/tirn4packoper.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/md5check.h"
#include "operators/checkresults.h"
#include "operators/tirn3propackoper.h"
#include "operators/tirn4variantpackoper.h"
#include "platform/md5.h"
#include "tests/support/imagebuilder.h"
#include "tests/support/layoutrows.h"
#include "tests/support/slotbits.h"
#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using Version = std::array<uint8_t, 4>;
using Layout = std::map<std::string, FileTypeInfo>;

// Ties references to the seven compared fields into one tuple so that whole rows compare with ==
// and != field by field; any other field of FileTypeInfo is ignored by every comparison built on
// this.
auto Fields(const FileTypeInfo& r) {
  return std::tie(r.slot, r.checkMd5, r.checkVersion, r.hidden, r.defaultAddress, r.addressKey, r.sizeKey);
}

// Equal sizes plus every name of a being found in b with equal Fields means both maps hold the
// same names, since map keys are unique; a row only in b would make the sizes differ.
bool SameLayout(const Layout& a, const Layout& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [name, row] : a) {
    auto it = b.find(name);
    if (it == b.end() || Fields(row) != Fields(it->second)) return false;
  }
  return true;
}

// Compares per slot only the CFU name and number; two maps with the same slots but one differing
// number, e.g. 0 against 1 for slot 32, are unequal.
bool SameCfu(const std::map<int32_t, CfuTypeInfo>& a, const std::map<int32_t, CfuTypeInfo>& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [slot, info] : a) {
    auto it = b.find(slot);
    if (it == b.end() || it->second.name != info.name || it->second.number != info.number) return false;
  }
  return true;
}

// Collects only the keys, so a set comparison checks which rows a layout has while ignoring their
// contents.
std::set<std::string> NamesOf(const Layout& layout) {
  std::set<std::string> names;
  for (const auto& [name, row] : layout) names.insert(name);
  return names;
}

// Each kind counts twice, once per bank prefix, so the five kinds give the ten hidden rows counted
// in the first test.
const std::set<std::string> kHiddenKinds = {"PMC Patch Image", "BT System Patch Image", "DSP Patch Image",
                                            "DSP APP Image", "DSP Data"};

// Matches whole names only: "Bank1 DSP Data" is hidden, while a bare "DSP Data" or any other
// prefix is not.
bool IsHiddenKind(const std::string& name) {
  for (const std::string& kind : kHiddenKinds) {
    if (name == "Bank0 " + kind || name == "Bank1 " + kind) return true;
  }
  return false;
}

// Builds both operators by default construction and checks the Tirn4 layout row by row against
// Tirn3Pro's, with no CFU names at all.
TEST(Tirn4PackOper, LayoutIsTirn3ProsLessAppConfigDataWithFiveKindsHidden) {
  CTirn4PackOper oper;
  const CTirn3ProPackOper pro;
  EXPECT_EQ(oper.GetMaxImageCount(), 256);
  EXPECT_EQ(oper.flashBase, 0x04000000u);
  EXPECT_EQ(oper.headerSize, 512u);
  EXPECT_EQ(oper.fileTypeMap.size(), 41u);
  EXPECT_EQ(oper.binIdMap.size(), 41u);
  EXPECT_TRUE(oper.cfuTypeMap.empty());
  EXPECT_EQ(oper.FindFileType("Bank0 APP Config Data"), nullptr);
  EXPECT_EQ(oper.FindFileType("Bank1 APP Config Data"), nullptr);

  // Every row is Tirn3Pro's row of that name but for the hidden flag and
  // the one address key.
  for (const auto& [name, row] : oper.fileTypeMap) {
    // Names the row in any failure message raised inside this iteration.
    SCOPED_TRACE(name);
    // ASSERT stops the test before the at() calls below could throw for a name Tirn3Pro lacks.
    ASSERT_TRUE(pro.fileTypeMap.count(name));
    // A copy, so adjusting the expected flags leaves Tirn3Pro's table untouched for later rows.
    FileTypeInfo expected = pro.fileTypeMap.at(name);
    if (IsHiddenKind(name)) expected.hidden = HiddenFlag::kHidden;
    // Only the address key is renamed; the size key keeps SYS and the bank-0 row keeps both SYS
    // keys, as the next two checks show.
    if (name == "Bank1 BT System Patch Image") expected.addressKey = "BANK1_BT_PATCH_ADDR";
    EXPECT_EQ(Fields(row), Fields(expected));
    EXPECT_EQ(oper.binIdMap.at(name), pro.binIdMap.at(name));
  }
  EXPECT_EQ(oper.FindFileType("Bank1 BT System Patch Image")->sizeKey, "BANK1_BT_SYS_PATCH_SIZE");
  EXPECT_EQ(oper.FindFileType("Bank0 BT System Patch Image")->addressKey, "BANK0_BT_SYS_PATCH_ADDR");
  // Ten hidden rows equals the five kinds times two banks, so no row outside kHiddenKinds is
  // hidden.
  int hidden = 0;
  for (const auto& [name, row] : oper.fileTypeMap) hidden += row.hidden == HiddenFlag::kHidden;
  EXPECT_EQ(hidden, 10);
  // With an empty CFU map any slot yields the empty name and -1.
  EXPECT_EQ(oper.GetCfuTypeName(32), "");
  EXPECT_EQ(oper.GetCfuTypeNumber(32), -1);
}

// The factories of the three variant classes.
struct Variant {
  // Shown by SCOPED_TRACE so a failure tells which variant it came from.
  const char* name;
  // A plain function pointer; the captureless lambdas below convert to it and return the base
  // class so one loop can test all three.
  std::unique_ptr<CTirn4VariantPackOper> (*make)();
  // Expected sizes of table A, of table B and of the Bin ID map, which holds more names than table
  // A.
  size_t tableA, tableB, binIds;
};
// KPE and LSX expect the same sizes; VB expects eight more in each, the eight user data rows that
// table B gains in the switching test.
const Variant kKpe{"6012KPE",
                   []() -> std::unique_ptr<CTirn4VariantPackOper> { return std::make_unique<Tirn4PackOper_6012KPE>(); },
                   40, 10, 44};
const Variant kLsx{"6013LSX",
                   []() -> std::unique_ptr<CTirn4VariantPackOper> { return std::make_unique<Tirn4PackOper_6013LSX>(); },
                   40, 10, 44};
const Variant kVb{"6093G_VB",
                  []() -> std::unique_ptr<CTirn4VariantPackOper> { return std::make_unique<CTirn4PackOper_VB>(); }, 48,
                  18, 52};

// Checks the state right after construction, then compares the variants with one another.
TEST(Tirn4Variants, ConstructionBuildsBothTablesTheBinIdsAndTheCfuNames) {
  for (const Variant* v : {&kKpe, &kLsx, &kVb}) {
    SCOPED_TRACE(v->name);
    const auto oper = v->make();
    EXPECT_EQ(oper->GetMaxImageCount(), 256);
    EXPECT_EQ(oper->flashBase, 0x04000000u);
    EXPECT_EQ(oper->headerSize, 512u);
    EXPECT_EQ(oper->fileTypeMap.size(), v->tableA);
    // Construction leaves table A active.
    EXPECT_TRUE(SameLayout(oper->fileTypeMap, oper->layoutMapA()));
    EXPECT_EQ(oper->layoutMapB().size(), v->tableB);
    EXPECT_EQ(oper->binIdMap.size(), v->binIds);
    // 28 entries are the fourteen CFU numbers of the next test, each in both banks.
    EXPECT_EQ(oper->cfuTypeMap.size(), 28u);
    for (const Layout* table : {&oper->layoutMapA(), &oper->layoutMapB()}) {
      for (const auto& [name, row] : *table) {
        // Every row of either table checks both MD5 and version, and its hidden flag follows the
        // same five kinds as Tirn4.
        EXPECT_TRUE(row.checkMd5 && row.checkVersion) << name;
        EXPECT_EQ(row.hidden, IsHiddenKind(name) ? HiddenFlag::kHidden : HiddenFlag::kListed) << name;
        // Every row name of either table must have a Bin ID.
        EXPECT_TRUE(oper->binIdMap.count(name)) << name;
      }
    }
    // Three names share one Bin ID, so Bin ID lookups cannot tell these files apart by Bin ID
    // alone.
    for (const char* name : {"Bank0 OTA Header File", "Bank0 OTA Bank File", "Bank1 OTA Bank File"}) {
      EXPECT_EQ(oper->binIdMap.at(name), 0x800u) << name;
    }
    EXPECT_EQ(oper->binIdMap.at("Bank0 Secure Patch Image"), 0x700u);
    EXPECT_EQ(oper->binIdMap.at("Bank1 Secure Patch Image"), 0x700u);
    // No row in either table may use these slots; the second four are the first four plus 128, the
    // same bank-1 offset as slots 2 and 130.
    for (const int32_t slot : {33, 34, 35, 42, 161, 162, 163, 170}) {
      for (const Layout* table : {&oper->layoutMapA(), &oper->layoutMapB()}) {
        // Fails once per offending row, naming it.
        for (const auto& [name, row] : *table) EXPECT_NE(row.slot, slot) << name;
      }
    }
  }
  // 6013LSX builds exactly 6012KPE's tables.
  const auto kpe = kKpe.make();
  const auto lsx = kLsx.make();
  EXPECT_TRUE(SameLayout(kpe->layoutMapA(), lsx->layoutMapA()));
  EXPECT_TRUE(SameLayout(kpe->layoutMapB(), lsx->layoutMapB()));
  EXPECT_EQ(kpe->binIdMap, lsx->binIdMap);
  EXPECT_TRUE(SameCfu(kpe->cfuTypeMap, lsx->cfuTypeMap));
  // VB is KPE plus the user data.
  const auto vb = kVb.make();
  // at() throws if VB lacks any KPE row; VB's extra rows are not visited because the loop walks
  // KPE's tables.
  for (const auto& [name, row] : kpe->layoutMapA()) EXPECT_EQ(Fields(vb->layoutMapA().at(name)), Fields(row));
  for (const auto& [name, row] : kpe->layoutMapB()) EXPECT_EQ(Fields(vb->layoutMapB().at(name)), Fields(row));
  EXPECT_TRUE(SameCfu(kpe->cfuTypeMap, vb->cfuTypeMap));
}

// Spot-checks table A rows whose values are the variant's own, and the CFU name and number of each
// slot.
TEST(Tirn4Variants, TableARowsOfTheirOwn) {
  const auto oper = kKpe.make();
  // Each entry gives name, slot, default address, address key, size key and Bin ID.
  const test::LayoutRowExpectation rows[] = {
      {"Bank0 Boot Patch Image", 2, "0x04002000", "BANK0_BOOT_PATCH_ADDR", "BANK0_BOOT_PATCH_SIZE", 0xB01},
      {"Bank0 Secure APP Image", 3, "0x040AB000", "BANK0_SECURE_APP_ADDR", "BANK0_SECURE_APP_SIZE", 0x301},
      {"Bank0 Secure APP Data", 4, "0x040AF000", "BANK0_SECURE_APP_DATA_ADDR", "BANK0_SECURE_APP_DATA_SIZE", 0x411},
      {"MP RF Test Image", 16, "0x040AF000", "OTA_TMP_ADDR", "OTA_TMP_SIZE", 0x201},
      {"Bank0 OTA Header File", 32, "0x04012000", "BANK0_OTA_HDR_ADDR", "BANK0_OTA_HDR_SIZE", 0x800},
      {"Bank0 BT System Patch Image", 37, "0x04012000", "BANK0_BT_SYS_PATCH_ADDR", "BANK0_BT_SYS_PATCH_SIZE", 0x204},
      {"Bank0 BT Stack Patch Image", 38, "0x0401B000", "BANK0_BT_STACK_PATCH_ADDR", "BANK0_BT_STACK_PATCH_SIZE",
       0x203},
      {"Bank0 System Patch Image", 39, "0x04013000", "BANK0_SYSTEM_PATCH_ADDR", "BANK0_SYSTEM_PATCH_SIZE", 0x200},
      {"Bank0 BT Host Image", 40, "0x0402A000", "BANK0_BT_HOST_ADDR", "BANK0_BT_HOST_SIZE", 0xA00},
      {"Bank0 APP Image", 41, "0x0405F000", "BANK0_APP_ADDR", "BANK0_APP_SIZE", 0x300},
      {"Bank0 APP Data 1", 46, "0x040AB000", "BANK0_APP_DATA1_ADDR", "BANK0_APP_DATA1_SIZE", 0x901},
      {"Bank0 APP Data 6", 51, "0x040AB000", "BANK0_APP_DATA6_ADDR", "BANK0_APP_DATA6_SIZE", 0x906},
      {"Bank1 Boot Patch Image", 130, "0x0400A000", "BANK1_BOOT_PATCH_ADDR", "BANK1_BOOT_PATCH_SIZE", 0xB01},
      {"Bank1 Secure APP Image", 131, "0x040AF000", "BANK1_SECURE_APP_ADDR", "BANK1_SECURE_APP_SIZE", 0x301},
      {"Bank1 Secure APP Data", 132, "0x040AF000", "BANK1_SECURE_APP_DATA_ADDR", "BANK1_SECURE_APP_DATA_SIZE", 0x411},
      {"Bank1 OTA Header File", 160, "0x00000000", "BANK1_OTA_HDR_ADDR", "BANK1_OTA_HDR_SIZE", 0x800},
      {"Bank1 BT System Patch Image", 165, "0x00000000", "BANK1_BT_PATCH_ADDR", "BANK1_BT_SYS_PATCH_SIZE", 0x204},
      {"Bank1 System Patch Image", 167, "0x00000000", "BANK1_SYSTEM_PATCH_ADDR", "BANK1_SYSTEM_PATCH_SIZE", 0x200},
      {"Bank1 BT Host Image", 168, "0x00000000", "BANK1_BT_HOST_ADDR", "BANK1_BT_HOST_SIZE", 0xA00},
      {"Bank1 APP Data 6", 179, "0x00000000", "BANK1_APP_DATA6_ADDR", "BANK1_APP_DATA6_SIZE", 0x906},
  };
  // Hands the rows to the shared layout helper, which checks them against this operator.
  test::ExpectLayoutRows(*oper, rows);
  // The CFU names: one number per type word, the same in both banks.
  const struct {
    int32_t number;
    const char* word;
    int32_t bank0, bank1;
  } cfu[] = {{0, "OTA_Header_File", 32, 160}, {1, "App", 41, 169},          {2, "BT_Host", 40, 168},
             {3, "System_Patch", 39, 167},   {4, "BT_Stack_Patch", 38, 166}, {5, "Boot_Patch", 2, 130},
             {6, "App_Data1", 46, 174},      {7, "App_Data2", 47, 175},      {8, "App_Data3", 48, 176},
             {9, "App_Data4", 49, 177},      {10, "App_Data5", 50, 178},     {11, "App_Data6", 51, 179},
             {12, "Secure_APP_Image", 3, 131}, {13, "Secure_APP_Data", 4, 132}};
  // For example slot 41 gives "Bank0_App" and slot 169 "Bank1_App", both with number 1.
  for (const auto& c : cfu) {
    EXPECT_EQ(oper->GetCfuTypeName(c.bank0), std::string("Bank0_") + c.word);
    EXPECT_EQ(oper->GetCfuTypeName(c.bank1), std::string("Bank1_") + c.word);
    EXPECT_EQ(oper->GetCfuTypeNumber(c.bank0), c.number);
    EXPECT_EQ(oper->GetCfuTypeNumber(c.bank1), c.number);
  }
  // These slots get the empty name and -1: rows with no CFU entry such as MP RF at 16 and the BT
  // System Patch at 37 and 165, unused slots, and 120 and 127, which VB gives to user data.
  for (const int32_t slot : {1, 16, 36, 37, 43, 44, 45, 164, 165, 171, 172, 173, 120, 127}) {
    EXPECT_EQ(oper->GetCfuTypeName(slot), "") << slot;
    EXPECT_EQ(oper->GetCfuTypeNumber(slot), -1) << slot;
  }
}

// Compares the variant's table A with Tirn4's rows of the same names.
TEST(Tirn4Variants, TableAKeepsTirn4sRowsWhereTheNamesMeet) {
  const CTirn4PackOper tirn4;
  const auto variant = kKpe.make();
  // The only shared rows whose default address the variant changes, all in bank 0 or bank-neutral.
  const std::set<std::string> ownBank0Defaults = {
      "Bank0 OTA Header File", "Bank0 BT Stack Patch Image", "Bank0 APP Image", "Bank0 APP Data 1",
      "Bank0 APP Data 2",      "Bank0 APP Data 3",           "Bank0 APP Data 4", "Bank0 APP Data 5",
      "Bank0 APP Data 6",      "MP RF Test Image"};
  // The secure application images and data leave the banks for the boot area.
  const std::set<std::string> moved = {"Bank0 Secure APP Image", "Bank1 Secure APP Image", "Bank0 Secure APP Data",
                                       "Bank1 Secure APP Data"};
  int shared = 0;
  for (const auto& [name, row] : variant->layoutMapA()) {
    auto it = tirn4.fileTypeMap.find(name);
    if (it == tirn4.fileTypeMap.end()) continue;
    SCOPED_TRACE(name);
    if (moved.count(name)) {
      // Within each bank the slot drops by 31: Tirn4's bank-0 slot 34 becomes 3 and bank-1 slot
      // 162 becomes 131, since 162 % 128 is 34.
      EXPECT_EQ(row.slot % 128, it->second.slot % 128 - 32 + 1);  // 3 and 4 from bank index 2 and 3
      EXPECT_EQ(row.addressKey, it->second.addressKey);
      continue;
    }
    // Counts only unmoved rows that both tables hold.
    ++shared;
    const FileTypeInfo& t = it->second;
    EXPECT_EQ(row.slot, t.slot);
    EXPECT_EQ(row.addressKey, t.addressKey);
    EXPECT_EQ(row.sizeKey, t.sizeKey);
    EXPECT_EQ(row.hidden, t.hidden);
    EXPECT_EQ(variant->binIdMap.at(name), tirn4.binIdMap.at(name));
    // Bank-1 shared rows keep Tirn4's default address exactly.
    if (name.starts_with("Bank1 ")) {
      EXPECT_EQ(row.defaultAddress, t.defaultAddress);
    }
    // A shared row's default differs exactly when its name is listed above, so no other row may
    // differ and every listed row must.
    EXPECT_EQ(row.defaultAddress != t.defaultAddress, ownBank0Defaults.count(name) == 1);
  }
  // 30 is 1 + 1 + 14 * 2.
  EXPECT_EQ(shared, 30);  // System Config File, MP RF and 14 kinds in each bank
}

// Shows that SelectLayoutMap replaces only fileTypeMap and leaves every other piece of operator
// state as it was.
TEST(Tirn4Variants, SelectLayoutMapSwitchesOnlyTheActiveLayout) {
  for (const Variant* v : {&kKpe, &kVb}) {
    SCOPED_TRACE(v->name);
    // A fresh directory per variant keeps the image files apart.
    test::TempDir dir;
    const auto oper = v->make();
    // State the switch must leave alone: a loaded image, a version record
    // of slot 32, a slot address and its size.
    const auto header = test::ImageBuilder().BinId(0x800).Byte(0x100, 0x0F).Version(1, 2, 3, 4).CodePayload(100)
                            .WriteTo(dir, "hdr", true);
    // A passing check leaves a version record for slot 32, which the loop requires after every
    // switch.
    ASSERT_EQ(oper->CheckImageFile("Bank0 OTA Header File", header.string()), 0);
    // Sets slot 32's address, checked through images[32] after each switch.
    ASSERT_EQ(oper->SetSlotAddress("0x04012000", 32), 0);
    // Loading adds the one subFileList entry checked below.
    ASSERT_EQ(oper->LoadImageFile("Bank0 OTA Header File", header.string()), 0);
    // Copies taken before any switch, to compare against after each one.
    const BinIdMap binIds = oper->binIdMap;
    const auto cfu = oper->cfuTypeMap;

    // Table B's names, with VB adding user data1 to user data8.
    std::set<std::string> tableB = {"System Config File",     "Bank0 Boot Patch Image", "Bank0 Secure APP Image",
                                    "Bank0 Secure APP Data",  "MP RF Test Image",       "Bank1 Boot Patch Image",
                                    "Bank1 Secure APP Image", "Bank1 Secure APP Data",  "Bank0 OTA Bank File",
                                    "Bank1 OTA Bank File"};
    if (v == &kVb) {
      for (int n = 1; n <= 8; ++n) tableB.insert("user data" + std::to_string(n));
    }
    // Repeats each choice and switches both ways, ending with table B active for the checks after
    // the loop.
    for (const bool merge : {true, true, false, false, true}) {
      oper->SelectLayoutMap(merge);
      EXPECT_TRUE(SameLayout(oper->fileTypeMap, merge ? oper->layoutMapB() : oper->layoutMapA()));
      if (merge) {
        EXPECT_EQ(NamesOf(oper->fileTypeMap), tableB);
      }
      EXPECT_EQ(oper->binIdMap, binIds);
      EXPECT_TRUE(SameCfu(oper->cfuTypeMap, cfu));
      EXPECT_EQ(oper->images[32].address, 0x04012000u);
      ASSERT_EQ(oper->subFileList.size(), 1u);
      EXPECT_EQ(oper->subFileList[0].slot, 32);
      ASSERT_NE(oper->CachedVersion(32), nullptr);
      EXPECT_EQ(oper->CachedVersion(32)->version, (Version{1, 2, 3, 4}));
    }
    // Under table B the bank-0 OTA bank file takes slot 32 with the OTA header's keys and default,
    // so state kept for slot 32 belongs to it now.
    const FileTypeInfo* bankFile = oper->FindFileType("Bank0 OTA Bank File");
    ASSERT_NE(bankFile, nullptr);
    EXPECT_EQ(bankFile->slot, 32);
    EXPECT_EQ(bankFile->defaultAddress, "0x04012000");
    EXPECT_EQ(bankFile->addressKey, "BANK0_OTA_HDR_ADDR");
    EXPECT_EQ(bankFile->sizeKey, "BANK0_OTA_HDR_SIZE");
    EXPECT_EQ(oper->FindFileType("Bank1 OTA Bank File")->defaultAddress, "0x00000000");
    EXPECT_EQ(oper->FindFileType("Bank1 OTA Bank File")->slot, 160);
    // Table B has no APP image row.
    EXPECT_EQ(oper->FindFileType("Bank0 APP Image"), nullptr);
    // The CFU map is untouched, so slot 32 still carries the OTA header name.
    EXPECT_EQ(oper->GetCfuTypeName(32), "Bank0_OTA_Header_File");
    EXPECT_EQ(oper->GetCfuTypeNumber(32), 0);
    if (v == &kVb) {
      // User data default addresses differ between the tables: table B gives this one, table A
      // gives zero.
      EXPECT_EQ(oper->FindFileType("user data1")->defaultAddress, "0x040AB000");
      oper->SelectLayoutMap(false);
      const test::LayoutRowExpectation user1[] = {
          {"user data1", 127, "0x00000000", "USER_DATA1_ADDR", "USER_DATA1_SIZE", 0xF001}};
      test::ExpectLayoutRows(*oper, user1);
      // User data slots count down: user data1 is 127, user data3 is 125 and user data8 is 120.
      EXPECT_EQ(oper->FindFileType("user data8")->slot, 120);
      EXPECT_EQ(oper->binIdMap.at("user data8"), 0xF008u);
      // User data slots have no CFU names.
      EXPECT_EQ(oper->GetCfuTypeName(125), "");
    }
  }
}

// --- Checks -------------------------------------------------------------------

// What an image file holds; the defaults make a good Bank0 APP Image.
struct ImageFields {
  // Defaults to the APP image's Bin ID.
  std::optional<uint16_t> binId = 0x0300;
  std::optional<Version> version = Version{1, 2, 3, 4};
  // Raw dependency entries; left empty, no dependency record is written.
  std::vector<uint8_t> dependencies{};
  std::optional<uint8_t> icType = 0x0F;  // TLV_IC_TYPE value byte
  // False writes the code payload without its size record.
  bool sizeRecord = true;
  // Count of 0xEE bytes added after the payload, making the file longer than its records state.
  size_t trailing = 0;
};

// Records go in this order: Bin ID, the byte at 0x100, version, dependencies as record 32, then a
// 64-byte code payload and any trailing bytes.
test::ImageBuilder Build(const ImageFields& f) {
  test::ImageBuilder b;
  if (f.binId) b.BinId(*f.binId);
  if (f.icType) b.Byte(0x100, *f.icType);
  if (f.version) b.Version((*f.version)[0], (*f.version)[1], (*f.version)[2], (*f.version)[3]);
  if (!f.dependencies.empty()) b.Record(32, f.dependencies);
  b.CodePayload(64, 1, f.sizeRecord);
  b.Trailing(std::vector<uint8_t>(f.trailing, 0xEE));
  return b;
}

using Naming = test::ImageNaming;

// The naming decides how the file is named or replaced before the path is returned, giving an MD5
// name, a wrong or missing MD5, an empty path, a missing file or a folder.
std::string WriteImage(const test::TempDir& dir, const std::string& stem, const ImageFields& fields,
                       Naming naming = Naming::kMd5) {
  const std::vector<uint8_t> bytes = Build(fields).Bytes();
  return test::WriteNamedImage(dir, stem, bytes, naming);
}

// The operators a check case runs on.
enum Opers : unsigned { kTirn4 = 1, kVariantA = 2, kVariantB = 4, kAll = 7 };

// One check scenario: which operators run it, the image written, the result expected and whether a
// version record must remain.
struct CheckCase {
  const char* label;
  unsigned opers;
  ImageFields fields;
  int result;
  // Whether the slot still has a version record after the check.
  bool leavesRecord;
  std::string name = "Bank0 APP Image";
  Naming naming = Naming::kMd5;
  // Clears the row's MD5 check before the checked file is tried, after the seed record is made.
  bool md5Off = false;
};

// A single flag picks the operator: Tirn4, or a KPE variant with table B selected only for
// kVariantB.
std::unique_ptr<CHeaderFamilyPackOper> MakeFor(unsigned oper) {
  if (oper == kTirn4) return std::make_unique<CTirn4PackOper>();
  auto variant = std::make_unique<Tirn4PackOper_6012KPE>();
  variant->SelectLayoutMap(oper == kVariantB);
  return variant;
}

// Each case expects one result; the ordering shows in the IC type error being reported ahead of a
// wrong Bin ID, and in a missing size record or trailing bytes returning an error while the new
// version is still kept.
TEST(Tirn4Checks, CheckImageFileStepsRunInOrder) {
  const std::string sys = "System Config File";
  const CheckCase cases[] = {
      {"good file", kAll, {.binId = 0x100}, 0, true, sys},
      {"good APP image", kTirn4 | kVariantA, {}, 0, true},
      {"empty path drops the record", kAll, {.binId = 0x100}, 0, false, sys, Naming::kEmpty},
      {"a Tirn3Pro image", kAll, {.binId = 0x100, .icType = 0x0E}, kResultIcTypeError, false, sys},
      {"a Tirn3Plus image", kAll, {.binId = 0x100, .icType = 0x10}, kResultIcTypeError, false, sys},
      {"no TLV_IC_TYPE", kAll, {.binId = 0x100, .icType = std::nullopt}, kResultIcTypeError, false, sys},
      {"wrong chip before wrong Bin ID", kAll, {.binId = 0x300, .icType = 0x0E}, kResultIcTypeError, false, sys},
      {"MD5 in the name differs", kAll, {.binId = 0x100}, kResultMd5Error, false, sys, Naming::kWrongMd5},
      {"no MD5 in the name", kAll, {.binId = 0x100}, kResultNameFormatError, false, sys, Naming::kPlain},
      {"no size record: the version is kept", kAll, {.binId = 0x100, .sizeRecord = false}, kResultNoFileSize, true,
       sys},
      {"no Bin ID", kAll, {.binId = std::nullopt}, kResultNoBinId, false, sys},
      {"Bin ID of another type", kAll, {.binId = 0x300}, kResultBinIdError, false, sys},
      {"no version", kAll, {.binId = 0x100, .version = std::nullopt}, kResultNoVersion, false, sys},
      {"missing file under an MD5 name", kAll, {.binId = 0x100}, kResultCannotOpen, false, sys, Naming::kMissing},
      {"a folder cannot be read", kAll, {.binId = 0x100}, kResultFileMissing, false, sys, Naming::kFolder, true},
      {"trailing bytes: the version is kept", kAll, {.binId = 0x100, .trailing = 3}, kResultFileSizeError, true, sys},
      {"DSP data of another length", kTirn4 | kVariantA, {.binId = 0x410, .trailing = 3}, kResultFileSizeError, true,
       "Bank0 DSP Data"},
      {"no APP configuration data here", kTirn4 | kVariantA, {.binId = 0x400}, kResultImageTypeError, false,
       "Bank0 APP Config Data"},
      {"hidden types are checked", kTirn4 | kVariantA, {.binId = 0x204}, 0, true, "Bank1 BT System Patch Image"},
      {"the OTA bank file is table B's", kVariantA, {.binId = 0x800}, kResultImageTypeError, false,
       "Bank0 OTA Bank File"},
      {"the OTA bank file under table B", kVariantB, {.binId = 0x800}, 0, true, "Bank0 OTA Bank File"},
      {"the APP image is table A's", kVariantB, {}, kResultImageTypeError, false},
      {"boot patch of bank 1", kVariantA | kVariantB, {.binId = 0xB01}, 0, true, "Bank1 Boot Patch Image"},
  };
  // A case runs once per flagged operator, each with its own directory and fresh operator.
  for (const CheckCase& c : cases) {
    for (const unsigned oper : {kTirn4, kVariantA, kVariantB}) {
      if (!(c.opers & oper)) continue;
      SCOPED_TRACE(std::string(c.label) + (oper == kTirn4 ? " (Tirn4)" : oper == kVariantA ? " (A)" : " (B)"));
      test::TempDir dir;
      const auto op = MakeFor(oper);
      const FileTypeInfo* row = op->FindFileType(c.name);
      // -1 when the active table lacks the name, as for the APP config data or for an OTA bank
      // file under table A; then no record is seeded or checked.
      const int32_t slot = row ? row->slot : -1;
      // A record from an earlier good file of the slot, which the check replaces.
      if (row) {
        ImageFields old = c.fields;
        old.version = Version{9, 9, 9, 9};
        old.icType = 0x0F;
        // The seed must carry the row's own Bin ID to pass.
        old.binId = static_cast<uint16_t>(op->binIdMap.at(c.name));
        old.sizeRecord = true;
        old.trailing = 0;
        ASSERT_EQ(op->CheckImageFile(c.name, WriteImage(dir, "old", old)), 0);
        ASSERT_NE(op->CachedVersion(slot), nullptr);
        if (c.md5Off) op->fileTypeMap.at(c.name).checkMd5 = false;
      }
      // The checked file is written after the seed, under the case's naming.
      EXPECT_EQ(op->CheckImageFile(c.name, WriteImage(dir, "img", c.fields, c.naming)), c.result);
      if (slot >= 0) {
        const VersionRecord* record = op->CachedVersion(slot);
        EXPECT_EQ(record != nullptr, c.leavesRecord);
        if (record) {
          EXPECT_EQ(record->version, (Version{1, 2, 3, 4}));
        }
      }
    }
  }
}

TEST(Tirn4Checks, VersionTextReversesOnlyOtaHeaderFiles) {
  test::TempDir dir;
  const CTirn4PackOper tirn4;
  const auto variant = kKpe.make();
  const struct {
    uint16_t binId;
    const char* text;
  } cases[] = {{0x800, "4.3.2.1"},      {0x500, "1.32.16432.0"}, {0x410, "1.32.16432.0"},
               {0x602, "1.32.16432.0"}, {0x300, "1.32.16432.0"}, {0xB01, "1.32.16432.0"}};
  for (const auto& c : cases) {
    const std::string path = WriteImage(dir, "v" + std::to_string(c.binId), {.binId = c.binId});
    EXPECT_EQ(tirn4.GetImageVersionString(path), c.text) << std::hex << c.binId;
    EXPECT_EQ(variant->GetImageVersionString(path), c.text) << std::hex << c.binId;
  }
  // A missing version record or a missing file both give the empty text.
  EXPECT_EQ(tirn4.GetImageVersionString(WriteImage(dir, "nover", {.version = std::nullopt})), "");
  EXPECT_EQ(tirn4.GetImageVersionString((dir / "missing.bin").string()), "");
}

// A dependency is looked for among the rows of the dependent image's own bank in the active table,
// and the unmet slots are reported in the bitmap.
TEST(Tirn4Checks, DependenciesAreMetAmongTheActiveRowsOfTheBank) {
  test::TempDir dir;
  ImageBitmap unmet;
  {
    // Tirn4: bank 1 from slot 120, Tirn3Pro's rule.
    CTirn4PackOper oper;
    // Bank 0's APP image at version 9 does not meet a bank-1 dependency, so slot 169, bank 1's APP
    // image, is reported.
    ASSERT_EQ(oper.CheckImageFile("Bank0 APP Image", WriteImage(dir, "a0", {.version = Version{9, 0, 0, 0}})), 0);
    ASSERT_EQ(oper.CheckImageFile("Bank1 NS Patch Image",
                                  WriteImage(dir, "ns1", {.binId = 0x200, .dependencies = test::DependEntry(0x300, {1, 0, 0, 0})})),
              0);
    EXPECT_EQ(oper.CheckImageDependencies("Bank1 NS Patch Image", unmet), kResultDependVersionLow);
    EXPECT_EQ(test::SetSlots(unmet), std::vector<int>{169});
  }
  // The unmet bitmap carries over, yet the next result lacks 169, so each call rebuilds it.
  const auto vb = kVb.make();
  CTirn4VariantPackOper& oper = *vb;
  const auto check = [&](const std::string& name, const std::string& stem, const ImageFields& fields) {
    ASSERT_EQ(oper.CheckImageFile(name, WriteImage(dir, stem, fields)), 0) << name;
  };
  // A bank-1 boot patch dependency is measured against slot 130, never 2.
  check("Bank0 Boot Patch Image", "boot0", {.binId = 0xB01, .version = Version{5, 0, 0, 0}});
  std::vector<uint8_t> deps = test::DependEntry(0xB01, {1, 0, 0, 0});
  for (const auto& more : {test::DependEntry(0x700, {9, 9, 9, 9}), test::DependEntry(0xF003, {1, 0, 0, 0})}) {
    deps.insert(deps.end(), more.begin(), more.end());
  }
  check("Bank1 APP Image", "app1", {.dependencies = deps});
  EXPECT_EQ(oper.CheckImageDependencies("Bank1 APP Image", unmet), kResultDependVersionLow);
  // 0x700 (secure patch, no row) is ignored; the user data lie in bank 1.
  EXPECT_EQ(test::SetSlots(unmet), (std::vector<int>{125, 130}));
  check("Bank1 Boot Patch Image", "boot1", {.binId = 0xB01, .version = Version{1, 0, 0, 0}});
  check("user data3", "ud3", {.binId = 0xF003, .version = Version{2, 0, 0, 0}});
  EXPECT_EQ(oper.CheckImageDependencies("Bank1 APP Image", unmet), 0);
  // Checks do not change the active table: still VB's 48 rows of table A.
  EXPECT_EQ(oper.fileTypeMap.size(), 48u);
  EXPECT_EQ(oper.FindFileType("Bank0 Secure Patch Image"), nullptr);

  // Under table B the APP image is no row: its dependency check is -1, while
  // the record of slot 32 made under table A still serves slot 32.
  check("Bank0 OTA Header File", "hdr0", {.binId = 0x800, .version = Version{3, 0, 0, 0}});
  check("Bank0 APP Image", "app0", {.dependencies = test::DependEntry(0x800, {4, 0, 0, 0})});
  EXPECT_EQ(oper.CheckImageDependencies("Bank0 APP Image", unmet), kResultDependVersionLow);
  oper.SelectLayoutMap(true);
  // -1 comes because the dependent image's name has no row in the active table.
  EXPECT_EQ(oper.CheckImageDependencies("Bank0 APP Image", unmet), -1);
  check("Bank0 Secure APP Image", "sec0", {.binId = 0x301, .dependencies = test::DependEntry(0x800, {4, 0, 0, 0})});
  EXPECT_EQ(oper.CheckImageDependencies("Bank0 Secure APP Image", unmet), kResultDependVersionLow);
  EXPECT_EQ(test::SetSlots(unmet), std::vector<int>{32});  // "Bank0 OTA Bank File", slot 32's old record
  EXPECT_EQ(oper.CachedVersion(32)->version, (Version{3, 0, 0, 0}));
  // A dependency on 0x300 finds no active row under table B and is ignored.
  check("Bank0 Secure APP Data", "secd0", {.binId = 0x411, .dependencies = test::DependEntry(0x300, {9, 0, 0, 0})});
  EXPECT_EQ(oper.CheckImageDependencies("Bank0 Secure APP Data", unmet), 0);
  // 18 is table B's ten rows plus VB's eight user data rows.
  EXPECT_EQ(oper.fileTypeMap.size(), 18u);
}

// Runs each case on Tirn4 and on the variant under table A.
TEST(Tirn4Checks, LoadingAndSizesFollowTheBase) {
  test::TempDir dir;
  for (const unsigned which : {kTirn4, kVariantA}) {
    const auto oper = MakeFor(which);
    EXPECT_EQ(oper->LoadImageFile("Bank0 APP Image", (dir / "missing.bin").string()), kLoadCannotOpen);
    // Neither failed load adds to subFileList.
    EXPECT_EQ(oper->LoadImageFile("Bank0 APP Image", WriteImage(dir, "nosize", {.sizeRecord = false})),
              kLoadNoFileSize);
    EXPECT_TRUE(oper->subFileList.empty());
    EXPECT_EQ(oper->AddImageSize("Bank0 APP Image", (dir / "missing.bin").string()), kResultCannotOpen);
    EXPECT_EQ(oper->AddImageSize("Bank0 APP Image", WriteImage(dir, "nosize2", {.sizeRecord = false})),
              kResultNoFileSize);
    EXPECT_EQ(oper->AddImageSize("Bank0 APP Image", WriteImage(dir, "good", {})), 0);
    // Slot 41's size is the 512-byte header plus the 64-byte payload.
    EXPECT_EQ(oper->images[41].size, 512u + 64u);
    uint32_t address = 0;
    // A missing file also resets the output address to kUnsetAddress.
    EXPECT_EQ(oper->GetImageFlashAddress((dir / "missing.bin").string(), address), kResultFileMissing);
    EXPECT_EQ(address, kUnsetAddress);
  }
}

}  // namespace
}  // namespace tessaly
