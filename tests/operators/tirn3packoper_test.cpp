/*
 * Exercises the three Tirn3-generation operators, CTirn3PackOper, CTirn3PlusPackOper and
 * CTirn3ProPackOper, in one style. Construction tests compare each layout's rows, slots, Bin IDs
 * and CFU tables. File tests write an image described by ImageFields and check return codes,
 * cached version records and unmet-slot bitmaps. The Gen table carries what differs between the
 * generations' images: a chip byte at the start of the payload for Tirn3, and a TLV_IC_TYPE record
 * for the other two. Build fills whichever applies unless a case overrides it. CheckImageFile
 * fills the per-slot records that CheckImageDependencies reads, so targets are checked before
 * their dependants.
 */
#include "operators/tirn3packoper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "operators/checkresults.h"
#include "operators/tirn3pluspackoper.h"
#include "operators/tirn3propackoper.h"
#include "platform/md5.h"
#include "tests/support/imagebuilder.h"
#include "tests/support/layoutrows.h"
#include "tests/support/slotbits.h"
#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using Version = std::array<uint8_t, 4>;

// Both probes ignore the name they are given; the construction tests run with each to show the
// layout does not change with the marker.
const MarkerProbe kMarkerAbsent = [](std::string_view) { return false; };
const MarkerProbe kMarkerPresent = [](std::string_view) { return true; };

// Collects the slot of every layout row; duplicates merge, so the set shows only which slots are
// used.
std::set<int32_t> SlotsOf(const CBasePackOper& oper) {
  std::set<int32_t> slots;
  for (const auto& [name, row] : oper.fileTypeMap) slots.insert(row.slot);
  return slots;
}

TEST(Tirn3PackOper, ConstructionGivesTheTirn3LayoutWhateverTheMarker) {
  for (const MarkerProbe& probe : {kMarkerAbsent, kMarkerPresent}) {
    CTirn3PackOper oper(probe);
    EXPECT_EQ(oper.GetMaxImageCount(), 32);
    EXPECT_EQ(oper.flashBase, 0x00800000u);
    EXPECT_EQ(oper.headerSize, 512u);
    // 26 rows but 27 Bin IDs: "Bank1 SOCV Config File" has a Bin ID and no row, as checked further
    // down.
    EXPECT_EQ(oper.fileTypeMap.size(), 26u);
    EXPECT_EQ(oper.binIdMap.size(), 27u);
    EXPECT_TRUE(oper.subFileList.empty());
    EXPECT_TRUE(oper.cfuTypeMap.empty());

    // Every row starts with both checks on, and exactly the two config files named here are
    // hidden.
    for (const auto& [name, row] : oper.fileTypeMap) {
      EXPECT_TRUE(row.checkMd5 && row.checkVersion) << name;
      const bool hidden = name == "SOCV Config File" || name == "Bank1 System Config File";
      EXPECT_EQ(row.hidden, hidden ? HiddenFlag::kHidden : HiddenFlag::kListed) << name;
      EXPECT_TRUE(oper.binIdMap.count(name)) << name;
    }
    const std::set<int32_t> slots = SlotsOf(oper);
    // Slots 13 to 15 and 29 to 31 carry no row in this layout.
    for (const int32_t empty : {13, 14, 15, 29, 30, 31}) EXPECT_FALSE(slots.count(empty)) << empty;

    const test::LayoutRowExpectation rows[] = {
        {"Bank0 APP Image", 5, "0x00832000", "BANK0_APP_ADDR", nullptr, 0x0300},
        {"Bank0 APP Data1 File", 6, "0x00857000", "BANK0_APP_DATA1_ADDR", nullptr, 0x0901},
        {"Bank0 Upperstack Image", 12, "0x0080E000", "BANK0_UPPERSTACK_ADDR", nullptr, 0x0A00},
        {"MP RF Test Image", 16, "0x0085B000", "OTA_TMP_ADDR", nullptr, 0x0201},
        {"Bank1 System Config File", 17, "", "", nullptr, 0x0100},
        {"Bank1 Upperstack Image", 28, "0x00000000", "BANK1_UPPERSTACK_ADDR", nullptr, 0x0A00},
        {"Bank0 Secure Boot Loader Image", 3, "0x0080D000", "BANK0_FSBL_ADDR", nullptr, 0x0700},
        {"Bank1 APP Data6 File", 27, "0x00000000", "BANK1_APP_DATA6_ADDR", nullptr, 0x0906},
    };
    test::ExpectLayoutRows(oper, rows);
    EXPECT_EQ(oper.FindFileType("Bank1 Upperstack Image")->sizeKey, "BANK1_UPPERSTACK_SIZE");

    EXPECT_EQ(oper.binIdMap.at("Bank1 SOCV Config File"), 0x0101u);
    EXPECT_EQ(oper.FindFileType("Bank1 SOCV Config File"), nullptr);
    // This layout has an empty CFU table, so every slot looks up an empty name and -1.
    for (const int32_t slot : {0, 5, 16, 21, 31}) {
      EXPECT_EQ(oper.GetCfuTypeName(slot), "");
      EXPECT_EQ(oper.GetCfuTypeNumber(slot), -1);
    }
  }
}

