/*
 * Tests the raw-image writers: GenerateRawDataMP builds one flash image sized by FLASH_SIZE,
 * GenerateRawDataDualBank writes a file per bank plus both banks joined, GenerateRawDataSingleBank
 * writes one OTA image with edited control words, and GenerateRawDataOTA picks between the last
 * two by OTA_TMP_SIZE. RawOper fills image slots directly with a 512-byte header plus payload.
 * Inputs selects every filled slot and supplies an MD5 callback. The output files are read back
 * and compared byte by byte against the payloads, 0xFF gaps and names that carry md5sum's digest.
 * ExeDirGuard points the executable folder at a test folder whose marker files switch the ready
 * and upperstack behaviour.
 */
#include "core/rawimage.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/exedir.h"
#include "platform/failure.h"
#include "platform/freshmemory.h"
#include "platform/md5.h"
#include "tests/support/allocationlimit.h"
#include "tests/support/filesizelimit.h"
#include "tests/support/imagebuilder.h"
#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Flash base for most cases; the raw flash image places an image at its address minus this base,
// so kBase + 0x100 lands at offset 0x100.
constexpr uint32_t kBase = 0x00800000;

// Slot order: the RawOper constructor numbers these names 0 to 9 as listed, so the Bank0 types
// take slots 0-4 and the Bank1 types slots 5-9.
const char* const kNames[] = {
    "Bank0 OTA Header File", "Bank0 ROM Patch Image", "Bank0 Secure Boot Loader Image",
    "Bank0 Upperstack Image", "Bank0 APP Image",
    "Bank1 OTA Header File", "Bank1 ROM Patch Image", "Bank1 Secure Boot Loader Image",
    "Bank1 Upperstack Image", "Bank1 APP Image",
};
// Short names for the types the tests use most; they must match kNames entries exactly, since Put
// looks them up with fileTypeMap.at, which throws on an unknown name.
constexpr char kRom[] = "Bank0 ROM Patch Image";
constexpr char kLoader[] = "Bank0 Secure Boot Loader Image";
constexpr char kUpper[] = "Bank0 Upperstack Image";
constexpr char kApp0[] = "Bank0 APP Image";
constexpr char kApp1[] = "Bank1 APP Image";

// An operator whose merged slots are filled directly: header + payload.
class RawOper : public CBasePackOper {
 public:
  // headerSize of 512 matches the 512 bytes of 0x5A that Put puts before each payload; the tests
  // expect only the payload bytes in every output, so that header is never seen in a file.
  RawOper() {
    flashBase = kBase;
    headerSize = 512;
    int32_t slot = 0;
    for (const char* name : kNames) fileTypeMap[name].slot = slot++;
  }
  // Dependency checks always pass and no flash address is ever given, so the only addresses in
  // play are those Put stores in the slots.
  int CheckImageDependencies(const std::string&, ImageBitmap&) override { return 0; }
  int GetImageFlashAddress(const std::string&, uint32_t& address) const override {
    address = kUnsetAddress;
    return 0;
  }

  // Slot data is 512 bytes of 0x5A followed by the payload, and size counts both, so a 300-byte
  // payload gives size 812. The address defaults to kUnsetAddress for the OTA writers, which the
  // tests show lay images out by layout size. The returned reference lets a test set compress and
  // packedData on the same slot.
  ImageSlot& Put(const std::string& name, const Bytes& payload, uint32_t address = kUnsetAddress) {
    ImageSlot& slot = images[static_cast<size_t>(fileTypeMap.at(name).slot)];
    slot.data.assign(512, 0x5A);
    slot.data.insert(slot.data.end(), payload.begin(), payload.end());
    slot.size = static_cast<uint32_t>(slot.data.size());
    slot.address = address;
    return slot;
  }
};

// CodeLikeBytes gives the body from the seed. A controlWord of zero or more is written
// little-endian into bytes 2 and 3, where the single-bank writer edits its flags: 0x61A3 gives
// p[2] = 0xA3 and p[3] = 0x61. Passing a control word needs a size of at least 4.
Bytes Payload(size_t size, uint32_t seed, int32_t controlWord = -1) {
  Bytes p = test::CodeLikeBytes(size, seed);
  if (controlWord >= 0) {
    p[2] = static_cast<uint8_t>(controlWord);
    p[3] = static_cast<uint8_t>(controlWord >> 8);
  }
  return p;
}

// Every slot that holds an image, as the pack command selects them.
ImageBitmap Present(const CBasePackOper& oper) {
  // Selection mirrors the filled slots: a slot whose size is zero is left out.
  ImageBitmap bits{};
  for (size_t i = 0; i < kImageSlotCount; ++i)
    if (oper.images[i].size != 0) bits.Set(i);
  return bits;
}

// outputBase "<outDir>/job" makes every written file start with "job", which Outputs and
// OnlyOutput match on. The MD5 callback appends the hex digest to text and returns 0 for success;
// tests swap in a callback that returns nonzero to make the MD5 step fail.
RawImageInputs Inputs(const RawOper& oper, const fs::path& outDir) {
  RawImageInputs in{.oper = oper};
  in.selection = Present(oper);
  in.outputBase = (outDir / "job").string();
  in.md5 = [](const uint8_t* data, uint32_t len, std::string& text) {
    text += Md5Hex(std::span<const uint8_t>(data, len));
    return 0;
  };
  return in;
}

