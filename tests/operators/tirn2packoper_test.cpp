/*
 * Exercises the Tirn2 pack operator on image files written into a temporary directory. Each test
 * describes a file as an ImageSpec, writes it with WriteImage under a chosen naming, then calls
 * the operator. It then inspects the return code, the version record cached per slot and the
 * bitmap of unmet slots. CheckImageFile fills or drops a slot's cached record, and
 * CheckImageDependencies reads only those records, so the dependency tests check each target image
 * before asking about the image that depends on it. The size-limit and single-read tests also
 * count the bytes the process reads, through test::BytesReadSoFar, to show how much of a file each
 * call touches.
 */
#include "operators/tirn2packoper.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/loadedinputs.h"
#include "operators/checkresults.h"
#include "operators/tirn1packoper.h"
#include "platform/failure.h"
#include "tests/support/hostileinputs.h"
#include "tests/support/imagebuilder.h"
#include "tests/support/inputchange.h"
#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

using Version = std::array<uint8_t, 4>;

// What an image file holds; the defaults make a good Bank0 APP Image.
struct ImageSpec {
  // An unset optional leaves its record out of the header, which is how the tests produce files
  // with no Bin ID or no version.
  std::optional<uint16_t> binId = 0x0300;
  std::optional<Version> version = Version{1, 2, 3, 4};
  std::vector<uint8_t> dependencies{};  // TLV_DEPEND_LIST value, absent when empty
  std::optional<uint8_t> versionFormat{};
  bool sizeRecord = true;
  uint8_t chipByte = 5;  // first byte behind the header
  size_t payload = 64;   // 0: the file ends with the header
  size_t trailing = 0;
};

// Adds only the records the spec asks for. The chip byte overwrites the first payload byte, so
// with payload 0 there is no byte for it and the file ends at its header. With sizeRecord false
// the payload is still written but no size record.
test::ImageBuilder Build(const ImageSpec& spec) {
  test::ImageBuilder b;
  if (spec.binId) b.BinId(*spec.binId);
  if (spec.version) b.Version((*spec.version)[0], (*spec.version)[1], (*spec.version)[2], (*spec.version)[3]);
  // Code 34 carries the one-byte version format; it is absent by default, and the version text is
  // then chosen by Bin ID.
  if (spec.versionFormat) b.Byte(34, *spec.versionFormat);
  // Code 32 holds the dependency list as back-to-back entries built by test::DependEntry.
  if (!spec.dependencies.empty()) b.Record(32, spec.dependencies);
  std::vector<uint8_t> payload = test::CodeLikeBytes(spec.payload);
  if (!payload.empty()) payload[0] = spec.chipByte;
  b.Payload(payload, spec.sizeRecord);
  // Trailing filler bytes of 0xEE go after the payload.
  b.Trailing(std::vector<uint8_t>(spec.trailing, 0xEE));
  return b;
}

// How WriteImage names or fakes the file. kMd5 appends the content's MD5 to the stem, and kPlain
// uses the stem alone. kWrongMd5 appends 32 zeros, so the name has the right shape but the wrong
// digest. kMissing returns an MD5-shaped path that is never written, and kEmpty returns an empty
// path.
enum class Naming { kMd5, kPlain, kWrongMd5, kMissing, kEmpty };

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
    case Naming::kEmpty:
      return "";
  }
  // Reached only for a value outside the listed enumerators.
  return "";
}

// One row of the check table. result is the expected return code, and leavesRecord says whether
// slot 5, the Bank0 APP Image slot, holds a cached record afterwards. md5Off and versionOff clear
// the row's checkMd5 and checkVersion flags before the check.
struct CheckCase {
  const char* label;
  ImageSpec spec;
  int result;
  bool leavesRecord;
  Naming naming = Naming::kMd5;
  std::string name = "Bank0 APP Image";
  bool md5Off = false;
  bool versionOff = false;
};

