#include "operators/tirn3packoper.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "operators/checkresults.h"
#include "tests/support/imagebuilder.h"
#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using Version = std::array<uint8_t, 4>;

const MarkerProbe kMarkerAbsent = [](std::string_view) { return false; };
const MarkerProbe kMarkerPresent = [](std::string_view) { return true; };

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
    EXPECT_EQ(oper.fileTypeMap.size(), 26u);
    EXPECT_EQ(oper.binIdMap.size(), 27u);
    EXPECT_TRUE(oper.subFileList.empty());
    EXPECT_TRUE(oper.cfuTypeMap.empty());

    for (const auto& [name, row] : oper.fileTypeMap) {
      EXPECT_TRUE(row.checkMd5 && row.checkVersion) << name;
      const bool hidden = name == "SOCV Config File" || name == "Bank1 System Config File";
      EXPECT_EQ(row.hidden, hidden ? HiddenFlag::kHidden : HiddenFlag::kListed) << name;
      EXPECT_TRUE(oper.binIdMap.count(name)) << name;
    }
    const std::set<int32_t> slots = SlotsOf(oper);
    for (const int32_t empty : {13, 14, 15, 29, 30, 31}) EXPECT_FALSE(slots.count(empty)) << empty;

    const struct {
      const char* name;
      int32_t slot;
      const char* address;
      const char* addressKey;
      uint32_t binId;
    } rows[] = {
        {"Bank0 APP Image", 5, "0x00832000", "BANK0_APP_ADDR", 0x0300},
        {"Bank0 APP Data1 File", 6, "0x00857000", "BANK0_APP_DATA1_ADDR", 0x0901},
        {"Bank0 Upperstack Image", 12, "0x0080E000", "BANK0_UPPERSTACK_ADDR", 0x0A00},
        {"MP RF Test Image", 16, "0x0085B000", "OTA_TMP_ADDR", 0x0201},
        {"Bank1 System Config File", 17, "", "", 0x0100},
        {"Bank1 Upperstack Image", 28, "0x00000000", "BANK1_UPPERSTACK_ADDR", 0x0A00},
        {"Bank0 Secure Boot Loader Image", 3, "0x0080D000", "BANK0_FSBL_ADDR", 0x0700},
        {"Bank1 APP Data6 File", 27, "0x00000000", "BANK1_APP_DATA6_ADDR", 0x0906},
    };
    for (const auto& r : rows) {
      const FileTypeInfo* row = oper.FindFileType(r.name);
      ASSERT_NE(row, nullptr) << r.name;
      EXPECT_EQ(row->slot, r.slot) << r.name;
      EXPECT_EQ(row->defaultAddress, r.address) << r.name;
      EXPECT_EQ(row->addressKey, r.addressKey) << r.name;
      EXPECT_EQ(oper.binIdMap.at(r.name), r.binId) << r.name;
    }
    EXPECT_EQ(oper.FindFileType("Bank1 Upperstack Image")->sizeKey, "BANK1_UPPERSTACK_SIZE");

    EXPECT_EQ(oper.binIdMap.at("Bank1 SOCV Config File"), 0x0101u);
    EXPECT_EQ(oper.FindFileType("Bank1 SOCV Config File"), nullptr);
    for (const int32_t slot : {0, 5, 16, 21, 31}) {
      EXPECT_EQ(oper.GetCfuTypeName(slot), "");
      EXPECT_EQ(oper.GetCfuTypeNumber(slot), -1);
    }
  }
}

// What an image file holds; the defaults make a good Bank0 APP Image.
struct ImageSpec {
  std::optional<uint16_t> binId = 0x0300;
  std::optional<Version> version = Version{1, 2, 3, 4};
  std::vector<uint8_t> dependencies{};  // TLV_DEPEND_LIST value, absent when empty
  std::optional<uint8_t> versionFormat{};
  bool sizeRecord = true;
  uint8_t chipByte = 12;  // first byte behind the header
  size_t payload = 64;    // 0: the file ends with the header
  size_t trailing = 0;
};

test::ImageBuilder Build(const ImageSpec& spec) {
  test::ImageBuilder b;
  if (spec.binId) b.BinId(*spec.binId);
  if (spec.version) b.Version((*spec.version)[0], (*spec.version)[1], (*spec.version)[2], (*spec.version)[3]);
  if (spec.versionFormat) b.Byte(34, *spec.versionFormat);
  if (!spec.dependencies.empty()) b.Record(32, spec.dependencies);
  std::vector<uint8_t> payload = test::CodeLikeBytes(spec.payload);
  if (!payload.empty()) payload[0] = spec.chipByte;
  b.Payload(payload, spec.sizeRecord);
  b.Trailing(std::vector<uint8_t>(spec.trailing, 0xEE));
  return b;
}

std::vector<uint8_t> Depend(uint16_t binId, Version min) {
  return {static_cast<uint8_t>(binId), static_cast<uint8_t>(binId >> 8), min[0], min[1], min[2], min[3]};
}