// Files of the output folder whose name starts with "job" + kind.
std::vector<fs::path> Outputs(const fs::path& dir, const std::string& kind) {
  // A missing folder gives no files rather than an exception. The kinds are distinct prefixes:
  // "job_OTA_RAW-" does not start with "job_RAW-" or "job_OTABANK0_RAW-", so each kind counts only
  // its own files.
  std::vector<fs::path> found;
  if (!fs::exists(dir)) return found;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("job" + kind, 0) == 0) found.push_back(e.path());
  }
  return found;
}
size_t FileCount(const fs::path& dir) {
  // Counts every entry of any kind; a folder that does not exist counts as 0.
  return fs::exists(dir) ? static_cast<size_t>(std::distance(fs::directory_iterator(dir), {})) : 0;
}

// The one file of a kind; its name must carry the MD5 that md5sum gives.
Bytes OnlyOutput(const fs::path& dir, const std::string& kind) {
  // Exactly one file must match; otherwise an empty vector is returned so the caller's size checks
  // fail instead of indexing a missing file. The first 32 characters of md5sum's output are the
  // hex digest, so the name check is made against an outside tool, not against the md5 callback.
  const auto files = Outputs(dir, kind);
  EXPECT_EQ(files.size(), 1u) << kind;
  if (files.size() != 1) return {};
  const std::string name = files[0].filename().string();
  const std::string sum = test::RunCommand("md5sum " + test::ShellQuote(files[0].string())).substr(0, 32);
  EXPECT_EQ(name, "job" + kind + sum + ".bin");
  return test::ReadAll(files[0]);
}