TEST(Tirn2PackOper, CheckImageFileStepsRunInOrder) {
  // Pairs of cases pin the order of the steps: a wrong chip byte wins over a missing Bin ID, and a
  // wrong Bin ID over a missing version. The size checks come after the version is read, so their
  // failures keep a record while earlier failures drop it.
  const CheckCase cases[] = {
      {"good file", {}, 0, true},
      {"payload 0x100 in a file of 0x300 bytes", {.payload = 0x100}, 0, true},
      {"name outside the layout", {}, kResultImageTypeError, true, Naming::kMd5, "Bank2 APP Image"},
      {"empty path clears the record", {}, 0, false, Naming::kEmpty},
      {"no MD5 in the name", {}, kResultNameFormatError, false, Naming::kPlain},
      {"MD5 in the name differs", {}, kResultMd5Error, false, Naming::kWrongMd5},
      {"missing file under an MD5 name", {}, kResultCannotOpen, false, Naming::kMissing},
      {"missing file without MD5 check", {}, kResultFileMissing, false, Naming::kMissing, "Bank0 APP Image", true},
      {"wrong content under a plain name without MD5 check", {.chipByte = 9}, kResultIcTypeError, false,
       Naming::kPlain, "Bank0 APP Image", true},
      {"file ends with its header: no chip byte", {.payload = 0}, kResultIcTypeError, false},
      {"STirn2 chip byte", {.chipByte = 9}, kResultIcTypeError, false},
      {"wrong chip byte before missing Bin ID", {.binId = std::nullopt, .chipByte = 9}, kResultIcTypeError, false},
      {"no Bin ID", {.binId = std::nullopt}, kResultNoBinId, false},
      {"Bin ID of another type", {.binId = 0x0800}, kResultBinIdError, false},
      {"wrong Bin ID before missing version", {.binId = 0x0800, .version = std::nullopt}, kResultBinIdError, false},
      {"no version", {.version = std::nullopt}, kResultNoVersion, false},
      {"no version, version check off", {.version = std::nullopt}, 0, false, Naming::kMd5, "Bank0 APP Image",
       false, true},
      {"no size record: the version is kept", {.sizeRecord = false}, kResultNoFileSize, true},
      {"one trailing byte: the version is kept", {.trailing = 1}, kResultFileSizeError, true},
      {"size record without payload bytes", {.sizeRecord = false, .payload = 0}, kResultIcTypeError, false},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    CTirn2PackOper oper;
    // A record from an earlier good file, which every check of the slot replaces.
    ASSERT_EQ(oper.CheckImageFile("Bank0 APP Image", WriteImage(dir, "old", {.version = Version{9, 9, 9, 9}})), 0);
    ASSERT_NE(oper.CachedVersion(5), nullptr);
    // Only names in the layout have a row to adjust; "Bank2 APP Image" has none, so nothing is
    // changed for it.
    if (FileTypeInfo* row = oper.fileTypeMap.count(c.name) ? &oper.fileTypeMap[c.name] : nullptr) {
      row->checkMd5 = !c.md5Off;
      row->checkVersion = !c.versionOff;
    }

    const std::string path = WriteImage(dir, "app", c.spec, c.naming);
    EXPECT_EQ(oper.CheckImageFile(c.name, path), c.result);
    const VersionRecord* record = oper.CachedVersion(5);
    EXPECT_EQ(record != nullptr, c.leavesRecord);
    if (record && c.result != kResultImageTypeError) {
      EXPECT_EQ(record->version, (Version{1, 2, 3, 4}));
    }
  }
}

TEST(Tirn2PackOper, VersionRecordHoldsTheDependencyList) {
  test::TempDir dir;
  CTirn2PackOper oper;
  // 42 entries (252 bytes) do not fit a one-byte record length; a trailing
  // partial entry names nothing.
  std::vector<uint8_t> list;
  // Each entry is six bytes (252 / 42). Bin IDs cycle through 0x0901 to 0x0906 and the last
  // version byte counts the entry, so entry 41 is 0x0901 + 41 % 6 = 0x0906 with version 0.0.0.41.
  for (int i = 0; i < 42; ++i) {
    const auto e = test::DependEntry(static_cast<uint16_t>(0x0901 + i % 6), Version{0, 0, 0, static_cast<uint8_t>(i)});
    list.insert(list.end(), e.begin(), e.end());
  }
  ASSERT_EQ(oper.CheckImageFile("Bank0 APP Image", WriteImage(dir, "app", {.dependencies = list})), 0);
  const VersionRecord* record = oper.CachedVersion(5);
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->dependencies.size(), 42u);
  EXPECT_EQ(record->dependencies[41].binId, 0x0906);
  EXPECT_EQ(record->dependencies[41].minVersion, (Version{0, 0, 0, 41}));

  const std::vector<uint8_t> partial = {0x00, 0x08, 1, 0, 0, 0, 0x00, 0x02, 1};
  ASSERT_EQ(oper.CheckImageFile("Bank1 APP Image", WriteImage(dir, "app1", {.dependencies = partial})), 0);
  // Slot 21 is where the Bank1 APP Image record is cached.
  ASSERT_NE(oper.CachedVersion(21), nullptr);
  ASSERT_EQ(oper.CachedVersion(21)->dependencies.size(), 1u);
  EXPECT_EQ(oper.CachedVersion(21)->dependencies[0].binId, 0x0800);
}

