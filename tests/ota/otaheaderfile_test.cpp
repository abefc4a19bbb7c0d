// The OTA header dialog's Confirm: its checks and messages, the overlap of
// flash ranges, and the file it writes.
#include "ota/otaheaderfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ota/otagenerators.h"
#include "platform/trace.h"
#include "tests/ota/otatestutil.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using test::kMarkerAbsent;
using test::U32At;

using Bytes = std::vector<uint8_t>;

// Cells default to black. The tests accept black and grey cells and reject red ones with a message
// naming the row.
OtaRowCells Row(std::string name, std::string address, std::string size, uint32_t addressColour = kOtaCellBlack,
                uint32_t sizeColour = kOtaCellBlack) {
  return {.name = std::move(name), .addressText = std::move(address), .sizeText = std::move(size),
          .addressColour = addressColour, .sizeColour = sizeColour};
}

// Counts every entry in the folder, so a test can show Confirm left nothing behind, or exactly one
// file.
size_t FilesIn(const fs::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++n;
  return n;
}

TEST(OtaConfirm, MessagesInTheirOrder) {
  const std::string boot = "Bank0 Secure Boot Loader Image";
  const std::string patch = "Bank0 ROM Patch Image";
  // Chip 0x6093C and bank 0 are used throughout. Every case fails, so none writes a file or
  // returns a path.
  const OtaRunSettings plain{.checkType = kOtaCheckSha256, .version = {1, 0, 0, 1}};
  OtaRunSettings keyShownEmpty = plain;
  keyShownEmpty.keyEditVisible = true;
  struct Case {
    const char* what;
    OtaRunSettings settings;
    std::vector<OtaRowCells> rows;
    std::string message;
  };
  // The inputs show the order of the checks. The key check comes first. An empty size beats a red
  // address in the same row, and in the third case a red address beats a red size. The overlap of
  // 0x00810000 plus 0x2000 with 0x00811000 is checked last.
  const std::vector<Case> cases = {
      {"key edit shown and empty", keyShownEmpty, {Row(boot, "0x00810000", "")}, "Please load Rsa Key first!"},
      {"first of two rows without size", plain,
       {Row(boot, "0x00810000", "", kOtaCellRed), Row(patch, "0x00820000", "")}, boot + ": Size is empty!"},
      {"red address", plain,
       {Row(boot, "0x00810000", "0x1000"), Row(patch, "0x00820001", "0x1000", kOtaCellRed, kOtaCellRed)},
       patch + ": Address Setting is not correct!"},
      {"red size", plain, {Row(boot, "0x00810000", "0x1001", kOtaCellGrey, kOtaCellRed)},
       boot + ": Size Setting is not correct!"},
      {"overlap", plain, {Row(boot, "0x00810000", "0x2000"), Row(patch, "0x00811000", "0x1000")},
       "Flash Layout Overlapped !"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir out;
    auto gen = CreateOtaGenerator(0x6093C, kMarkerAbsent);
    const OtaConfirmResult r = RunOtaConfirm(*gen, 0x6093C, 0, c.settings, c.rows, out.path());
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.headerPath, "");
    EXPECT_EQ(FilesIn(out.path()), 0u);
  }
}

TEST(OtaConfirm, GeneratorFailureShowsItsReason) {
  test::TempDir out;
  auto gen = CreateOtaGenerator(0x6093C, kMarkerAbsent);
  // With the key edit shown, the key is used even when the check is None. With no rows, the
  // generator's own reason follows the fixed first line.
  const OtaRunSettings settings{.checkType = kOtaCheckNone,
                                .keyEditVisible = true,
                                .keyPath = (out / "no-such-key.pem").string()};
  const OtaConfirmResult r = RunOtaConfirm(*gen, 0x6093C, 0, settings, {}, out.path());
  EXPECT_EQ(r.message, "Generate OTA Header file failed.\nThe RSA key " + (out / "no-such-key.pem").string() +
                           " cannot be used: the key file cannot be read");
  EXPECT_EQ(r.headerPath, "");
  EXPECT_EQ(FilesIn(out.path()), 0u);
}