Bytes Slice(const Bytes& b, size_t at, size_t len) {
  // An out-of-range request gives an empty vector, so a short output makes the comparison fail
  // rather than read past its end.
  return at + len <= b.size() ? Bytes(b.begin() + static_cast<ptrdiff_t>(at), b.begin() + static_cast<ptrdiff_t>(at + len)) : Bytes{};
}
// Checks the half-open range [from, to); there is no bounds check, so to must not pass b.size().
// An empty range is true.
bool AllFF(const Bytes& b, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i)
    if (b[i] != 0xFF) return false;
  return true;
}
// Little-endian 16-bit read of b[at] and b[at + 1], matching how Payload stores a control word.
uint16_t WordAt(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// Stands a test folder in for the executable's folder, with marker files.
class ExeDirGuard {
 public:
  // Creates exe/dll under the folder and, on request, empty notready.switch and
  // noupperstack.switch markers there. The single-bank tests show notready clearing bit 7 of the
  // control words and noupperstack leaving the upperstack out. The destructor sets the executable
  // folder back to an empty path.
  ExeDirGuard(const test::TempDir& dir, bool notReady, bool noUpperstack) {
    fs::create_directories(dir / "exe" / "dll");
    if (notReady) dir.WriteText("exe/dll/notready.switch", "");
    if (noUpperstack) dir.WriteText("exe/dll/noupperstack.switch", "");
    SetExecutableDirForTesting(dir / "exe");
  }
  ~ExeDirGuard() { SetExecutableDirForTesting({}); }
};

// --- Raw flash image ----------------------------------------------------------

TEST(RawImageMP, RangeChecksOfImagesAndUserData) {
  test::TempDir dir;
  const Bytes userBytes = Payload(0x40, 9);
  // Worked edges: an APP at kBase + 0x1F00 with 0x100 bytes ends at offset 0x2000, exactly
  // FLASH_SIZE, and passes, while 0x101 fails. With base 0, 0xFFFFFF00 + 0x100 wraps to 0 in 32
  // bits and must still be refused. User data at 0x801fc0 of 0x40 bytes ends at 0x802000 and
  // passes; "801fc1" without the 0x prefix is still read as hex and ends one byte over.
  const struct Case {
    const char* label;
    uint32_t flashBase;
    int32_t flashSize;   // 0x7FFFFFFF: no FLASH_SIZE entry
    uint32_t address;    // of the APP image (size 0: no image)
    uint32_t length;
    const char* userAddress;  // nullptr: no user data
    int32_t userSize;
    bool userHasData;
    int result;
  } cases[] = {
      {"image ends exactly at FLASH_SIZE", kBase, 0x2000, kBase + 0x1F00, 0x100, nullptr, 0, true, 0},
      {"one byte more", kBase, 0x2000, kBase + 0x1F00, 0x101, nullptr, 0, true, -1},
      {"image below the flash base", kBase, 0x2000, kBase - 4, 0x10, nullptr, 0, true, -1},
      {"address plus length would wrap in 32 bits", 0, 0x2000, 0xFFFFFF00, 0x100, nullptr, 0, true, -1},
      {"user data ends exactly at FLASH_SIZE", kBase, 0x2000, kBase, 0x10, "0x00801fc0", 0x40, true, 0},
      {"user data one byte over", kBase, 0x2000, kBase, 0x10, "801fc1", 0x40, true, -1},
      {"user data below the flash base", kBase, 0x2000, kBase, 0x10, "0x007ffff0", 0x40, true, -1},
      {"user data without data", kBase, 0x2000, kBase, 0x10, "0x00801000", 0x40, false, -1},
      {"user data size beyond its data", kBase, 0x2000, kBase, 0x10, "0x00801000", 0x41, true, -1},
      {"FLASH_SIZE of 0", kBase, 0, kBase, 0x10, nullptr, 0, true, -1},
      {"FLASH_SIZE negative", kBase, -4096, kBase, 0x10, nullptr, 0, true, -1},
      {"no FLASH_SIZE", kBase, 0x7FFFFFFF, kBase, 0x10, nullptr, 0, true, -1},
  };
  // Each case writes to its own folder, so FileCount sees only that case's files.
  int n = 0;
  for (const Case& c : cases) {
    const fs::path out = dir / ("out" + std::to_string(n++));
    fs::create_directories(out);
    RawOper oper;
    oper.flashBase = c.flashBase;
    oper.Put(kApp0, Payload(c.length, 3), c.address);
    RawImageInputs in = Inputs(oper, out);
    // The 0x7FFFFFFF sentinel leaves FLASH_SIZE out; only that case expects the "cannot find flash
    // Size!" log line.
    if (c.flashSize != 0x7FFFFFFF) in.layoutSizes[kFlashSizeKey] = c.flashSize;
    if (c.userAddress) {
      in.userData.push_back({.address = c.userAddress,
                             .data = c.userHasData ? std::optional(std::span(userBytes)) : std::nullopt,
                             .size = c.userSize});
    }
    std::string log;
    in.log = [&log](std::string_view line) { log += line; };
    EXPECT_EQ(GenerateRawDataMP(in), c.result) << c.label;
    EXPECT_EQ(log, c.flashSize == 0x7FFFFFFF ? "cannot find flash Size!\n" : "") << c.label;
    // Success writes exactly one file and every refusal writes none.
    EXPECT_EQ(FileCount(out), c.result == 0 ? 1u : 0u) << c.label;
  }
}

TEST(RawImageMP, PlacesPayloadsAndUserDataAtTheirOffsets) {
  test::TempDir dir;
  RawOper oper;
  // The ROM patch's layout size of 0x800 does not pad the raw image: bytes after its 300 are
  // expected to stay 0xFF up to the APP at 0x1000.
  const Bytes rom = Payload(300, 1), app = Payload(1000, 2), packed = Payload(200, 7);
  oper.Put(kRom, rom, kBase + 0x100);
  ImageSlot& appSlot = oper.Put(kApp0, app, kBase + 0x1000);
  // A compressed slot still gives its plain payload to the raw flash image.
  appSlot.compress = true;
  appSlot.packedData.assign(512, 0x11);
  appSlot.packedData.insert(appSlot.packedData.end(), packed.begin(), packed.end());
  const Bytes user1 = Payload(64, 5), user2 = Payload(16, 6);
  RawImageInputs in = Inputs(oper, dir.path());
  in.layoutSizes = {{kFlashSizeKey, 0x2000}, {kRom, 0x800}};
  // The second entry overlaps the first and the APP image: later copies win.
  in.userData = {{.address = "0x00801800", .data = std::span(user1), .size = 64},
                 {.address = "0x801830", .data = std::span(user2), .size = 16},
                 {.address = "0x8013e0", .data = std::span(user2), .size = 8}};

  ASSERT_EQ(GenerateRawDataMP(in), 0);
  const Bytes raw = OnlyOutput(dir.path(), "_RAW-");
  // The raw image is FLASH_SIZE bytes long whatever the images cover; unused bytes are 0xFF.
  ASSERT_EQ(raw.size(), 0x2000u);
  EXPECT_TRUE(AllFF(raw, 0, 0x100));
  EXPECT_EQ(Slice(raw, 0x100, 300), rom);
  EXPECT_TRUE(AllFF(raw, 0x100 + 300, 0x1000));
  EXPECT_EQ(Slice(raw, 0x1000, 0x3E0), Slice(app, 0, 0x3E0));
  EXPECT_EQ(Slice(raw, 0x13E0, 8), Slice(user2, 0, 8));
  EXPECT_EQ(Slice(raw, 0x13E8, 1000 - 0x3E8), Slice(app, 0x3E8, 1000 - 0x3E8));
  EXPECT_TRUE(AllFF(raw, 0x1000 + 1000, 0x1800));
  EXPECT_EQ(Slice(raw, 0x1800, 0x30), Slice(user1, 0, 0x30));
  EXPECT_EQ(Slice(raw, 0x1830, 16), user2);
  EXPECT_TRUE(AllFF(raw, 0x1840, 0x2000));
}

TEST(RawImageMP, FailedMergeAndMd5WriteNothing) {
  test::TempDir dir;
  RawOper oper;
  oper.Put(kApp0, Payload(16, 1), kBase);
  RawImageInputs in = Inputs(oper, dir.path());
  in.layoutSizes[kFlashSizeKey] = 0x1000;
  // A nonzero merge result is refused with -1 before anything is written.
  in.mergeResult = -3;
  EXPECT_EQ(GenerateRawDataMP(in), -1);
  in.mergeResult = 0;
  // An MD5 callback that fails also gives -1, and neither refusal leaves a file.
  in.md5 = [](const uint8_t*, uint32_t, std::string&) { return 5; };
  EXPECT_EQ(GenerateRawDataMP(in), -1);
  EXPECT_EQ(FileCount(dir.path()), 0u);
}

// A file-size limit stands in for a full disk: each raw-image writer fails
// and removes the file it had started.
TEST(RawImageWriters, FullDiskRemovesThePartialFile) {
  // Both writers take the same RawImageInputs, so one case table runs each under the same size
  // limit.
  const struct {
    const char* label;
    int (*write)(const RawImageInputs&);
  } cases[] = {
      {"raw flash image", GenerateRawDataMP},
      {"dual-bank OTA raw images", GenerateRawDataDualBank},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    RawOper oper;
    oper.Put(kRom, Payload(3000, 1), kBase + 0x100);
    oper.Put("Bank1 ROM Patch Image", Payload(3000, 2), kBase + 0x10000);
    RawImageInputs in = Inputs(oper, dir.path());
    // FLASH_SIZE 0x20000 puts the raw flash image far past the 1024-byte file limit, and each bank
    // file likewise holds a 3000-byte ROM patch, so each writer must hit the limit while writing.
    in.layoutSizes = {{kFlashSizeKey, 0x20000}};
    for (const char* name : kNames) in.layoutSizes[name] = 0x2000;
    int result = 0;
    {
      // The limit lives only inside this block, so the second call below runs without it.
      test::FileSizeLimit limit(1024);
      ASSERT_TRUE(limit.ok());
      result = c.write(in);
    }
    EXPECT_NE(result, 0);
    EXPECT_EQ(FileCount(dir.path()), 0u);
    // Without the limit the same call writes its files.
    EXPECT_EQ(c.write(in), 0);
    EXPECT_GT(FileCount(dir.path()), 0u);
  }
}

// --- OTA raw images: choice of writer -----------------------------------------

TEST(RawImageOTA, OtaTempSizeChoosesTheWriter) {
  test::TempDir dir;
  // No marker files, so the single-bank path runs with its defaults.
  ExeDirGuard exe(dir, false, false);
  // Expected: an OTA_TMP_SIZE of 0 or less picks the dual-bank writer, which writes bank 0, bank 1
  // and the joined file; a positive size picks the single-bank writer, which writes only the
  // joined "_OTA_RAW-" file; a missing entry is refused with -1 and a log line.
  const struct {
    const char* label;
    bool present;
    int32_t tmpSize;
    int result;
    bool dual;
  } cases[] = {
      {"0 selects dual bank", true, 0, 0, true},
      {"negative selects dual bank", true, -16, 0, true},
      {"positive selects single bank", true, 0x4000, 0, false},
      {"missing", false, 0, -1, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path out = dir / ("out" + std::to_string(n++));
    fs::create_directories(out);
    RawOper oper;
    oper.Put(kRom, Payload(64, 1), kBase);
    oper.Put(kApp0, Payload(100, 2), kBase);
    oper.Put("Bank1 ROM Patch Image", Payload(64, 3), kBase);
    oper.Put(kApp1, Payload(100, 4), kBase);
    RawImageInputs in = Inputs(oper, out);
    for (const char* name : kNames) in.layoutSizes[name] = 0x100;
    if (c.present) in.layoutSizes[kOtaTmpSizeKey] = c.tmpSize;
    std::string log;
    in.log = [&log](std::string_view line) { log += line; };
    EXPECT_EQ(GenerateRawDataOTA(in), c.result) << c.label;
    EXPECT_EQ(log, c.present ? "" : "cannot find OTA Temp Size!\n");
    EXPECT_EQ(Outputs(out, "_OTABANK0_RAW-").size(), c.dual ? 1u : 0u) << c.label;
    EXPECT_EQ(Outputs(out, "_OTABANK1_RAW-").size(), c.dual ? 1u : 0u) << c.label;
    EXPECT_EQ(Outputs(out, "_OTA_RAW-").size(), c.result == 0 ? 1u : 0u) << c.label;
  }
}

// --- Dual bank ------------------------------------------------------------------

TEST(RawImageDualBank, BanksRoundUpToTheDfuBlock) {
  test::TempDir dir;
  // With kDfuBlockNotSet the sizes round as with 232: 1000 bytes become 5 x 232 = 1160 and 928 = 4
  // x 232 stays. Both banks must round to the same size: 928 against 1000 gives 928 against 1160
  // and is refused with -4. With block 4096, 1 and 4000 both become 4096. A block of 0 or below
  // gives kRawBadDfuBlock.
  const struct {
    const char* label;
    int32_t block;
    size_t app0, app1;
    int result;
    size_t bankSize;
  } cases[] = {
      {"1000 bytes become 1160", kDfuBlockNotSet, 1000, 1000, 0, 1160},
      {"928 stays", kDfuBlockNotSet, 928, 928, 0, 928},
      {"explicit 232", 232, 1000, 1000, 0, 1160},
      {"different contents, same rounded size", kDfuBlockNotSet, 1000, 1100, 0, 1160},
      {"different sizes", kDfuBlockNotSet, 928, 1000, -4, 0},
      {"other block", 4096, 1, 4000, 0, 4096},
      {"block 0", 0, 1000, 1000, kRawBadDfuBlock, 0},
      {"negative block", -232, 1000, 1000, kRawBadDfuBlock, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path out = dir / ("out" + std::to_string(n++));
    fs::create_directories(out);
    RawOper oper;
    const Bytes a0 = Payload(c.app0, 1), a1 = Payload(c.app1, 2);
    // Only the APP slots are filled and with no address, so each bank is its APP payload followed
    // by 0xFF padding.
    oper.Put(kApp0, a0);
    oper.Put(kApp1, a1);
    RawImageInputs in = Inputs(oper, out);
    for (const char* name : kNames) in.layoutSizes[name] = 0x2000;
    in.dfuBlockSize = c.block;
    ASSERT_EQ(GenerateRawDataDualBank(in), c.result) << c.label;
    if (c.result != 0) {
      EXPECT_EQ(FileCount(out), 0u) << c.label;
      continue;
    }
    const Bytes b0 = OnlyOutput(out, "_OTABANK0_RAW-");
    const Bytes b1 = OnlyOutput(out, "_OTABANK1_RAW-");
    ASSERT_EQ(b0.size(), c.bankSize) << c.label;
    ASSERT_EQ(b1.size(), c.bankSize) << c.label;
    EXPECT_EQ(Slice(b0, 0, c.app0), a0) << c.label;
    EXPECT_TRUE(AllFF(b0, c.app0, c.bankSize)) << c.label;
    EXPECT_EQ(Slice(b1, 0, c.app1), a1) << c.label;
  }
}

TEST(RawImageDualBank, FillsByLayoutSizesAndNamesEachFileByItsOwnMd5) {
  test::TempDir dir;
  RawOper oper;
  const Bytes hdr0 = Payload(40, 1), rom0 = Payload(100, 2), app0 = Payload(300, 3);
  const Bytes hdr1 = Payload(40, 4), rom1 = Payload(120, 5), app1 = Payload(280, 6);
  oper.Put("Bank0 OTA Header File", hdr0);
  oper.Put(kRom, rom0);
  oper.Put(kApp0, app0);
  oper.Put("Bank1 OTA Header File", hdr1);
  oper.Put("Bank1 ROM Patch Image", rom1);
  oper.Put(kApp1, app1);
  RawImageInputs in = Inputs(oper, dir.path());
  // Headers 64, ROM patches 128; the APP counts by its payload, not its 4096.
  for (const char* name : kNames) in.layoutSizes[name] = 4096;
  in.layoutSizes["Bank0 OTA Header File"] = in.layoutSizes["Bank1 OTA Header File"] = 64;
  in.layoutSizes[kRom] = in.layoutSizes["Bank1 ROM Patch Image"] = 128;
  // Not held by the operator: never asked for.
  in.layoutSizes.erase("Bank0 Upperstack Image");
  // With Bank0 Upperstack gone from both the map and the layout sizes, the writer must not ask for
  // it.
  oper.fileTypeMap.erase("Bank0 Upperstack Image");

  ASSERT_EQ(GenerateRawDataDualBank(in), 0);
  const Bytes b0 = OnlyOutput(dir.path(), "_OTABANK0_RAW-");
  const Bytes b1 = OnlyOutput(dir.path(), "_OTABANK1_RAW-");
  const Bytes both = OnlyOutput(dir.path(), "_OTA_RAW-");
  // 64 + 128 + 300 = 492 and 64 + 128 + 280 = 472 both round to 696.
  ASSERT_EQ(b0.size(), 696u);
  ASSERT_EQ(b1.size(), 696u);
  EXPECT_EQ(Slice(b0, 0, 40), hdr0);
  EXPECT_TRUE(AllFF(b0, 40, 64));
  EXPECT_EQ(Slice(b0, 64, 100), rom0);
  EXPECT_TRUE(AllFF(b0, 164, 192));
  EXPECT_EQ(Slice(b0, 192, 300), app0);
  EXPECT_TRUE(AllFF(b0, 492, 696));
  EXPECT_EQ(Slice(b1, 0, 40), hdr1);
  EXPECT_EQ(Slice(b1, 64, 120), rom1);
  EXPECT_EQ(Slice(b1, 192, 280), app1);
  // The joined file is bank 0's bytes followed by bank 1's.
  Bytes joined = b0;
  joined.insert(joined.end(), b1.begin(), b1.end());
  EXPECT_EQ(both, joined);
}

TEST(RawImageDualBank, RefusalsWriteNoFile) {
  test::TempDir dir;
  // A held but unselected type with no layout entry gives -3; a selected type whose size is -1
  // gives -2 with a log line that has no space before "size". A payload of 100 in a layout size of
  // 99 and a size of -2 both give kRawImageLongerThanLayout, so only -1 counts as unknown. The log
  // strings are compared exactly.
  const struct {
    const char* label;
    const char* name;     // layout size changed for this name
    int32_t layoutSize;   // INT32_MIN: entry removed
    int32_t mergeResult;
    int result;
    const char* log;
  } cases[] = {
      {"held type without layout size, not selected", "Bank1 Upperstack Image", INT32_MIN, 0, -3,
       "Cannot find Bank1 Upperstack Image\n"},
      {"selected type with unknown size", kRom, -1, 0, -2, "Cannot find Bank0 ROM Patch Imagesize\n"},
      {"payload longer than its layout size", kRom, 99, 0, kRawImageLongerThanLayout, ""},
      {"negative layout size", kRom, -2, 0, kRawImageLongerThanLayout, ""},
      {"merge failed", kRom, 100, 1, -1, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path out = dir / ("out" + std::to_string(n++));
    fs::create_directories(out);
    RawOper oper;
    oper.Put(kRom, Payload(100, 1));
    oper.Put("Bank1 ROM Patch Image", Payload(100, 2));
    RawImageInputs in = Inputs(oper, out);
    // Every layout size equals the 100-byte payloads, the largest size the writer accepts, so each
    // case changes one thing.
    for (const char* name : kNames) in.layoutSizes[name] = 100;
    if (c.layoutSize == INT32_MIN)
      in.layoutSizes.erase(c.name);
    else
      in.layoutSizes[c.name] = c.layoutSize;
    in.mergeResult = c.mergeResult;
    std::string log;
    in.log = [&log](std::string_view line) { log += line; };
    EXPECT_EQ(GenerateRawDataDualBank(in), c.result) << c.label;
    EXPECT_EQ(log, c.log) << c.label;
    EXPECT_EQ(FileCount(out), 0u) << c.label;
  }
}

// --- Single bank ----------------------------------------------------------------

// Layout used below: ROM patch 0x100, boot loader 0x200, upperstack 0x100.
constexpr uint16_t kRomWordIn = 0x61A3;     // bits 13, 14 and 7 set
// The other words differ from the ROM patch's in their flag bits: bit 7 must be set in the output
// unless notready is present, and the loader and upperstack words start with it clear while the
// APP word starts with it set.
constexpr uint16_t kLoaderWordIn = 0x0055;  // bit 7 clear
constexpr uint16_t kUpperWordIn = 0x8055;   // bit 7 clear
constexpr uint16_t kAppWordIn = 0x40D5;     // bit 7 set

TEST(RawImageSingleBank, RomPatchWordAndReadyBits) {
  // Expected ROM patch words: from 0x61A3, bits 13 and 14 are cleared (0x01A3), then a boot loader
  // sets bit 13 (0x21A3), an APP bit 14 (0x41A3) and an upperstack bit 15 (0x81A3); all four give
  // 0xE1A3. notready also clears bit 7 (0xE123). noupperstack drops the upperstack and its bit
  // (0x61A3). Without a ROM patch the writer refuses with -11, yet the notready case still
  // succeeds.
  test::TempDir dir;
  struct Image {
    const char* name;
    uint16_t wordIn;
    size_t size;
  };
  const Image rom{kRom, kRomWordIn, 0xC0}, loader{kLoader, kLoaderWordIn, 0x180},
      upper{kUpper, kUpperWordIn, 0x80}, app{kApp0, kAppWordIn, 0x150};
  const struct Case {
    const char* label;
    bool withRom, withLoader, withUpper, withApp, notReady, noUpperstack;
    int result;
    uint16_t romWord;
  } cases[] = {
      {"ROM patch alone", true, false, false, false, false, false, 0, 0x01A3},
      {"boot loader follows", true, true, false, false, false, false, 0, 0x21A3},
      {"APP follows", true, false, false, true, false, false, 0, 0x41A3},
      {"upperstack follows", true, false, true, false, false, false, 0, 0x81A3},
      {"all four", true, true, true, true, false, false, 0, 0xE1A3},
      {"all four, notready", true, true, true, true, true, false, 0, 0xE123},
      {"noupperstack drops the upperstack", true, true, true, true, false, true, 0, 0x61A3},
      {"no ROM patch", false, true, false, true, false, false, -11, 0},
      {"no ROM patch, notready", false, true, true, true, true, false, 0, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string sub = "case" + std::to_string(n++);
    fs::create_directories(dir / sub);
    // A fresh executable folder for each case keeps one case's marker files out of the next.
    test::TempDir exeDir;
    ExeDirGuard exe(exeDir, c.notReady, c.noUpperstack);
    RawOper oper;
    std::vector<std::pair<Image, Bytes>> loaded;
    uint32_t seed = 1;
    // Images are loaded in output order, ROM patch, boot loader, upperstack, APP, and seeds count
    // only the images used.
    const std::array<std::pair<bool, Image>, 4> wanted = {
        {{c.withRom, rom}, {c.withLoader, loader}, {c.withUpper, upper}, {c.withApp, app}}};
    for (const auto& [use, img] : wanted) {
      if (!use) continue;
      loaded.emplace_back(img, Payload(img.size, seed++, img.wordIn));
      oper.Put(img.name, loaded.back().second);
    }
    RawImageInputs in = Inputs(oper, dir / sub);
    in.layoutSizes = {{kOtaTmpSizeKey, 0x1000}, {kRom, 0x100}, {kLoader, 0x200},
                      {kUpper, 0x100}, {kApp0, 0x10}};
    ASSERT_EQ(GenerateRawDataSingleBank(in), c.result) << c.label;
    if (c.result != 0) {
      EXPECT_EQ(FileCount(dir / sub), 0u) << c.label;
      continue;
    }
    const Bytes raw = OnlyOutput(dir / sub, "_OTA_RAW-");
    size_t pos = 0;
    for (const auto& [img, payload] : loaded) {
      const std::string name = img.name;
      if (name == kUpper && c.noUpperstack) continue;
      const std::string what = std::string(c.label) + ": " + name;
      // Expected word: the ROM patch takes the case's value; every other image has bit 7 set, or
      // cleared under notready.
      uint16_t word = img.wordIn;
      if (name == kRom)
        word = c.romWord;
      else
        word = c.notReady ? static_cast<uint16_t>(word & ~0x80) : static_cast<uint16_t>(word | 0x80);
      ASSERT_GE(raw.size(), pos + payload.size()) << what;
      // Only bytes 2 and 3 are edited: bytes 0-1 and everything from byte 4 on must equal the
      // payload.
      EXPECT_EQ(WordAt(raw, pos + 2), word) << what;
      EXPECT_EQ(Slice(raw, pos, 2), Slice(payload, 0, 2)) << what;
      EXPECT_EQ(Slice(raw, pos + 4, payload.size() - 4), Slice(payload, 4, payload.size() - 4)) << what;
      // The ROM patch, boot loader and upperstack advance by their layout
      // sizes, the APP image by its payload.
      const size_t advance = name == kApp0 ? payload.size() : name == kLoader ? 0x200u : 0x100u;
      EXPECT_TRUE(AllFF(raw, pos + payload.size(), pos + advance)) << what;
      pos += advance;
    }
    // The file ends right after the last image; it is not padded out to OTA_TMP_SIZE (0x1000
    // here).
    EXPECT_EQ(raw.size(), pos) << c.label;
  }
}

TEST(RawImageSingleBank, CompressedAppGivesItsPackedPayload) {
  test::TempDir dir;
  test::TempDir exeDir;
  ExeDirGuard exe(exeDir, false, false);
  RawOper oper;
  // The ROM patch word starts at 0, so its output word shows only the bits the writer sets. The
  // packed payload carries word 0x2000 to show that the single-bank writer edits the packed bytes,
  // not the plain ones.
  const Bytes rom = Payload(0x40, 1, 0x0000), plain = Payload(0x300, 2), packed = Payload(0x90, 3, 0x2000);
  oper.Put(kRom, rom, kBase);
  ImageSlot& appSlot = oper.Put(kApp0, plain, kBase + 0x100);
  appSlot.compress = true;
  appSlot.packedData.assign(512, 0x11);
  appSlot.packedData.insert(appSlot.packedData.end(), packed.begin(), packed.end());
  RawImageInputs in = Inputs(oper, dir.path());
  // FLASH_SIZE is set for the GenerateRawDataMP call at the end.
  in.layoutSizes = {{kOtaTmpSizeKey, 0x1000}, {kRom, 0x100}, {kFlashSizeKey, 0x1000}};

  ASSERT_EQ(GenerateRawDataSingleBank(in), 0);
  const Bytes ota = OnlyOutput(dir.path(), "_OTA_RAW-");
  ASSERT_EQ(ota.size(), 0x100u + packed.size());
  // 0x4080: bit 14 because an APP follows, bit 7 for ready; the packed APP's 0x2000 gains bit 7 to
  // become 0x2080.
  EXPECT_EQ(WordAt(ota, 2), 0x4080);
  EXPECT_EQ(WordAt(ota, 0x102), 0x2080);
  EXPECT_EQ(Slice(ota, 0x104, packed.size() - 4), Slice(packed, 4, packed.size() - 4));

  ASSERT_EQ(GenerateRawDataMP(in), 0);
  // The same inputs through the raw flash writer give the plain APP at 0x100 and the ROM patch
  // word still 0.
  const Bytes raw = OnlyOutput(dir.path(), "_RAW-");
  EXPECT_EQ(Slice(raw, 0x100, plain.size()), plain);
  EXPECT_EQ(Slice(raw, 0, rom.size()), rom);  // the raw flash image is never edited
}

TEST(RawImageSingleBank, RefusalsWriteNoFile) {
  test::TempDir dir;
  test::TempDir exeDir;
  ExeDirGuard exe(exeDir, false, false);
  constexpr int32_t kAbsent = INT32_MIN;
  const struct Case {
    // With layout sizes ROM 0x100, loader 0x200 and upperstack 0x100, the APP starts at 0x400, so
    // an OTA_TMP_SIZE of 0x600 leaves it 0x200 bytes: 0x200 fits and 0x201 gives -4. The boot
    // loader ends at 0x300, past 0x1FF, also -4; the upperstack ends at 0x400, past 0x37F, -6. A
    // loader layout of 0xFF below its 0x100-byte payload gives -5. These log strings lack a space
    // after "find" and are compared exactly.
    const char* label;
    int32_t tmpSize;
    int32_t romSize, loaderSize, upperSize;
    size_t appLen;
    int32_t mergeResult;
    int result;
    const char* log;
  } cases[] = {
      // ROM 0x80 bytes, boot loader 0x100, upperstack 0x80, then the APP.
      {"APP ends exactly at OTA_TMP_SIZE", 0x600, 0x100, 0x200, 0x100, 0x200, 0, 0, ""},
      {"APP one byte over", 0x600, 0x100, 0x200, 0x100, 0x201, 0, -4, ""},
      {"no OTA_TMP_SIZE", kAbsent, 0x100, 0x200, 0x100, 0x10, 0, -1, "cannot find OTA Temp Size!\n"},
      {"OTA_TMP_SIZE of 0", 0, 0x100, 0x200, 0x100, 0x10, 0, -1, ""},
      {"merge failed", 0x600, 0x100, 0x200, 0x100, 0x10, 2, -2, ""},
      {"ROM patch size unknown", 0x600, -1, 0x200, 0x100, 0x10, 0, -3,
       "Cannot findBank0 ROM Patch Imagesize\n"},
      {"ROM patch size missing", 0x600, kAbsent, 0x200, 0x100, 0x10, 0, -3,
       "Cannot findBank0 ROM Patch Imagesize\n"},
      {"ROM patch payload past OTA_TMP_SIZE", 0x7F, 0x100, 0x200, 0x100, 0x10, 0, -10, ""},
      {"ROM patch layout size past OTA_TMP_SIZE", 0xFF, 0x100, 0x200, 0x100, 0x10, 0, -10, ""},
      {"boot loader longer than its layout size", 0x600, 0x100, 0xFF, 0x100, 0x10, 0, -5, ""},
      {"boot loader size missing", 0x600, 0x100, kAbsent, 0x100, 0x10, 0, -5,
       "Cannot findBank0 Secure Boot Loader Imagesize\n"},
      {"boot loader past OTA_TMP_SIZE", 0x1FF, 0x100, 0x200, 0x100, 0x10, 0, -4, ""},
      {"upperstack size unknown", 0x600, 0x100, 0x200, -1, 0x10, 0, -7,
       "Cannot findBank0 Upperstack Imagesize\n"},
      {"upperstack past OTA_TMP_SIZE", 0x37F, 0x100, 0x200, 0x100, 0x10, 0, -6, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path out = dir / ("out" + std::to_string(n++));
    fs::create_directories(out);
    RawOper oper;
    oper.Put(kRom, Payload(0x80, 1));
    oper.Put(kLoader, Payload(0x100, 2));
    oper.Put(kUpper, Payload(0x80, 3));
    oper.Put(kApp0, Payload(c.appLen, 4));
    RawImageInputs in = Inputs(oper, out);
    in.mergeResult = c.mergeResult;
    const std::pair<const char*, int32_t> sizes[] = {
        {kOtaTmpSizeKey, c.tmpSize}, {kRom, c.romSize}, {kLoader, c.loaderSize}, {kUpper, c.upperSize}};
    for (const auto& [name, value] : sizes)
      if (value != kAbsent) in.layoutSizes[name] = value;
    std::string log;
    in.log = [&log](std::string_view line) { log += line; };
    EXPECT_EQ(GenerateRawDataSingleBank(in), c.result) << c.label;
    EXPECT_EQ(log, c.log) << c.label;
    EXPECT_EQ(FileCount(out), c.result == 0 ? 1u : 0u) << c.label;
    if (c.result == 0) {
      // The only passing case fills OTA_TMP_SIZE exactly, so the file is 0x600 bytes.
      EXPECT_EQ(OnlyOutput(out, "_OTA_RAW-").size(), static_cast<size_t>(c.tmpSize)) << c.label;
    }
  }
}

// Each writer that cannot have the memory of its image throws with a cause
// that says how many bytes, and writes no file: the dual-bank writer has the
// room for both banks joined before it writes its first bank.
TEST(RawImageWriters, OutOfMemoryFailsWithTheSizeAndWritesNothing) {
  test::TempDir dir;
  test::TempDir exeDir;
  ExeDirGuard exe(exeDir, false, false);
  RawOper oper;
  oper.Put("Bank0 OTA Header File", Payload(40, 1));
  oper.Put(kRom, Payload(100, 2, 0x0000), kBase);
  oper.Put(kApp0, Payload(300, 3), kBase + 0x1000);
  oper.Put("Bank1 OTA Header File", Payload(40, 4));
  oper.Put("Bank1 ROM Patch Image", Payload(120, 5));
  oper.Put(kApp1, Payload(280, 6));
  RawImageInputs in = Inputs(oper, dir.path());
  for (const char* name : kNames) in.layoutSizes[name] = 4096;
  in.layoutSizes["Bank0 OTA Header File"] = in.layoutSizes["Bank1 OTA Header File"] = 64;
  in.layoutSizes[kRom] = in.layoutSizes["Bank1 ROM Patch Image"] = 128;
  in.layoutSizes.erase(kUpper);
  oper.fileTypeMap.erase(kUpper);
  in.layoutSizes[kFlashSizeKey] = 0x10000;

  struct Case {
    const char* writer;
    std::function<int()> run;
    uint64_t limit;
    const char* cause;
  };
  // A copy with only the Bank0 ROM patch selected and OTA_TMP_SIZE 0x2000 drives the raw flash and
  // single-bank runs; the ROM patch must be there, or the single-bank writer refuses with -11.
  RawImageInputs bank0Only = in;
  bank0Only.selection = ImageBitmap{};
  bank0Only.selection.Set(static_cast<size_t>(oper.fileTypeMap.at(kRom).slot));
  bank0Only.layoutSizes[kOtaTmpSizeKey] = 0x2000;
  // Expected sizes: the raw flash image is FLASH_SIZE, 0x10000 = 65536 bytes; the single-bank
  // image is OTA_TMP_SIZE, 0x2000 = 8192. A limit of 1000 lets each 696-byte bank through but not
  // the 1392 = 2 x 696 of both joined.
  const Case cases[] = {
      {"raw flash", [&] { return GenerateRawDataMP(bank0Only); }, 0x10000,
       "out of memory: could not allocate 65536 bytes for the raw flash image"},
      // Each bank is 696 bytes (492 and 472 rounded to the DFU block).
      {"dual bank, a bank", [&] { return GenerateRawDataDualBank(in); }, 696,
       "out of memory: could not allocate 696 bytes for an OTA bank image"},
      {"dual bank, both joined", [&] { return GenerateRawDataDualBank(in); }, 1000,
       "out of memory: could not allocate 1392 bytes for the OTA raw image of both banks"},
      {"single bank", [&] { return GenerateRawDataSingleBank(bank0Only); }, 0x2000,
       "out of memory: could not allocate 8192 bytes for the OTA raw image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writer);
    ClearFailure();
    std::string cause = "nothing thrown";
    {
      test::AllocationLimit limit(c.limit);
      try {
        c.run();
      } catch (const OutOfMemoryError& e) {
        cause = OutOfMemoryCauseOf(e);
      }
    }
    EXPECT_EQ(cause, c.cause);
    // Running out of memory throws and records nothing for TakeFailure.
    EXPECT_EQ(TakeFailure(), "");
    EXPECT_EQ(FileCount(dir.path()), 0u);
    // With the memory there, the same writer writes.
    EXPECT_EQ(c.run(), 0);
    // The folder is emptied so the next case's FileCount starts from zero.
    fs::remove_all(dir.path());
    fs::create_directories(dir.path());
  }
}

TEST(RawImage, UnwritableOutputGivesTheWriteError) {
  test::TempDir dir;
  test::TempDir exeDir;
  ExeDirGuard exe(exeDir, false, false);
  RawOper oper;
  oper.Put(kRom, Payload(0x40, 1), kBase);
  oper.Put("Bank1 ROM Patch Image", Payload(0x40, 2), kBase);
  // The "missing" folder is never created, so opening any output file fails.
  RawImageInputs in = Inputs(oper, dir / "missing");
  for (const char* name : kNames) in.layoutSizes[name] = 0x100;
  in.layoutSizes[kFlashSizeKey] = 0x1000;
  in.layoutSizes[kOtaTmpSizeKey] = 0x1000;
  EXPECT_EQ(GenerateRawDataMP(in), -1);
  // The OTA writers report a write error as -9, while the raw flash writer gives -1 for this as
  // for its other refusals.
  EXPECT_EQ(GenerateRawDataDualBank(in), -9);
  EXPECT_EQ(GenerateRawDataSingleBank(in), -9);
  // With the MD5 callback failing as well, -8 comes back instead of -9: the MD5 step fails before
  // any file is opened.
  in.md5 = [](const uint8_t*, uint32_t, std::string&) { return 1; };
  EXPECT_EQ(GenerateRawDataDualBank(in), -8);
  EXPECT_EQ(GenerateRawDataSingleBank(in), -8);
  EXPECT_EQ(FileCount(dir.path()), 0u);
}

}  // namespace
}  // namespace tessaly