// The three operators of generation Tirn3 and how each marks its chip.
struct Gen {
  const char* name;
  // Builds a fresh operator behind the common CHeaderFamilyPackOper interface, so one table drives
  // all three generations.
  std::unique_ptr<CHeaderFamilyPackOper> (*make)();
  int chipByte;  // the first payload byte of a good image
  int icRecord;  // the value of its TLV_IC_TYPE record, or kAbsent
};

// Sentinels for ImageFields and Gen. kAbsent leaves the TLV_IC_TYPE record out, and kGenDefault
// takes the value from the Gen. Both are negative, so neither collides with a byte value.
constexpr int kAbsent = -1;
constexpr int kGenDefault = -2;  // the generation's own value

// Tirn3 marks its chip by payload byte 12 and writes no IC record. Tirn3Plus and Tirn3Pro write
// payload byte 0 and are marked by IC records 0x10 and 0x0E.
const Gen kTirn3{"Tirn3", []() -> std::unique_ptr<CHeaderFamilyPackOper> { return std::make_unique<CTirn3PackOper>(); },
                 12, kAbsent};
const Gen kPlus{"Tirn3Plus",
                []() -> std::unique_ptr<CHeaderFamilyPackOper> { return std::make_unique<CTirn3PlusPackOper>(); }, 0,
                0x10};
const Gen kPro{"Tirn3Pro",
               []() -> std::unique_ptr<CHeaderFamilyPackOper> { return std::make_unique<CTirn3ProPackOper>(); }, 0,
               0x0E};

// What an image file holds; the defaults make a good Bank0 APP Image of
// the generation it is written for.
struct ImageFields {
  std::optional<uint16_t> binId = 0x0300;
  std::optional<Version> version = Version{1, 2, 3, 4};
  std::vector<uint8_t> dependencies{};  // TLV_DEPEND_LIST value, absent when empty
  std::optional<uint8_t> versionFormat{};
  bool sizeRecord = true;
  int icRecord = kGenDefault;  // TLV_IC_TYPE value byte
  int chipByte = kGenDefault;  // first byte behind the header
  size_t payload = 64;         // 0: the file ends with the header
  size_t trailing = 0;
  size_t cut = 0;              // bytes missing at the end of the payload
};

// Resolves kGenDefault against the generation before writing. The IC byte under code 0x100 is
// written only when the resolved value is not kAbsent, and the chip byte lands only when the
// payload has at least one byte.
test::ImageBuilder Build(const ImageFields& fields, const Gen& gen = kTirn3) {
  test::ImageBuilder b;
  if (fields.binId) b.BinId(*fields.binId);
  const int icRecord = fields.icRecord == kGenDefault ? gen.icRecord : fields.icRecord;
  if (icRecord != kAbsent) b.Byte(0x100, static_cast<uint8_t>(icRecord));
  if (fields.version) b.Version((*fields.version)[0], (*fields.version)[1], (*fields.version)[2], (*fields.version)[3]);
  if (fields.versionFormat) b.Byte(34, *fields.versionFormat);
  if (!fields.dependencies.empty()) b.Record(32, fields.dependencies);
  std::vector<uint8_t> payload = test::CodeLikeBytes(fields.payload);
  if (!payload.empty()) payload[0] = static_cast<uint8_t>(fields.chipByte == kGenDefault ? gen.chipByte : fields.chipByte);
  b.Payload(payload, fields.sizeRecord);
  b.Trailing(std::vector<uint8_t>(fields.trailing, 0xEE));
  return b;
}

using Naming = test::ImageNaming;

// Builds the bytes and drops cut bytes from the end, never more than the file holds, so an
// oversized cut leaves an empty file. The naming is left to test::WriteNamedImage.
std::string WriteImage(const test::TempDir& dir, const std::string& stem, const ImageFields& fields,
                       Naming naming = Naming::kMd5, const Gen& gen = kTirn3) {
  std::vector<uint8_t> bytes = Build(fields, gen).Bytes();
  bytes.resize(bytes.size() - std::min(fields.cut, bytes.size()));
  return test::WriteNamedImage(dir, stem, bytes, naming);
}

// Same meaning as the Tirn2 table's rows, without versionOff and with the generation each case
// runs against.
struct CheckCase {
  const char* label;
  const Gen* gen;
  ImageFields fields;
  int result;
  bool leavesRecord;
  Naming naming = Naming::kMd5;
  std::string name = "Bank0 APP Image";
  bool md5Off = false;
};