enum class Naming { kMd5, kPlain, kWrongMd5, kMissing, kFolder, kEmpty };

std::string WriteImage(const test::TempDir& dir, const std::string& stem, const ImageSpec& spec,
                       Naming naming = Naming::kMd5) {
  switch (naming) {
    case Naming::kMd5:
      return Build(spec).WriteTo(dir, stem, true).string();
    case Naming::kPlain:
      return Build(spec).WriteTo(dir, stem).string();
    case Naming::kWrongMd5:
      return Build(spec).WriteTo(dir, stem + "-" + std::string(32, '0')).string();
    case Naming::kMissing:
      return (dir / (stem + "-0123456789abcdef0123456789abcdef.bin")).string();
    case Naming::kFolder: {
      const fs::path folder = dir / (stem + "-0123456789abcdef0123456789abcdef.bin");
      fs::create_directories(folder);
      return folder.string();
    }
    case Naming::kEmpty:
      return "";
  }
  return "";
}

struct CheckCase {
  const char* label;
  ImageSpec spec;
  int result;
  bool leavesRecord;
  Naming naming = Naming::kMd5;
  std::string name = "Bank0 APP Image";
  bool md5Off = false;
};

TEST(Tirn3PackOper, CheckImageFileStepsRunInOrder) {
  const CheckCase cases[] = {
      {"good file", {}, 0, true},
      {"name outside the layout", {}, kResultImageTypeError, true, Naming::kMd5, "Bank1 SOCV Config File"},
      {"empty path drops the record", {}, 0, false, Naming::kEmpty},
      {"no MD5 in the name", {}, kResultNameFormatError, false, Naming::kPlain},
      {"MD5 in the name differs", {}, kResultMd5Error, false, Naming::kWrongMd5},
      {"missing file under an MD5 name", {}, kResultCannotOpen, false, Naming::kMissing},
      {"missing file without MD5 check", {}, kResultCannotOpen, false, Naming::kMissing, "Bank0 APP Image", true},
      {"a folder cannot be read", {}, kResultFileMissing, false, Naming::kFolder, "Bank0 APP Image", true},
      {"512-byte file: no chip byte", {.payload = 0}, kResultIcTypeError, false},
      {"Tirn2 chip byte", {.chipByte = 5}, kResultIcTypeError, false},
      {"wrong chip byte before wrong Bin ID", {.binId = 0x0800, .chipByte = 9}, kResultIcTypeError, false},
      {"no Bin ID", {.binId = std::nullopt}, kResultNoBinId, false},
      {"Bin ID of another type", {.binId = 0x0A00}, kResultBinIdError, false},
      {"no version", {.version = std::nullopt}, kResultNoVersion, false},
      {"no size record: the version is kept", {.sizeRecord = false}, kResultNoFileSize, true},
      {"trailing bytes: the version is kept", {.trailing = 3}, kResultFileSizeError, true},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    CTirn3PackOper oper;
    // A record from an earlier good file, which every check of the slot replaces.
    ASSERT_EQ(oper.CheckImageFile("Bank0 APP Image", WriteImage(dir, "old", {.version = Version{9, 9, 9, 9}})), 0);
    ASSERT_NE(oper.CachedVersion(5), nullptr);
    if (c.md5Off) oper.fileTypeMap.at(c.name).checkMd5 = false;

    const std::string path = WriteImage(dir, "app", c.spec, c.naming);
    EXPECT_EQ(oper.CheckImageFile(c.name, path), c.result);
    const VersionRecord* record = oper.CachedVersion(5);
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
    const auto e = Depend(static_cast<uint16_t>(0x0901 + i % 6), Version{0, 0, 0, static_cast<uint8_t>(i)});
    list.insert(list.end(), e.begin(), e.end());
  }
  list.insert(list.end(), {0x00, 0x03});
  ASSERT_EQ(oper.CheckImageFile("Bank0 APP Image", WriteImage(dir, "app", {.dependencies = list})), 0);
  const VersionRecord* record = oper.CachedVersion(5);
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->dependencies.size(), 42u);
  EXPECT_EQ(record->dependencies[41].binId, 0x0906);
  EXPECT_EQ(record->dependencies[41].minVersion, (Version{0, 0, 0, 41}));
}