TEST(Tirn2PackOper, DependenciesAreMetOnlyWithinTheBank) {
  test::TempDir dir;
  CTirn2PackOper oper;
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

  // A name outside the layout gives -1, while an image with no cached record yet has nothing to
  // fail and gives 0.
  EXPECT_EQ(oper.CheckImageDependencies("Bank2 APP Image", unmet), -1);
  EXPECT_EQ(oper.CheckImageDependencies("Bank1 APP Image", unmet), 0);  // no record yet

  // Bank1 APP depends on the OTA header (0x0800): bank 1's, never bank 0's.
  check("Bank0 OTA Header File", "hdr0", {.binId = 0x0800, .version = Version{5, 0, 0, 0}});
  check("Bank1 APP Image", "app1", {.dependencies = test::DependEntry(0x0800, Version{1, 0, 0, 0})});
  EXPECT_EQ(oper.CheckImageDependencies("Bank1 APP Image", unmet), kResultDependVersionLow);
  EXPECT_EQ(unmetSlots(), std::vector<int>{18});

  check("Bank1 OTA Header File", "hdr1", {.binId = 0x0800, .version = Version{1, 0, 0, 0}});
  unmet.Set(3);  // cleared by the call
  EXPECT_EQ(oper.CheckImageDependencies("Bank1 APP Image", unmet), 0);
  EXPECT_TRUE(unmet.None());

  // A bank-0 image that depends on the MP RF test image (0x0201, slot 16,
  // bank 1) finds no dependency and the entry is ignored.
  check("Bank0 APP Image", "app0", {.dependencies = test::DependEntry(0x0201, Version{1, 0, 0, 0})});
  EXPECT_EQ(oper.CheckImageDependencies("Bank0 APP Image", unmet), 0);

  // Cached 01 02 03 04: lower than 01 02 04 00, not lower than 01 02 03 04.
  check("Bank0 ROM Patch Image", "patch0", {.binId = 0x0200, .version = Version{1, 2, 3, 4}});
  std::vector<uint8_t> deps = test::DependEntry(0x0200, Version{1, 2, 3, 4});
  check("Bank0 APP Image", "app0b", {.dependencies = deps});
  EXPECT_EQ(oper.CheckImageDependencies("Bank0 APP Image", unmet), 0);
  deps = test::DependEntry(0x0200, Version{1, 2, 4, 0});
  check("Bank0 APP Image", "app0c", {.dependencies = deps});
  EXPECT_EQ(oper.CheckImageDependencies("Bank0 APP Image", unmet), kResultDependVersionLow);
  // Slot 4 is the Bank0 ROM Patch Image holding 1.2.3.4.
  EXPECT_EQ(unmetSlots(), std::vector<int>{4});

  // Several unmet dependencies: a missing record (Data1 never checked) and
  // a version too low, reported together.
  deps = test::DependEntry(0x0901, Version{0, 0, 0, 0});
  const auto low = test::DependEntry(0x0200, Version{0xFF, 0, 0, 0});
  const auto met = test::DependEntry(0x0800, Version{0, 0, 0, 1});
  deps.insert(deps.end(), low.begin(), low.end());
  deps.insert(deps.end(), met.begin(), met.end());
  check("Bank0 APP Image", "app0d", {.dependencies = deps});
  EXPECT_EQ(oper.CheckImageDependencies("Bank0 APP Image", unmet), kResultDependVersionLow);
  EXPECT_EQ(unmetSlots(), (std::vector<int>{4, 6}));

  // A dependency whose last check failed before its version was read has no
  // record any more.
  deps = test::DependEntry(0x0200, Version{0, 0, 0, 0});
  check("Bank0 APP Image", "app0e", {.dependencies = deps});
  EXPECT_EQ(oper.CheckImageDependencies("Bank0 APP Image", unmet), 0);
  EXPECT_EQ(oper.CheckImageFile("Bank0 ROM Patch Image", WriteImage(dir, "bad", {.binId = 0x0300})),
            kResultBinIdError);
  EXPECT_EQ(oper.CheckImageDependencies("Bank0 APP Image", unmet), kResultDependVersionLow);
  EXPECT_EQ(unmetSlots(), std::vector<int>{4});

  // ResetImages keeps the records.
  oper.ResetImages();
  EXPECT_NE(oper.CachedVersion(5), nullptr);
}