TEST(Tirn3PackOper, CheckImageFileStepsRunInOrder) {
  // Unlike Tirn2, a missing file with the MD5 check off gives kResultCannotOpen here, and
  // kResultFileMissing comes from a folder. For Tirn3Plus and Tirn3Pro the IC record alone decides
  // the chip. On Tirn3Pro, DSP data (0x0410) accepts trailing bytes and a short payload, while the
  // DSP patch does not.
  const CheckCase cases[] = {
      {"good file", &kTirn3, {}, 0, true},
      {"name outside the layout", &kTirn3, {}, kResultImageTypeError, true, Naming::kMd5, "Bank1 SOCV Config File"},
      {"empty path drops the record", &kTirn3, {}, 0, false, Naming::kEmpty},
      {"no MD5 in the name", &kTirn3, {}, kResultNameFormatError, false, Naming::kPlain},
      {"MD5 in the name differs", &kTirn3, {}, kResultMd5Error, false, Naming::kWrongMd5},
      {"missing file under an MD5 name", &kTirn3, {}, kResultCannotOpen, false, Naming::kMissing},
      {"missing file without MD5 check", &kTirn3, {}, kResultCannotOpen, false, Naming::kMissing, "Bank0 APP Image",
       true},
      {"a folder cannot be read", &kTirn3, {}, kResultFileMissing, false, Naming::kFolder, "Bank0 APP Image", true},
      {"512-byte file: no chip byte", &kTirn3, {.payload = 0}, kResultIcTypeError, false},
      {"Tirn2 chip byte", &kTirn3, {.chipByte = 5}, kResultIcTypeError, false},
      {"a Tirn3Plus image", &kTirn3, {.icRecord = 0x10, .chipByte = 0x10}, kResultIcTypeError, false},
      {"wrong chip byte before wrong Bin ID", &kTirn3, {.binId = 0x0800, .chipByte = 9}, kResultIcTypeError, false},
      {"no Bin ID", &kTirn3, {.binId = std::nullopt}, kResultNoBinId, false},
      {"Bin ID of another type", &kTirn3, {.binId = 0x0A00}, kResultBinIdError, false},
      {"no version", &kTirn3, {.version = std::nullopt}, kResultNoVersion, false},
      {"no size record: the version is kept", &kTirn3, {.sizeRecord = false}, kResultNoFileSize, true},
      {"trailing bytes: the version is kept", &kTirn3, {.trailing = 3}, kResultFileSizeError, true},

      {"good file", &kPlus, {}, 0, true},
      {"no TLV_IC_TYPE, whatever the payload holds", &kPlus, {.icRecord = kAbsent, .chipByte = 0x10},
       kResultIcTypeError, false},
      {"TLV_IC_TYPE 0x10 whatever byte 512 holds", &kPlus, {.chipByte = 0xAA}, 0, true},
      {"512-byte file with TLV 4 = 0", &kPlus, {.payload = 0}, 0, true},
      {"a Tirn3 image", &kPlus, {.icRecord = kAbsent, .chipByte = 12}, kResultIcTypeError, false},
      {"a Tirn3Pro image", &kPlus, {.icRecord = 0x0E}, kResultIcTypeError, false},
      {"wrong chip before wrong Bin ID", &kPlus, {.binId = 0x0800, .icRecord = 0x0F}, kResultIcTypeError, false},
      {"missing file under an MD5 name", &kPlus, {}, kResultCannotOpen, false, Naming::kMissing},
      {"MP RF test image of Bin ID 0x201", &kPlus, {.binId = 0x0201}, 0, true, Naming::kMd5, "MP RF Test Image"},
      {"MP RF test image of another Bin ID", &kPlus, {.binId = 0x0200}, kResultBinIdError, false, Naming::kMd5,
       "MP RF Test Image"},
      {"bank-0 BT stack patch of Bin ID 0x203", &kPlus, {.binId = 0x0203}, 0, true, Naming::kMd5,
       "Bank0 BT Stack Patch Image"},
      {"bank-1 BT stack patch of Bin ID 0x203", &kPlus, {.binId = 0x0203}, 0, true, Naming::kMd5,
       "Bank1 BT Stack Patch Image"},
      {"BT stack patch of another Bin ID", &kPlus, {.binId = 0x0201}, kResultBinIdError, false, Naming::kMd5,
       "Bank1 BT Stack Patch Image"},
      {"trailing bytes", &kPlus, {.trailing = 3}, kResultFileSizeError, true},

      {"good file", &kPro, {}, 0, true},
      {"a Tirn3Plus image", &kPro, {.icRecord = 0x10}, kResultIcTypeError, false},
      {"a Tirn4 image", &kPro, {.icRecord = 0x0F}, kResultIcTypeError, false},
      {"no TLV_IC_TYPE, whatever the payload holds", &kPro, {.icRecord = kAbsent, .chipByte = 0x0E},
       kResultIcTypeError, false},
      {"wrong chip before wrong Bin ID", &kPro, {.binId = 0x0800, .icRecord = 0x10}, kResultIcTypeError, false},
      {"missing file under an MD5 name", &kPro, {}, kResultCannotOpen, false, Naming::kMissing},
      {"empty path drops the record", &kPro, {}, 0, false, Naming::kEmpty},
      {"APP with trailing bytes", &kPro, {.trailing = 3}, kResultFileSizeError, true},
      {"bank-0 DSP data with trailing bytes", &kPro, {.binId = 0x0410, .trailing = 3}, 0, true, Naming::kMd5,
       "Bank0 DSP Data"},
      {"bank-1 DSP data with trailing bytes", &kPro, {.binId = 0x0410, .trailing = 3}, 0, true, Naming::kMd5,
       "Bank1 DSP Data"},
      {"bank-1 DSP data shorter than its size record", &kPro, {.binId = 0x0410, .cut = 10}, 0, true, Naming::kMd5,
       "Bank1 DSP Data"},
      {"DSP patch with trailing bytes", &kPro, {.binId = 0x0500, .trailing = 3}, kResultFileSizeError, true,
       Naming::kMd5, "Bank0 DSP Patch Image"},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(std::string(c.gen->name) + ": " + c.label);
    test::TempDir dir;
    const auto oper = c.gen->make();
    // The earlier good record lands in the generation's own APP slot, which is 5 on Tirn3 and 41
    // on Tirn3Pro.
    const int32_t appSlot = oper->FindFileType("Bank0 APP Image")->slot;
    const FileTypeInfo* row = oper->FindFileType(c.name);
    // A name outside the layout has no row, so the record inspected afterwards is the APP slot's,
    // which the refused check leaves holding 9.9.9.9.
    const int32_t slot = row ? row->slot : appSlot;
    // A record from an earlier good file, which every check of the slot replaces.
    const std::string old = WriteImage(dir, "old", {.version = Version{9, 9, 9, 9}}, Naming::kMd5, *c.gen);
    ASSERT_EQ(oper->CheckImageFile("Bank0 APP Image", old), 0);
    ASSERT_NE(oper->CachedVersion(appSlot), nullptr);
    // at() needs the name to be a row; the only md5Off case here uses Bank0 APP Image.
    if (c.md5Off) oper->fileTypeMap.at(c.name).checkMd5 = false;

    const std::string path = WriteImage(dir, "app", c.fields, c.naming, *c.gen);
    EXPECT_EQ(oper->CheckImageFile(c.name, path), c.result);
    const VersionRecord* record = oper->CachedVersion(slot);
    EXPECT_EQ(record != nullptr, c.leavesRecord);
    if (record && c.result != kResultImageTypeError) {
      EXPECT_EQ(record->version, (Version{1, 2, 3, 4}));
    }
  }
}