TEST(OtaConfirm, SuccessWritesTheFileUnderItsMd5) {
  test::TempDir out;
  auto gen = CreateOtaGenerator(0x6093C, kMarkerAbsent);
  // A key path in a hidden key edit is not used: the header is unsigned.
  const OtaRunSettings settings{.checkType = kOtaCheckCrc,
                                .keyEditVisible = false,
                                .keyPath = (out / "no-such-key.pem").string(),
                                .version = {1, 2, 3, 4}};
  // The second row has an empty address and size 0x0. It is written as address 0 at buffer offset
  // 928, the entry just before the APP Image's at 936.
  const std::vector<OtaRowCells> rows = {Row("Bank0 APP Image", "0x00820000", "0x3000"),
                                         Row("Bank0 ROM Patch Image", "", "0x0")};
  const OtaConfirmResult r = RunOtaConfirm(*gen, 0x6093C, 0, settings, rows, out.path());
  ASSERT_TRUE(r.ok()) << r.message;
  const fs::path path = r.headerPath;
  EXPECT_EQ(path.parent_path(), out.path());
  const Bytes file = test::ReadAll(path);
  // 512 bytes ahead of a 1024-byte header.
  ASSERT_EQ(file.size(), 1536u);
  // md5sum prints 32 hex digits first, so the file name carries the hash of the written bytes.
  const std::string md5 = test::RunCommand("md5sum " + test::ShellQuote(path.string())).substr(0, 32);
  EXPECT_EQ(path.filename().string(), "OTAHeader_Bank0-" + md5 + ".bin");
  EXPECT_EQ(U32At(file, 936), 0x00820000u);
  EXPECT_EQ(U32At(file, 940), 0x3000u);
  EXPECT_EQ(U32At(file, 928), 0u);  // empty address reads as 0
  // Without a signing key, these two regions keep their 0xFF fill: 260 bytes from header 112 and
  // 256 from header 752.
  EXPECT_EQ(Bytes(file.begin() + 512 + 112, file.begin() + 512 + 372), Bytes(260, 0xFF));
  EXPECT_EQ(Bytes(file.begin() + 512 + 752, file.begin() + 512 + 1008), Bytes(256, 0xFF));

  // The same inputs again: the same name, one file.
  const OtaConfirmResult again = RunOtaConfirm(*gen, 0x6093C, 0, settings, rows, out.path());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.headerPath, r.headerPath);
  EXPECT_EQ(FilesIn(out.path()), 1u);
}

TEST(OtaConfirm, Tirn4Bank1GetsItsFixedEntries) {
  test::TempDir out;
  auto gen = CreateOtaGenerator(0x609310, kMarkerAbsent);
  const OtaRunSettings settings{.checkType = kOtaCheckSha256, .version = {1, 0, 0, 1}};
  // Only the APP Image row is given; the fixed bank-1 entries are entered by Confirm itself.
  const std::vector<OtaRowCells> rows = {Row("Bank1 APP Image", "0x04200000", "0x10000")};
  const OtaConfirmResult r = RunOtaConfirm(*gen, 0x609310, 1, settings, rows, out.path());
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(fs::path(r.headerPath).filename().string().substr(0, 16), "OTAHeader_Bank1-");
  const Bytes file = test::ReadAll(r.headerPath);
  // 512 plus a 1280-byte header.
  ASSERT_EQ(file.size(), 1792u);
  // Each fixed entry gets its set address with size 0.
  for (uint32_t index : {11u, 12u}) {  // PMC Patch, BT System Patch
    EXPECT_EQ(U32At(file, gen->GetOTAImageEntryOffset(index)), 0x04181000u);
    EXPECT_EQ(U32At(file, gen->GetOTAImageEntryOffset(index) + 4), 0u);
  }
  for (uint32_t index : {14u, 15u, 17u}) {  // DSP Patch, DSP APP, DSP Data
    EXPECT_EQ(U32At(file, gen->GetOTAImageEntryOffset(index)), 0x04297000u);
    EXPECT_EQ(U32At(file, gen->GetOTAImageEntryOffset(index) + 4), 0u);
  }
  EXPECT_EQ(U32At(file, gen->GetOTAImageEntryOffset(2)), 0x04200000u);
}