// Every case stores the bytes 78 56 34 12. The bit-field text matches the little-endian word
// 0x12345678 split from the low end into 4, 8, 15 and 5 bits: 8, 0x67 = 103, 0x2345 = 9029 and 2.
// The other texts print the four bytes reversed or as stored.
TEST(Tirn2PackOper, VersionTextFollowsKindAndFormat) {
  test::TempDir dir;
  CTirn2PackOper oper;
  const struct {
    uint16_t binId;
    std::optional<uint8_t> format;
    const char* text;
  } cases[] = {
      {0x0300, std::nullopt, "8.103.9029.2"},  // application: bit fields
      {0x0200, std::nullopt, "8.103.9029.2"},  // patch
      {0x0700, std::nullopt, "8.103.9029.2"},  // secure boot loader
      {0x0800, std::nullopt, "18.52.86.120"},  // OTA header: reversed bytes
      {0x0901, std::nullopt, "120.86.52.18"},  // other: bytes as stored
      {0x0201, std::uint8_t{1}, "120.86.52.18"},
      {0x0901, std::uint8_t{2}, "8.103.9029.2"},  // other format: bit fields
      {0x0800, std::uint8_t{2}, "18.52.86.120"},
      {0x0300, std::uint8_t{0}, "8.103.9029.2"},
  };
  for (const auto& c : cases) {
    const std::string path = WriteImage(
        dir, "v" + std::to_string(c.binId),
        {.binId = c.binId, .version = Version{0x78, 0x56, 0x34, 0x12}, .versionFormat = c.format});
    EXPECT_EQ(oper.GetImageVersionString(path), c.text) << std::hex << c.binId;
  }
  // The text is empty when the version or Bin ID record is absent, the file does not exist, or the
  // path is empty.
  EXPECT_EQ(oper.GetImageVersionString(WriteImage(dir, "nover", {.version = std::nullopt})), "");
  EXPECT_EQ(oper.GetImageVersionString(WriteImage(dir, "nobin", {.binId = std::nullopt})), "");
  EXPECT_EQ(oper.GetImageVersionString((dir / "missing.bin").string()), "");
  EXPECT_EQ(oper.GetImageVersionString(""), "");
}

// GetImageFlashAddress writes kUnsetAddress both for a missing file and for a readable image
// without an address record; the record under code 19 carries a 32-bit address.
TEST(Tirn2PackOper, FlashAddressAndLoadingReportMissingFilesAs3) {
  test::TempDir dir;
  CTirn2PackOper oper;
  uint32_t address = 0;
  EXPECT_EQ(oper.GetImageFlashAddress((dir / "missing.bin").string(), address), kResultFileMissing);
  EXPECT_EQ(address, kUnsetAddress);

  EXPECT_EQ(oper.GetImageFlashAddress(WriteImage(dir, "plain", {}), address), 0);
  EXPECT_EQ(address, kUnsetAddress);
  const std::string withAddress =
      test::ImageBuilder().BinId(0x0300).Record32(19, 0x0080E000).CodePayload(16).WriteTo(dir, "addr").string();
  EXPECT_EQ(oper.GetImageFlashAddress(withAddress, address), 0);
  EXPECT_EQ(address, 0x0080E000u);

  // Each successful LoadImageFile appends one subFileList entry holding the slot and the bytes
  // after the payload; ResetImages empties the list.
  EXPECT_EQ(oper.LoadImageFile("Bank0 APP Image", (dir / "missing.bin").string()), kResultFileMissing);
  EXPECT_EQ(oper.LoadImageFile("Bank0 APP Image", WriteImage(dir, "app", {.trailing = 5})), 0);
  ASSERT_EQ(oper.subFileList.size(), 1u);
  EXPECT_EQ(oper.subFileList[0].slot, 5);
  EXPECT_EQ(oper.subFileList[0].extraLen(), 5u);
  oper.ResetImages();
  EXPECT_TRUE(oper.subFileList.empty());
}