TEST(Tirn3PackOper, VersionRecordKeepsEveryWholeDependencyEntry) {
  test::TempDir dir;
  CTirn3PackOper oper;
  // 42 entries (252 bytes) and a partial one: more than a one-byte record
  // length could count.
  std::vector<uint8_t> list;
  for (int i = 0; i < 42; ++i) {
    const auto e = test::DependEntry(static_cast<uint16_t>(0x0901 + i % 6), Version{0, 0, 0, static_cast<uint8_t>(i)});
    list.insert(list.end(), e.begin(), e.end());
  }
  // Two bytes after the 42 whole entries make no entry and are dropped.
  list.insert(list.end(), {0x00, 0x03});
  ASSERT_EQ(oper.CheckImageFile("Bank0 APP Image", WriteImage(dir, "app", {.dependencies = list})), 0);
  const VersionRecord* record = oper.CachedVersion(5);
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->dependencies.size(), 42u);
  // Entry 41: Bin ID 0x0901 + 41 % 6 = 0x0906, version 0.0.0.41.
  EXPECT_EQ(record->dependencies[41].binId, 0x0906);
  EXPECT_EQ(record->dependencies[41].minVersion, (Version{0, 0, 0, 41}));
}

TEST(Tirn3PackOper, DependenciesAreMetWithinTheBank) {
  test::TempDir dir;
  CTirn3PackOper oper;
  ImageBitmap unmet;
  const auto check = [&](const std::string& name, const std::string& stem, const ImageFields& fields) {
    ASSERT_EQ(oper.CheckImageFile(name, WriteImage(dir, stem, fields)), 0) << name;
  };
  const auto unmetSlots = [&] {
    std::vector<int> out;
    for (int s = 0; s < 32; ++s) {
      if (unmet.Test(s)) out.push_back(s);
    }
    return out;
  };

  // Bank1 APP depends on the upperstack (0x0A00): bank 1's (slot 28), never
  // bank 0's (slot 12).
  check("Bank0 Upperstack Image", "up0", {.binId = 0x0A00, .version = Version{5, 0, 0, 0}});
  check("Bank1 APP Image", "app1", {.dependencies = test::DependEntry(0x0A00, Version{1, 0, 0, 0})});
  EXPECT_EQ(oper.CheckImageDependencies("Bank1 APP Image", unmet), kResultDependVersionLow);
  EXPECT_EQ(unmetSlots(), std::vector<int>{28});

  // Equal versions are met; 00 FF FF FF is below 01 00 00 00 (the first
  // byte decides).
  check("Bank1 Upperstack Image", "up1", {.binId = 0x0A00, .version = Version{1, 0, 0, 0}});
  EXPECT_EQ(oper.CheckImageDependencies("Bank1 APP Image", unmet), 0);
  auto deps = test::DependEntry(0x0A00, Version{0, 0xFF, 0xFF, 0xFF});
  check("Bank1 APP Image", "app1b", {.dependencies = deps});
  EXPECT_EQ(oper.CheckImageDependencies("Bank1 APP Image", unmet), 0);

  // "Bank1 SOCV Config File" (0x0101) has a Bin ID but no row: a bank-1
  // image that depends on it finds nothing and the entry is skipped, and
  // the layout gains no row.
  check("Bank1 APP Image", "app1c", {.dependencies = test::DependEntry(0x0101, Version{9, 9, 9, 9})});
  EXPECT_EQ(oper.CheckImageDependencies("Bank1 APP Image", unmet), 0);
  EXPECT_EQ(oper.fileTypeMap.size(), 26u);
  // From bank 0 the same Bin ID is the SOCV config file of slot 0, which has
  // no record.
  check("Bank0 APP Image", "app0", {.dependencies = test::DependEntry(0x0101, Version{0, 0, 0, 0})});
  EXPECT_EQ(oper.CheckImageDependencies("Bank0 APP Image", unmet), kResultDependVersionLow);
  EXPECT_EQ(unmetSlots(), std::vector<int>{0});
}