TEST(OtaConfirm, UnwritableFolderLeavesNoFileAndKeepsThePath) {
  test::TempDir out;
  // A plain file where a folder is needed makes creating the output file fail with "Not a
  // directory".
  const fs::path plain = out.WriteText("plain", "x");
  std::vector<std::string> traces;
  SetTraceSinkForTesting([&](std::string_view line) { traces.emplace_back(line); });
  auto gen = CreateOtaGenerator(0x6093C, kMarkerAbsent);
  const OtaRunSettings settings{.checkType = kOtaCheckCrc};
  const OtaConfirmResult r = RunOtaConfirm(*gen, 0x6093C, 1, settings, {}, plain / "sub");
  // The sink is reset before the checks, so a failing assertion cannot leave it writing into
  // `traces` after the test ends.
  SetTraceSinkForTesting({});
  // The path is still reported, inside the folder that could not be made, with the bank in its
  // name.
  EXPECT_EQ(fs::path(r.headerPath).parent_path(), plain / "sub");
  EXPECT_EQ(fs::path(r.headerPath).filename().string().substr(0, 16), "OTAHeader_Bank1-");
  EXPECT_EQ(r.message, "Generate OTA Header file failed.\nCan't create file " + r.headerPath + ": Not a directory");
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0], "Can't create file " + r.headerPath + ", error = Not a directory\n");
  // Only the plain file is in the folder.
  EXPECT_EQ(FilesIn(out.path()), 1u);
}

TEST(OtaConfirm, CellsReadAsUnsignedHexadecimal) {
  struct Case {
    int32_t chip;
    std::string address;
    uint32_t stored;
  };
  // Cells read as unsigned 32-bit hex: 0x80000000 and 0x7FFFF000 are kept by both chips.
  // 0xFFFFFFFF is kept for 0x6093C but stored as 0 for 0x6093E.
  const std::vector<Case> cases = {
      {0x6093E, "0xFFFFFFFF", 0},          {0x6093C, "0xFFFFFFFF", 0xFFFFFFFF},
      {0x6093E, "0x80000000", 0x80000000}, {0x6093C, "0x80000000", 0x80000000},
      {0x6093C, "0x7FFFF000", 0x7FFFF000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.chip) + " " + c.address);
    test::TempDir out;
    auto gen = CreateOtaGenerator(c.chip, kMarkerAbsent);
    const std::vector<OtaRowCells> rows = {Row("Bank0 APP Image", c.address, "0x1000", kOtaCellGrey, kOtaCellGrey)};
    // Default settings: no key edit, and the default check type and version.
    const OtaConfirmResult r = RunOtaConfirm(*gen, c.chip, 0, {}, rows, out.path());
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(U32At(test::ReadAll(r.headerPath), 936), c.stored);
  }
}

// CheckFlashLayoutOverlap returns -1 on any overlap and 0 otherwise. A range ends one byte before
// start plus size, so touching ranges pass, and the order of rows does not matter. An empty
// address reads as 0, so 0..0x1000 covers 0x800.
TEST(OtaConfirm, OverlapTable) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> ranges;  // address, size
    int result;
  };
  // A zero-size range overlaps nothing even inside another, and an empty size counts as zero.
  // 0xFFFFE000 plus 0x3000 passes 4 GiB, and -1 shows the end is not wrapped round to 0x1000.
  // Addresses above 2 GiB compare as unsigned, so 0x90000000 and 0x80000000 are apart.
  const std::vector<Case> cases = {
      {"touching", {{"0x00800000", "0x1000"}, {"0x00801000", "0x2000"}}, 0},
      {"overlapping", {{"0x00800000", "0x2000"}, {"0x00801000", "0x1000"}}, -1},
      {"overlapping, other order", {{"0x00801000", "0x1000"}, {"0x00800000", "0x2000"}}, -1},
      {"equal starts", {{"0x00900000", "0x1000"}, {"0x00900000", "0x1000"}}, -1},
      {"inside the previous one", {{"0x00800000", "0x8000"}, {"0x00802000", "0x1000"}, {"0x00810000", "0x1000"}}, -1},
      {"size 0 inside another", {{"0x00800000", "0x8000"}, {"0x00802000", "0x0"}, {"0x00802000", ""}}, 0},
      {"empty address is 0", {{"", "0x1000"}, {"0x800", "0x1000"}}, -1},
      {"crossing 4 GiB", {{"0xFFFFE000", "0x3000"}, {"0xFFFFF000", "0x1000"}}, -1},
      {"above 2 GiB", {{"0x80000000", "0x2000"}, {"0x80001000", "0x1000"}}, -1},
      {"apart above 2 GiB", {{"0x90000000", "0x1000"}, {"0x80000000", "0x1000"}}, 0},
      {"no rows", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<OtaRowCells> rows;
    for (const auto& [address, size] : c.ranges) rows.push_back(Row("x", address, size));
    EXPECT_EQ(CheckFlashLayoutOverlap(rows), c.result);
  }
}

}  // namespace
}  // namespace tessaly