TEST(Tirn3PackOper, DependenciesAreMetWithinTheBank) {
  test::TempDir dir;
  CTirn3PackOper oper;
  ImageBitmap unmet;
  const auto check = [&](const std::string& name, const std::string& stem, const ImageSpec& spec) {
    ASSERT_EQ(oper.CheckImageFile(name, WriteImage(dir, stem, spec)), 0) << name;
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
  check("Bank1 APP Image", "app1", {.dependencies = Depend(0x0A00, Version{1, 0, 0, 0})});
  EXPECT_EQ(oper.CheckImageDependencies("Bank1 APP Image", unmet), kResultDependVersionLow);
  EXPECT_EQ(unmetSlots(), std::vector<int>{28});

  // Equal versions are met; 00 FF FF FF is below 01 00 00 00 (the first
  // byte decides).
  check("Bank1 Upperstack Image", "up1", {.binId = 0x0A00, .version = Version{1, 0, 0, 0}});
  EXPECT_EQ(oper.CheckImageDependencies("Bank1 APP Image", unmet), 0);
  auto deps = Depend(0x0A00, Version{0, 0xFF, 0xFF, 0xFF});
  check("Bank1 APP Image", "app1b", {.dependencies = deps});
  EXPECT_EQ(oper.CheckImageDependencies("Bank1 APP Image", unmet), 0);

  // "Bank1 SOCV Config File" (0x0101) has a Bin ID but no row: a bank-1
  // image that depends on it finds nothing and the entry is skipped, and
  // the layout gains no row.
  check("Bank1 APP Image", "app1c", {.dependencies = Depend(0x0101, Version{9, 9, 9, 9})});
  EXPECT_EQ(oper.CheckImageDependencies("Bank1 APP Image", unmet), 0);
  EXPECT_EQ(oper.fileTypeMap.size(), 26u);
  // From bank 0 the same Bin ID is the SOCV config file of slot 0, which has
  // no record.
  check("Bank0 APP Image", "app0", {.dependencies = Depend(0x0101, Version{0, 0, 0, 0})});
  EXPECT_EQ(oper.CheckImageDependencies("Bank0 APP Image", unmet), kResultDependVersionLow);
  EXPECT_EQ(unmetSlots(), std::vector<int>{0});
}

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
    const std::string path = WriteImage(
        dir, "v" + std::to_string(c.binId) + "_" + std::to_string(c.format.value_or(0)),
        {.binId = c.binId, .version = Version{0x12, 0x34, 0x56, 0x78}, .versionFormat = c.format});
    EXPECT_EQ(oper.GetImageVersionString(path), c.text) << std::hex << c.binId;
  }
  EXPECT_EQ(oper.GetImageVersionString(WriteImage(dir, "nover", {.version = std::nullopt})), "");
  EXPECT_EQ(oper.GetImageVersionString((dir / "missing.bin").string()), "");
}

TEST(Tirn3PackOper, LoadingKeepsTrailingBlocksAndRefusesShortFiles) {
  test::TempDir dir;
  CTirn3PackOper oper;
  EXPECT_EQ(oper.LoadImageFile("Bank0 APP Image", (dir / "missing.bin").string()), kResultFileMissing);
  EXPECT_EQ(oper.LoadImageFile("Bank0 APP Image", WriteImage(dir, "nosize", {.sizeRecord = false})), kLoadNoFileSize);
  // Shorter than 512 + TLV 4, or a trailing block the tail cannot count.
  auto cut = Build({}).Bytes();
  cut.pop_back();
  EXPECT_EQ(oper.LoadImageFile("Bank0 APP Image", dir.Write("cut.bin", cut).string()), kLoadTooShort);
  EXPECT_EQ(oper.LoadImageFile("Bank0 APP Image", WriteImage(dir, "long", {.trailing = 65536})), kLoadExtraTooLong);
  EXPECT_TRUE(oper.subFileList.empty());

  EXPECT_EQ(oper.LoadImageFile("Bank0 APP Image", WriteImage(dir, "app", {.trailing = 3})), 0);
  EXPECT_EQ(oper.LoadImageFile("Bank0 APP Image", WriteImage(dir, "max", {.trailing = 65535})), 0);
  ASSERT_EQ(oper.subFileList.size(), 2u);
  EXPECT_EQ(oper.subFileList[0].slot, 5);
  EXPECT_EQ(oper.subFileList[0].extra, std::vector<uint8_t>(3, 0xEE));
  EXPECT_EQ(oper.subFileList[1].extraLen(), 65535u);

  uint32_t address = 0;
  EXPECT_EQ(oper.GetImageFlashAddress((dir / "missing.bin").string(), address), kResultFileMissing);
  EXPECT_EQ(address, kUnsetAddress);
  oper.ResetImages();
  EXPECT_TRUE(oper.subFileList.empty());
}

TEST(Tirn3PackOper, RequiredImagesReportNothingYet) {
  CTirn3PackOper oper;
  ImageBitmap selected, present, warnings, errors;
  selected.Set(5);
  selected.Set(21);
  present.Set(1);
  warnings.Set(30);
  errors.Set(31);
  for (const std::string mode : {"MP", "OTA", "CFU", ""}) {
    oper.CheckRequiredImages(mode, selected, present, warnings, errors);
    EXPECT_TRUE(warnings.None()) << mode;
    EXPECT_TRUE(errors.None()) << mode;
  }
}

}  // namespace
}  // namespace tessaly