// Each case stores 12 34 56 78. The bit-field text matches the little-endian word 0x78563412 split
// from the low end into 4, 8, 15 and 5 bits: 2, 0x41 = 65, 0x563 = 1379 and 15. The other texts
// print the bytes reversed or as stored.
TEST(Tirn3PackOper, VersionTextFollowsKindAndFormat) {
  test::TempDir dir;
  CTirn3PackOper oper;
  const struct {
    uint16_t binId;
    std::optional<uint8_t> format;
    const char* text;
  } cases[] = {
      {0x0300, std::nullopt, "2.65.1379.15"},  // application: bit fields
      {0x0200, std::nullopt, "2.65.1379.15"},  // patch
      {0x0700, std::nullopt, "2.65.1379.15"},  // secure boot loader
      {0x0800, std::nullopt, "120.86.52.18"},  // OTA header: reversed bytes
      {0x0A00, std::nullopt, "18.52.86.120"},  // other, no TLV 34: format 1, bytes as stored
      {0x0A00, std::uint8_t{1}, "18.52.86.120"},
      {0x0901, std::uint8_t{2}, "2.65.1379.15"},  // other format: bit fields
      {0x0800, std::uint8_t{2}, "120.86.52.18"},
  };
  for (const auto& c : cases) {
    // The format joins the stem so that cases sharing a Bin ID get different stems.
    const std::string path = WriteImage(
        dir, "v" + std::to_string(c.binId) + "_" + std::to_string(c.format.value_or(0)),
        {.binId = c.binId, .version = Version{0x12, 0x34, 0x56, 0x78}, .versionFormat = c.format});
    EXPECT_EQ(oper.GetImageVersionString(path), c.text) << std::hex << c.binId;
  }
  // Empty text for an image without a version record and for a path that does not exist.
  EXPECT_EQ(oper.GetImageVersionString(WriteImage(dir, "nover", {.version = std::nullopt})), "");
  EXPECT_EQ(oper.GetImageVersionString((dir / "missing.bin").string()), "");
}

TEST(Tirn3PackOper, LoadingKeepsTrailingBlocksAndRefusesShortFiles) {
  test::TempDir dir;
  CTirn3PackOper oper;
  EXPECT_EQ(oper.LoadImageFile("Bank0 APP Image", (dir / "missing.bin").string()), kResultFileMissing);
  // Without a size record the load fails with kLoadNoFileSize, its own code rather than the
  // check's kResultNoFileSize.
  EXPECT_EQ(oper.LoadImageFile("Bank0 APP Image", WriteImage(dir, "nosize", {.sizeRecord = false})), kLoadNoFileSize);
  // Shorter than 512 + TLV 4, or a trailing block the tail cannot count.
  auto cut = Build({}).Bytes();
  cut.pop_back();
  EXPECT_EQ(oper.LoadImageFile("Bank0 APP Image", dir.Write("cut.bin", cut).string()), kLoadTooShort);
  // 65536 trailing bytes are one more than the load accepts; 65535 is accepted below.
  EXPECT_EQ(oper.LoadImageFile("Bank0 APP Image", WriteImage(dir, "long", {.trailing = 65536})), kLoadExtraTooLong);
  // None of the refused loads added an entry.
  EXPECT_TRUE(oper.subFileList.empty());

  EXPECT_EQ(oper.LoadImageFile("Bank0 APP Image", WriteImage(dir, "app", {.trailing = 3})), 0);
  EXPECT_EQ(oper.LoadImageFile("Bank0 APP Image", WriteImage(dir, "max", {.trailing = 65535})), 0);
  ASSERT_EQ(oper.subFileList.size(), 2u);
  EXPECT_EQ(oper.subFileList[0].slot, 5);
  // The entry keeps the trailing bytes themselves, not only their count.
  EXPECT_EQ(oper.subFileList[0].extra, std::vector<uint8_t>(3, 0xEE));
  EXPECT_EQ(oper.subFileList[1].extraLen(), 65535u);

  uint32_t address = 0;
  // A missing file gives kResultFileMissing and kUnsetAddress here as on Tirn2.
  EXPECT_EQ(oper.GetImageFlashAddress((dir / "missing.bin").string(), address), kResultFileMissing);
  EXPECT_EQ(address, kUnsetAddress);
  oper.ResetImages();
  EXPECT_TRUE(oper.subFileList.empty());
}