// An image larger than the flash is refused by its size as the first step
// of the check, with its size and the limit as the cause, whatever its name
// asks for; the pack's load keeps the limit too.
TEST(Tirn2PackOper, ImagesLargerThanTheFlashAreRefusedFromTheirSize) {
  test::TempDir dir;
  const std::string good = WriteImage(dir, "app", {.payload = 0x1000});
  const uint64_t size = std::filesystem::file_size(good);
  // The huge cases are added only when a sparse file could be made, as the empty-path test below
  // shows.
  const std::string huge =
      test::MakeSparseFile(dir / "huge-0123456789abcdef0123456789abcdef.bin", test::kSparseSize).string();
  CTirn2PackOper tirn2;
  CTirn1PackOper tirn1;
  struct Case {
    CBasePackOper& oper;
    std::string name;
    std::string path;
    uint64_t limit;
    int result;
  };
  // A limit one byte under the file size refuses it and a limit equal to the size accepts it, so
  // the limit is inclusive; the Tirn1 operator refuses the same way under its own name for the
  // slot.
  std::vector<Case> cases = {
      {tirn2, "Bank0 APP Image", good, size - 1, kResultFileSizeError},
      {tirn2, "Bank0 APP Image", good, size, 0},
      {tirn1, "App Bank0", good, size - 1, kResultFileSizeError},
  };
  if (!huge.empty()) {
    cases.push_back({tirn2, "Bank0 APP Image", huge, 1 << 20, kResultFileSizeError});
    cases.push_back({tirn1, "App Bank0", huge, 1 << 20, kResultFileSizeError});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " against " + std::to_string(c.limit));
    // One operator serves several cases, so each case sets its limit afresh.
    c.oper.SetImageSizeLimit(InputLimit{.bytes = c.limit, .what = "the flash of the layout"});
    const uint64_t before = test::BytesReadSoFar();
    std::string cause;
    EXPECT_EQ(c.oper.CheckImageFile(c.name, c.path, cause), c.result);
    if (c.result == 0) continue;
    EXPECT_LT(test::BytesReadSoFar() - before, 256u);  // /proc/self/io's own text
    // A limit of exactly 1 << 20 is written as "1 MiB" in the cause; any other limit appears as
    // its byte count.
    EXPECT_EQ(cause, c.path + " is " + std::to_string(std::filesystem::file_size(c.path)) +
                                 " bytes, larger than the flash of the layout (" +
                                 (c.limit == 1 << 20 ? std::string("1 MiB") : std::to_string(c.limit) + " bytes") + ")");
    // A file that grew after its check is not loaded either.
    EXPECT_NE(c.oper.LoadImageFile(c.name, c.path), 0);
    // The refused load reads little more than the check did.
    EXPECT_LT(test::BytesReadSoFar() - before, 512u);
  }
}

// Within a run the check reads the file once: the MD5 takes its bytes and
// the header checks look at the same bytes rather than reading them again.
TEST(Tirn2PackOper, ARunChecksAnImageOnTheBytesItRead) {
  test::TempDir dir;
  // A 2 MiB payload makes any second full read of the file show up clearly against the bound
  // below.
  const std::string path = WriteImage(dir, "app", {.payload = size_t{2} << 20});
  const uint64_t size = std::filesystem::file_size(path);
  CTirn2PackOper oper;
  LoadedInputs run;
  oper.SetRunInputs(&run);
  const uint64_t before = test::BytesReadSoFar();
  EXPECT_EQ(oper.CheckImageFile("Bank0 APP Image", path), 0);
  // The payload size is the file size less the 512-byte header.
  EXPECT_EQ(oper.GetImagePayloadSize(path), static_cast<int32_t>(size - 512));
  EXPECT_EQ(oper.AddImageSize("Bank0 APP Image", path), 0);
  // Three calls on the same path read under one file's size plus 256 bytes, so the bytes the check
  // read serve the two later calls.
  EXPECT_LT(test::BytesReadSoFar() - before, size + 256);
  // run is declared after oper and destroyed first, so the pointer is cleared here instead of
  // being left to outlive it.
  oper.SetRunInputs(nullptr);
}

}  // namespace
}  // namespace tessaly