TEST(Tirn3PlusPackOper, ConstructionGivesOneLayoutForBothChipCodes) {
  for (const MarkerProbe& probe : {kMarkerAbsent, kMarkerPresent}) {
    CTirn3PlusPackOper oper(probe);
    EXPECT_EQ(oper.GetMaxImageCount(), 32);
    EXPECT_EQ(oper.flashBase, 0x00800000u);
    EXPECT_EQ(oper.headerSize, 512u);
    // 28 rows and 29 Bin IDs: again the bank-1 SOCV config file has only a Bin ID.
    EXPECT_EQ(oper.fileTypeMap.size(), 28u);
    EXPECT_EQ(oper.binIdMap.size(), 29u);
    // 24 slots carry a CFU name and number.
    EXPECT_EQ(oper.cfuTypeMap.size(), 24u);
    EXPECT_TRUE(oper.subFileList.empty());
    const std::set<int32_t> slots = SlotsOf(oper);
    // Only slots 14, 15, 30 and 31 are unused, since slots 13 and 29 hold the two BT stack
    // patches.
    for (const int32_t empty : {14, 15, 30, 31}) EXPECT_FALSE(slots.count(empty)) << empty;
    for (const auto& [name, row] : oper.fileTypeMap) {
      const bool hidden = name == "SOCV Config File" || name == "Bank1 System Config File";
      EXPECT_EQ(row.hidden, hidden ? HiddenFlag::kHidden : HiddenFlag::kListed) << name;
      EXPECT_TRUE(oper.binIdMap.count(name)) << name;
    }
    const test::LayoutRowExpectation rows[] = {
        {"Bank0 APP Image", 5, "0x00834000", "BANK0_APP_ADDR", nullptr, 0x0300},
        {"Bank0 APP Data1 File", 6, "0x00858000", "BANK0_APP_DATA1_ADDR", nullptr, 0x0901},
        {"Bank0 Upperstack Image", 12, "0x00810000", "BANK0_UPPERSTACK_ADDR", nullptr, 0x0A00},
        {"Bank0 BT Stack Patch Image", 13, "0x0080A000", "BANK0_BT_STACK_PATCH_ADDR", nullptr, 0x0203},
        {"MP RF Test Image", 16, "0x0085B000", "OTA_TMP_ADDR", nullptr, 0x0201},
        {"Bank1 Upperstack Image", 28, "0x00000000", "BANK1_UPPERSTACK_ADDR", nullptr, 0x0A00},
        {"Bank1 BT Stack Patch Image", 29, "0x00000000", "BANK1_BT_STACK_PATCH_ADDR", nullptr, 0x0203},
        {"Bank0 ROM Patch Image", 4, "0x00803000", "BANK0_ROM_PATCH_ADDR", nullptr, 0x0200},
    };
    test::ExpectLayoutRows(oper, rows);
    EXPECT_EQ(oper.FindFileType("Bank1 BT Stack Patch Image")->sizeKey, "BANK1_BT_STACK_PATCH_SIZE");
    EXPECT_EQ(oper.binIdMap.at("Bank1 SOCV Config File"), 0x0101u);
    EXPECT_EQ(oper.FindFileType("Bank1 SOCV Config File"), nullptr);

    // CFU names and numbers are looked up by slot. Bank-0 APP slot 5 and bank-1 APP slot 21 share
    // "Bank0_App" with number 1. Slots without an entry, such as 16, 0, 1 and 17, give an empty
    // name and -1.
    const struct {
      int32_t slot;
      const char* name;
      int number;
    } cfu[] = {{5, "Bank0_App", 1},  {21, "Bank0_App", 1},  {29, "Bank0_Lower_Stack_Patch", 4},
               {28, "Bank0_Upper_Stack_Patch", 2}, {18, "Bank0_OTA_Header_File", 0}, {27, "Bank0_App_Data6", 11},
               {16, "", -1}, {0, "", -1}, {1, "", -1}, {17, "", -1}};
    for (const auto& c : cfu) {
      EXPECT_EQ(oper.GetCfuTypeName(c.slot), c.name) << c.slot;
      EXPECT_EQ(oper.GetCfuTypeNumber(c.slot), c.number) << c.slot;
    }
  }
}

TEST(Tirn3ProPackOper, ConstructionGivesTwoBanksOfTwentyKinds) {
  CTirn3ProPackOper oper;
  // Tirn3Pro spreads its slots over 256 and starts its flash at 0x04000000.
  EXPECT_EQ(oper.GetMaxImageCount(), 256);
  EXPECT_EQ(oper.flashBase, 0x04000000u);
  EXPECT_EQ(oper.headerSize, 512u);
  EXPECT_EQ(oper.fileTypeMap.size(), 43u);
  EXPECT_TRUE(oper.cfuTypeMap.empty());
  // Exactly the layout's names carry Bin IDs.
  ASSERT_EQ(oper.binIdMap.size(), 43u);
  for (const auto& [name, row] : oper.fileTypeMap) {
    EXPECT_TRUE(oper.binIdMap.count(name)) << name;
    EXPECT_TRUE(row.checkMd5 && row.checkVersion) << name;
    EXPECT_EQ(row.hidden, HiddenFlag::kListed) << name;
  }
  const std::set<int32_t> slots = SlotsOf(oper);
  // Slots 1, 2 and 16 stand alone, and each bank has 20 kinds: bank 0 at 32 to 51 and bank 1 at
  // 160 to 179. A bank-1 slot is thus its bank-0 twin plus 128, as with APP at 41 and 169.
  std::set<int32_t> expected = {1, 2, 16};
  for (int32_t k = 0; k < 20; ++k) {
    expected.insert(32 + k);
    expected.insert(160 + k);
  }
  EXPECT_EQ(slots, expected);

  // Bank-1 rows show address 0x00000000, as in the other layouts.
  const test::LayoutRowExpectation rows[] = {
      {"Bank1 APP Config Data", 170, "0x00000000", "BANK1_APP_CONFIG_DATA_ADDR", "BANK1_APP_CONFIG_DATA_SIZE", 0x0400},
      {"Bank1 BT System Patch Image", 165, "0x00000000", "BANK1_BT_SYS_PATCH_ADDR", "BANK1_BT_SYS_PATCH_SIZE",
       0x0204},
      {"Bank0 APP Image", 41, "0x04083000", "BANK0_APP_ADDR", "BANK0_APP_SIZE", 0x0300},
      {"Bank0 OTA Header File", 32, "0x04005000", "BANK0_OTA_HDR_ADDR", "BANK0_OTA_HDR_SIZE", 0x0800},
      {"Bank0 APP Data 6", 51, "0x0417C000", "BANK0_APP_DATA6_ADDR", "BANK0_APP_DATA6_SIZE", 0x0906},
      {"Bank1 DSP Data", 173, "0x00000000", "BANK1_DSP_DATA_ADDR", "BANK1_DSP_DATA_SIZE", 0x0410},
      {"Boot Patch", 2, "0x04003000", "BOOT_PATCH_ADDR", "BOOT_PATCH_SIZE", 0x0B01},
      {"System Config File", 1, "0x04001000", "OEM_CFG_ADDR", "OEM_CFG_SIZE", 0x0100},
      {"MP RF Test Image", 16, "0x0417C000", "OTA_TMP_ADDR", "OTA_TMP_SIZE", 0x0201},
  };
  test::ExpectLayoutRows(oper, rows);
  // Tirn3Pro has an empty CFU table, so lookups give an empty name and -1.
  EXPECT_EQ(oper.GetCfuTypeName(41), "");
  EXPECT_EQ(oper.GetCfuTypeNumber(41), -1);
}

// All cases store 01 02 03 04, and the format record does not change the text. OTA header, DSP and
// configuration Bin IDs print the bytes reversed. The others print the bit fields of the
// little-endian word 0x04030201, split from the low end into 4, 8, 15 and 5 bits: 1, 0x20 = 32,
// 0x4030 = 16432 and 0.
TEST(Tirn3ProPackOper, VersionTextIgnoresTheFormatRecord) {
  test::TempDir dir;
  CTirn3ProPackOper oper;
  const struct {
    uint16_t binId;
    std::optional<uint8_t> format;
    const char* text;
  } cases[] = {
      {0x0410, std::nullopt, "4.3.2.1"},        // DSP data: reversed bytes
      {0x0800, std::nullopt, "4.3.2.1"},        // OTA header
      {0x0400, std::uint8_t{2}, "4.3.2.1"},     // application configuration data
      {0x0500, std::nullopt, "4.3.2.1"},        // DSP patch
      {0x0602, std::nullopt, "4.3.2.1"},        // DSP application
      {0x0300, std::nullopt, "1.32.16432.0"},   // application: bit fields
      {0x0901, std::uint8_t{1}, "1.32.16432.0"},  // data: bit fields in format 1 too
      {0x0B01, std::nullopt, "1.32.16432.0"},
  };
  for (const auto& c : cases) {
    const std::string path = WriteImage(dir, "v" + std::to_string(c.binId),
                                        {.binId = c.binId, .version = Version{1, 2, 3, 4}, .versionFormat = c.format},
                                        Naming::kMd5, kPro);
    EXPECT_EQ(oper.GetImageVersionString(path), c.text) << std::hex << c.binId;
  }
  // A missing version or Bin ID record, or a missing file, gives empty text.
  EXPECT_EQ(oper.GetImageVersionString(WriteImage(dir, "nover", {.version = std::nullopt}, Naming::kMd5, kPro)), "");
  EXPECT_EQ(oper.GetImageVersionString(WriteImage(dir, "nobin", {.binId = std::nullopt}, Naming::kMd5, kPro)), "");
  EXPECT_EQ(oper.GetImageVersionString((dir / "missing.bin").string()), "");
}

TEST(Tirn3ProPackOper, DependenciesAreMeasuredInTheSameBank) {
  test::TempDir dir;
  CTirn3ProPackOper oper;
  ImageBitmap unmet;
  const auto check = [&](const std::string& name, const std::string& stem, const ImageFields& fields) {
    ASSERT_EQ(oper.CheckImageFile(name, WriteImage(dir, stem, fields, Naming::kMd5, kPro)), 0) << name;
  };
  // Slot 41 (Bank0 APP Image) has a record and slot 169 (Bank1 APP Image)
  // none: a bank-1 image that depends on 0x300 is measured against 169.
  check("Bank0 APP Image", "app0", {.version = Version{9, 0, 0, 0}});
  check("Bank1 DSP APP Image", "dsp1", {.binId = 0x0602, .dependencies = test::DependEntry(0x0300, Version{1, 0, 0, 0})});
  // Slot 169 has no record yet, so its bit is set even though bank 0's APP holds 9.0.0.0.
  EXPECT_EQ(oper.CheckImageDependencies("Bank1 DSP APP Image", unmet), kResultDependVersionLow);
  EXPECT_EQ(test::SetSlots(unmet), std::vector<int>{169});
  check("Bank1 APP Image", "app1", {.version = Version{1, 0, 0, 0}});
  EXPECT_EQ(oper.CheckImageDependencies("Bank1 DSP APP Image", unmet), 0);

  // Bank 0: the shared images (slots 1, 2, 16) belong to it.
  check("Bank0 DSP APP Image", "dsp0",
        {.binId = 0x0602, .dependencies = [] {
           auto d = test::DependEntry(0x0300, Version{9, 0, 0, 0});
           const auto boot = test::DependEntry(0x0B01, Version{0, 0, 0, 0});
           d.insert(d.end(), boot.begin(), boot.end());
           return d;
         }()});
  EXPECT_EQ(oper.CheckImageDependencies("Bank0 DSP APP Image", unmet), kResultDependVersionLow);
  EXPECT_EQ(test::SetSlots(unmet), std::vector<int>{2});  // Boot Patch never checked; APP 9.0.0.0 met
  // An empty-path check of Bank0 APP Image drops slot 41's record.
  EXPECT_EQ(oper.CheckImageFile("Bank0 APP Image", ""), 0);
  EXPECT_EQ(oper.CachedVersion(41), nullptr);
  // Bank0 APP Image itself now has no record, so it has no dependencies to fail.
  EXPECT_EQ(oper.CheckImageDependencies("Bank0 APP Image", unmet), 0);
  // The DSP image's 0x0300 entry now points at the empty slot 41, which joins slot 2.
  EXPECT_EQ(oper.CheckImageDependencies("Bank0 DSP APP Image", unmet), kResultDependVersionLow);
  EXPECT_EQ(test::SetSlots(unmet), (std::vector<int>{2, 41}));
  // A name outside the layout gives -1.
  EXPECT_EQ(oper.CheckImageDependencies("Bank2 APP Image", unmet), -1);
}

TEST(Tirn3PlusPackOper, DependenciesResolveThroughItsBinIds) {
  test::TempDir dir;
  CTirn3PlusPackOper oper;
  ImageBitmap unmet;
  const auto check = [&](const std::string& name, const std::string& stem, const ImageFields& fields) {
    ASSERT_EQ(oper.CheckImageFile(name, WriteImage(dir, stem, fields, Naming::kMd5, kPlus)), 0) << name;
  };
  // 0x201 (MP RF test image, slot 16) lies in bank 1: a bank-0 image finds
  // nothing, a bank-1 image finds slot 16. 0x203 is each bank's own BT
  // stack patch.
  std::vector<uint8_t> deps = test::DependEntry(0x0201, Version{1, 0, 0, 0});
  const auto stack = test::DependEntry(0x0203, Version{1, 0, 0, 0});
  deps.insert(deps.end(), stack.begin(), stack.end());
  check("Bank0 APP Image", "app0", {.dependencies = deps});
  check("Bank1 APP Image", "app1", {.dependencies = deps});
  // Bank 0 finds no slot for 0x0201, so only its own BT stack patch, slot 13, is unmet.
  EXPECT_EQ(oper.CheckImageDependencies("Bank0 APP Image", unmet), kResultDependVersionLow);
  EXPECT_EQ(test::SetSlots(unmet), std::vector<int>{13});
  EXPECT_EQ(oper.CheckImageDependencies("Bank1 APP Image", unmet), kResultDependVersionLow);
  // Bank 1 misses both slot 16 and its own BT stack patch, slot 29.
  EXPECT_EQ(test::SetSlots(unmet), (std::vector<int>{16, 29}));
  check("Bank1 BT Stack Patch Image", "stack1", {.binId = 0x0203});
  check("MP RF Test Image", "rf", {.binId = 0x0201});
  // Checking the bank-1 patch and the RF test image meets bank 1, while bank 0's slot 13 stays
  // unchecked.
  EXPECT_EQ(oper.CheckImageDependencies("Bank1 APP Image", unmet), 0);
  EXPECT_EQ(oper.CheckImageDependencies("Bank0 APP Image", unmet), kResultDependVersionLow);
  EXPECT_EQ(test::SetSlots(unmet), std::vector<int>{13});
}

TEST(Tirn3ProPackOper, DspDataLoadsOnlyWhole) {
  test::TempDir dir;
  CTirn3ProPackOper oper;
  // Passes the check but has fewer payload bytes than its size record: the
  // pack cannot load it.
  const std::string cut = WriteImage(dir, "cut", {.binId = 0x0410, .cut = 10}, Naming::kMd5, kPro);
  // The check passes despite 10 payload bytes missing. The load needs the whole payload, so it
  // refuses with kLoadTooShort and adds no entry.
  ASSERT_EQ(oper.CheckImageFile("Bank0 DSP Data", cut), 0);
  EXPECT_EQ(oper.LoadImageFile("Bank0 DSP Data", cut), kLoadTooShort);
  EXPECT_TRUE(oper.subFileList.empty());
  // 65535 trailing bytes are checked and loaded, and the entry lands in slot 173, the Bank1 DSP
  // Data row.
  const std::string longer = WriteImage(dir, "long", {.binId = 0x0410, .trailing = 65535}, Naming::kMd5, kPro);
  ASSERT_EQ(oper.CheckImageFile("Bank1 DSP Data", longer), 0);
  EXPECT_EQ(oper.LoadImageFile("Bank1 DSP Data", longer), 0);
  ASSERT_EQ(oper.subFileList.size(), 1u);
  EXPECT_EQ(oper.subFileList[0].slot, 173);
  EXPECT_EQ(oper.subFileList[0].extraLen(), 65535u);
  // One more trailing byte still passes the check, but the load refuses it with kLoadExtraTooLong.
  const std::string tooLong = WriteImage(dir, "toolong", {.binId = 0x0410, .trailing = 65536}, Naming::kMd5, kPro);
  ASSERT_EQ(oper.CheckImageFile("Bank1 DSP Data", tooLong), 0);
  EXPECT_EQ(oper.LoadImageFile("Bank1 DSP Data", tooLong), kLoadExtraTooLong);
}

}  // namespace
}  // namespace tessaly
