/*
 * Tests CPackData, which writes a packet from an operator's slots. The chip table fixes the packet
 * version, indicator length and type byte. The header holds a slot bitmap and one 12-byte entry
 * per selected slot, followed by the images in slot order, the tail and any layout file. The file
 * is written at the output path and then renamed to the stem plus "-" and the MD5 of its bytes;
 * failures leave no file. Also checked: reading a packet back through the unpack calls, and the
 * raw flash image.
 */
#include "core/packdata.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/jsonjob.h"
#include "platform/md5.h"
#include "tests/support/filesizelimit.h"
#include "tests/support/imagebuilder.h"
#include "tests/core/packdata_fixture.h"
#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using test::FixtureImage;
using test::FixtureOper;
using test::FromHex;
using test::PlatformMd5;
using test::SelectionOf;

using test::Le32;

// Lists every entry of a folder, used to show that failures leave nothing behind.
std::vector<fs::path> FilesIn(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
  return out;
}

// Writes the packet into `dir` and returns its final path ("" on failure).
struct WriteOutcome {
  int result;
  std::string path;
  std::string stdoutText;
};
// stem is the output file name; its extension is dropped when the final name is formed, so
// "job.bin" becomes "job-<md5>.bin".
WriteOutcome WriteInto(FixtureOper& oper, const test::TempDir& dir, int32_t chip,
                       const ImageBitmap& selection, const std::string& stem = "job.bin") {
  CPackData pack(oper);
  pack.SetChipCode(chip);
  pack.SetOutputPath((dir / stem).string());
  pack.SetMD5Callback(PlatformMd5);
  std::string out;
  pack.SetLogOutput([&out](std::string_view line) { out += line; });
  const int result = pack.WritePacket(selection);
  return {result, pack.packetPath(), out};
}

// Version 1 chips use a 4-byte indicator and version 2 chips a 32-byte one. An unknown code falls
// back to version 1 with type byte 0 and an empty name. Names are looked up in the table, not
// formed from the code: 0x6093F is "6093H".
TEST(PackData, ChipTable) {
  const struct {
    int32_t code;
    int32_t version;
    int32_t indicatorLen;
    uint8_t icByte;
    const char* name;
  } cases[] = {
      {0x6093A, 1, 4, 3, ""},          {0x6093C, 1, 4, 5, "6093C"},
      {0x6093D, 1, 4, 9, "6093D"},     {0x6093E, 1, 4, 12, "6093E"},
      {0x6093F, 1, 4, 16, "6093H"},    {0x60121, 1, 4, 16, "6012RDM"},
      {0x6013F, 2, 32, 14, "6013F"},   {0x60120, 2, 32, 15, "6012KPE"},
      {0x60130, 2, 32, 15, "6013LSX"}, {0x609310, 2, 32, 15, "6093G_VA"},
      {0x609311, 2, 32, 15, "6093G_VB"},
      {0x12345, 1, 4, 0, ""},  // outside the table
  };
  FixtureOper oper;
  CPackData pack(oper);
  for (const auto& c : cases) {
    pack.SetChipCode(c.code);
    EXPECT_EQ(pack.packetVersion(), c.version) << std::hex << c.code;
    EXPECT_EQ(pack.GetIndicatorLen(), c.indicatorLen) << std::hex << c.code;
    EXPECT_EQ(CPackData::GetICTypeByte(c.code), c.icByte) << std::hex << c.code;
    EXPECT_EQ(CPackData::GetICTypeName(c.code), c.name) << std::hex << c.code;
  }
}

// Only slots whose bit falls inside the indicator are counted. 4 bytes cover slots 0–31, so of {0,
// 1, 31, 32, 40, 255} version 1 counts 3; 32 bytes cover 0–255, so version 2 counts all 6.
TEST(PackData, IndicatorCountReadsOnlyTheIndicatorBytes) {
  FixtureOper oper;
  CPackData pack(oper);
  const ImageBitmap selection = SelectionOf({0, 1, 31, 32, 40, 255});
  pack.SetChipCode(0x6093C);
  EXPECT_EQ(pack.GetIndicatorCount(selection), 3);
  pack.SetChipCode(0x609310);
  EXPECT_EQ(pack.GetIndicatorCount(selection), 6);
}

// The base is the folder plus the stem without its last extension. A dot in the folder is not an
// extension, and a path without a folder gets "./". The last separator, '/' or '\', becomes '/',
// while earlier backslashes stay as they are.
TEST(PackData, OutputPathKeepsFolderAndStem) {
  const struct {
    const char* path;
    const char* base;
  } cases[] = {
      {"out/job.bin", "out/job"},
      {"job.bin", "./job"},  // no folder: the working folder, not the root
      {"job", "./job"},
      {"/job.bin", "/job"},
      {"a\\b\\c.v1.bin", "a\\b/c.v1"},
      {"dir.v2/pkt", "dir.v2/pkt"},
      {"x/y\\z.bin", "x/y/z"},
  };
  FixtureOper oper;
  CPackData pack(oper);
  // Before any SetOutputPath the base is "./ImgPacketFile".
  EXPECT_EQ(pack.outputBase(), "./ImgPacketFile");
  for (const auto& c : cases) {
    pack.SetOutputPath(c.path);
    EXPECT_EQ(pack.outputBase(), c.base) << c.path;
  }
}

// Sizes live in a map keyed by name: a repeated name replaces the value, and negative values are
// kept.
TEST(PackData, LayoutSizesAreInsertedOrReplaced) {
  FixtureOper oper;
  CPackData pack(oper);
  pack.SetLayoutSize("FLASH_SIZE", 0x100000);
  pack.SetLayoutSize("Bank0 APP Image", -1);
  pack.SetLayoutSize("FLASH_SIZE", 0x200000);
  EXPECT_EQ(pack.layoutSizes(), (std::map<std::string, int32_t>{{"Bank0 APP Image", -1}, {"FLASH_SIZE", 0x200000}}));
}

// Version 2 chip, slots 0, 1 (compressed) and 40, a tail and a layout file.
TEST(PackData, Version2PacketIsByteExact) {
  test::TempDir dir;
  FixtureOper oper;
  oper.plan = {
      {.slot = 0, .data = {0xA0, 0xA1, 0xA2}, .address = 0x00801000},
      {.slot = 1, .data = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4}, .packed = {{0xC0, 0xC1}}, .address = 0x00802000},
      {.slot = 40, .data = {0xD0}, .address = 0x02000000},
  };
  oper.planTail = {'T', 'L'};
  oper.flashMapName = "map.ini";
  oper.flashMapData = {'[', 'A', ']', '\r', '\n'};

  // Chip 0x609310 is version 2 with type byte 15, so the header is 40 bytes, plus a 32-byte
  // indicator, plus three 12-byte entries: 108 bytes.
  const WriteOutcome w = WriteInto(oper, dir, 0x609310, SelectionOf({0, 1, 40}));
  ASSERT_EQ(w.result, 0);
  const std::vector<uint8_t> file = test::ReadAll(w.path);

  // Field by field.
  ASSERT_GE(file.size(), 108u);
  EXPECT_EQ(file[0], 0x47);
  EXPECT_EQ(file[1], 0x4D);
  // The length field counts only the header and the stored image bytes: 108 + 3 + 2 (slot 1
  // packed) + 1 = 114. The tail and the layout file are left out.
  EXPECT_EQ(Le32(file, 2), 108u + 3 + 2 + 1);  // header + stored sizes
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 6, file.begin() + 38), std::vector<uint8_t>(32, 0));
  EXPECT_EQ(file[38], 2);
  EXPECT_EQ(file[39], 15);
  const ImageBitmap selection = SelectionOf({0, 1, 40});
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 40, file.begin() + 72),
            std::vector<uint8_t>(selection.bytes().begin(), selection.bytes().end()));
  // Each entry is an address, a stored size and a zero word; slot 1 stores 2, the size of its
  // packed form.
  const uint32_t entries[3][3] = {{0x00801000, 3, 0}, {0x00802000, 2, 0}, {0x02000000, 1, 0}};
  for (size_t i = 0; i < 3; ++i) {
    for (size_t f = 0; f < 3; ++f) EXPECT_EQ(Le32(file, 72 + 12 * i + 4 * f), entries[i][f]) << i << "," << f;
  }

  // The indicator starts with 03 for slots 0 and 1, and has 01 in byte 5 for slot 40.
  const std::vector<uint8_t> golden = FromHex(
      "474d" "72000000" + std::string(64, '0') + "02" "0f"
      "030000000001" + std::string(52, '0') +
      "00108000" "03000000" "00000000"
      "00208000" "02000000" "00000000"
      "00000002" "01000000" "00000000"
      "a0a1a2" "c0c1" "d0"          // images in slot order, slot 1 packed
      "544c"                         // tail
      "7c006d0061007000" "2e0069006e006900" "3a00"  // "|map.ini:" in UTF-16LE
      "5b415d0d0a");                 // the layout file
  EXPECT_EQ(file, golden);
  EXPECT_EQ(w.stdoutText, "packet name: " + w.path + "\n");
  // The final name is the stem, "-" and the MD5 of the whole file, tail and layout bytes included.
  EXPECT_EQ(w.path, (dir / ("job-" + Md5Hex(golden) + ".bin")).string());
  EXPECT_EQ(FilesIn(dir.path()).size(), 1u);  // the unnamed file is gone
}

// Version 1 chip, slots 2 and 31, no layout file: the file ends with the tail.
TEST(PackData, Version1PacketIsByteExactAndEndsWithTheTail) {
  test::TempDir dir;
  FixtureOper oper;
  oper.plan = {
      {.slot = 2, .data = {0x11, 0x22}, .address = 0x00812000},
      {.slot = 31, .data = {0x33}, .address = 0x00830000},
  };
  oper.planTail = {0xEE};

  // Chip 0x6093D is version 1 with type byte 9 and a 4-byte indicator. So the header is 40 + 4 +
  // 2·12 = 68, the length field is 68 + 2 + 1 = 71, and the one tail byte makes the file 72 bytes.
  const WriteOutcome w = WriteInto(oper, dir, 0x6093D, SelectionOf({2, 31}));
  ASSERT_EQ(w.result, 0);
  const std::vector<uint8_t> file = test::ReadAll(w.path);
  ASSERT_EQ(file.size(), 68u + 3 + 1);
  EXPECT_EQ(Le32(file, 2), 71u);
  EXPECT_EQ(file[38], 1);
  EXPECT_EQ(file[39], 9);
  // Bits 2 and 31 are set in a little-endian word, one bit per selected slot.
  EXPECT_EQ(Le32(file, 40), 0x80000004u);
  EXPECT_EQ(Le32(file, 44), 0x00812000u);
  EXPECT_EQ(Le32(file, 48), 2u);
  EXPECT_EQ(Le32(file, 56), 0x00830000u);
  EXPECT_EQ(Le32(file, 60), 1u);
  EXPECT_EQ(file.back(), 0xEE);
  EXPECT_EQ(file, FromHex("474d" "47000000" + std::string(64, '0') + "01" "09" "04000080"
                          "00208100" "02000000" "00000000"
                          "00008300" "01000000" "00000000"
                          "1122" "33" "ee"));
}

// Checks the name against the system md5sum tool, whose first 32 output characters are the hex
// digest.
TEST(PackData, PacketDigestMatchesMd5sum) {
  test::TempDir dir;
  FixtureOper oper;
  oper.plan = {{.slot = 0, .data = std::vector<uint8_t>(4096, 0x5A), .address = 0x00801000}};
  const WriteOutcome w = WriteInto(oper, dir, 0x6093C, SelectionOf({0}));
  ASSERT_EQ(w.result, 0);
  const std::string sum = test::RunCommand("md5sum " + test::ShellQuote(w.path));
  ASSERT_GE(sum.size(), 32u);
  EXPECT_EQ(w.path, (dir / ("job-" + sum.substr(0, 32) + ".bin")).string());
}

// The stale file has the same final name as the coming packet. The second write must overwrite it
// rather than fail or add another file.
TEST(PackData, ExistingNamedPacketIsReplaced) {
  test::TempDir dir;
  FixtureOper oper;
  oper.plan = {{.slot = 3, .data = {1, 2, 3, 4}, .address = 0x00810000}};
  const WriteOutcome first = WriteInto(oper, dir, 0x6093E, SelectionOf({3}));
  ASSERT_EQ(first.result, 0);
  const std::vector<uint8_t> packet = test::ReadAll(first.path);
  dir.WriteText(fs::path(first.path).filename().string(), "stale contents of another run");

  FixtureOper again;
  again.plan = oper.plan;
  const WriteOutcome second = WriteInto(again, dir, 0x6093E, SelectionOf({3}));
  ASSERT_EQ(second.result, 0);
  EXPECT_EQ(second.path, first.path);
  EXPECT_EQ(test::ReadAll(second.path), packet);
  EXPECT_EQ(FilesIn(dir.path()).size(), 1u);
}

// A nonzero build result stops the write before any file or log line appears.
TEST(PackData, FailedMergeWritesNothing) {
  test::TempDir dir;
  FixtureOper oper;
  oper.plan = {{.slot = 0, .data = {1}, .address = 0}};
  oper.buildResult = -1;
  const WriteOutcome w = WriteInto(oper, dir, 0x6093C, SelectionOf({0}));
  EXPECT_EQ(w.result, kPacketMergeFailed);
  EXPECT_TRUE(FilesIn(dir.path()).empty());
  EXPECT_TRUE(w.stdoutText.empty());
}

// The header is sized from the loaded slots and filled from the selection;
// any difference between the two is refused before a byte is written.
TEST(PackData, SelectionThatIsNotTheLoadedSetIsRefused) {
  const struct {
    const char* label;
    int32_t chip;
    std::vector<size_t> loaded;
    std::vector<size_t> selected;
  } cases[] = {
      {"a loaded slot not selected", 0x609310, {0, 1, 40}, {0, 1}},
      {"an empty slot selected", 0x609310, {0, 1}, {0, 1, 40}},
      {"version 1 with slot 32 loaded and selected", 0x6093C, {0, 32}, {0, 32}},
      {"version 1 with slot 40 loaded, 0 selected", 0x6093C, {0, 40}, {0}},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    FixtureOper oper;
    for (size_t slot : c.loaded) oper.plan.push_back({.slot = slot, .data = {0x42}, .address = 0});
    // A version 1 indicator covers only slots 0–31, so slots 32 and 40 cannot be described even
    // when selected. Every case must fail with kPacketWriteFailed and leave the folder empty.
    const WriteOutcome w = WriteInto(oper, dir, c.chip, SelectionOf(c.selected));
    EXPECT_EQ(w.result, kPacketWriteFailed) << c.label;
    EXPECT_TRUE(FilesIn(dir.path()).empty()) << c.label;
  }
}

// A slot whose size was counted but whose image was never built (or whose
// compressed image is missing) cannot be written from.
TEST(PackData, SlotWithoutItsBytesIsRefused) {
  for (const bool compressed : {false, true}) {
    test::TempDir dir;
    FixtureOper oper;
    oper.plan = {{.slot = 0, .data = {1, 2}, .address = 0}};
    CPackData pack(oper);
    pack.SetChipCode(0x6093C);
    pack.SetOutputPath((dir / "job.bin").string());
    pack.SetMD5Callback(PlatformMd5);
    // Either the slot is marked compressed without packed bytes, or it has a size of 600 over 2
    // held bytes. In both cases part of the slot has no bytes to copy.
    if (compressed) {
      oper.images[0].compress = true;
    } else {
      oper.images[0].size = 600;  // counted for the size column only
    }
    EXPECT_EQ(pack.WritePacket(SelectionOf({0})), kPacketWriteFailed) << compressed;
    EXPECT_TRUE(FilesIn(dir.path()).empty()) << compressed;
  }
}

TEST(PackData, FailuresLeaveNoFile) {
  FixtureOper oper;
  oper.plan = {{.slot = 0, .data = {7, 7, 7}, .address = 0x00801000}};

  {  // cannot create: the folder does not exist
    test::TempDir dir;
    // "missing" does not exist in the temp folder, so the file cannot be created.
    const WriteOutcome w = WriteInto(oper, dir, 0x6093C, SelectionOf({0}), "missing/job.bin");
    EXPECT_EQ(w.result, kPacketWriteFailed);
    EXPECT_TRUE(FilesIn(dir.path()).empty());
  }
  {  // the digest function fails
    test::TempDir dir;
    FixtureOper fresh;
    fresh.plan = oper.plan;
    CPackData pack(fresh);
    pack.SetChipCode(0x6093C);
    pack.SetOutputPath((dir / "job.bin").string());
    // A callback that returns nonzero counts as a failed digest, and the folder must end empty.
    pack.SetMD5Callback([](const uint8_t*, uint32_t, std::string&) { return 1; });
    EXPECT_EQ(pack.WritePacket(SelectionOf({0})), kPacketWriteFailed);
    EXPECT_TRUE(FilesIn(dir.path()).empty());
  }
  {  // the disk is full (a file-size limit): the partial packet is removed
    test::TempDir dir;
    FixtureOper big;
    big.plan = {{.slot = 0, .data = std::vector<uint8_t>(8192, 0x5A), .address = 0x00801000}};
    big.planTail = std::vector<uint8_t>(600, 0x7C);
    WriteOutcome w{};
    {
      // While the limit holds, no file can grow past 1024 bytes, so the packet, over 8 KiB, fails
      // partway through.
      test::FileSizeLimit limit(1024);
      ASSERT_TRUE(limit.ok());
      w = WriteInto(big, dir, 0x6093C, SelectionOf({0}));
    }
    EXPECT_EQ(w.result, kPacketWriteFailed);
    // On failure packetPath is empty.
    EXPECT_TRUE(w.path.empty());
    EXPECT_TRUE(FilesIn(dir.path()).empty());
    FixtureOper again;
    again.plan = big.plan;
    again.planTail = big.planTail;
    // Once the limit is gone the same plan writes successfully, so the failed run left nothing in
    // the way.
    EXPECT_EQ(WriteInto(again, dir, 0x6093C, SelectionOf({0})).result, 0);
  }
  {  // the final name is taken by a folder: the rename fails
    test::TempDir probe;
    // A throwaway write into another folder learns the final name this plan produces.
    const WriteOutcome named = WriteInto(oper, probe, 0x6093C, SelectionOf({0}));
    ASSERT_EQ(named.result, 0);
    test::TempDir dir;
    fs::create_directory(dir / fs::path(named.path).filename());
    FixtureOper fresh;
    fresh.plan = oper.plan;
    const WriteOutcome w = WriteInto(fresh, dir, 0x6093C, SelectionOf({0}));
    EXPECT_EQ(w.result, kPacketWriteFailed);
    // After the failed rename the unnamed file at the output path is removed, and the folder in
    // the way is left as it was.
    EXPECT_FALSE(fs::exists(dir / "job.bin"));
    EXPECT_TRUE(fs::is_directory(dir / fs::path(named.path).filename()));
  }
}

// An operator with a real layout: the base builds the images and the tail.
class LayoutOper : public CBasePackOper {
 public:
  // App images go to slot 3 and Config images to slot 1, each with a default address and the
  // layout keys for its address and size.
  LayoutOper() {
    flashBase = 0x00800000;
    headerSize = 512;
    fileTypeMap = {
        {"App", {.slot = 3, .defaultAddress = "0x00810000", .addressKey = "APP_ADDR", .sizeKey = "APP_SIZE"}},
        {"Config", {.slot = 1, .defaultAddress = "0x00801000", .addressKey = "CFG_ADDR", .sizeKey = "CFG_SIZE"}},
    };
  }
  int CheckImageDependencies(const std::string&, ImageBitmap&) override { return 0; }
  int GetImageFlashAddress(const std::string&, uint32_t& address) const override {
    address = kUnsetAddress;
    return 0;
  }
};

// Image files loaded, merged, compressed and written; the packet read back
// the way the unpack command reads it gives the same files again.
TEST(PackData, PacketOfLoadedImageFilesUnpacksToTheSameFiles) {
  test::TempDir dir;
  const fs::path in = dir / "in";
  fs::create_directory(in);
  test::TempDir out;
  const auto payload = [](size_t size, uint32_t seed) { return test::PlainPayload(size, seed); };
  // Two App files with one bin id (the second with trailing bytes), one Config file, and a layout
  // file whose name has a space. Every one of them must come back byte for byte.
  const std::map<std::string, std::vector<uint8_t>> files = {
      {"app_a.bin", test::ImageBuilder().BinId(0x0300).Payload(payload(30000, 1)).Bytes()},
      {"app_b.bin", test::ImageBuilder().BinId(0x0300).Payload(payload(20000, 2)).Trailing({9, 8, 7}).Bytes()},
      {"cfg.bin", test::ImageBuilder().BinId(0x0100).Payload(payload(300, 3)).Bytes()},
      {"flash map.ini", {'[', 'P', ']', '\r', '\n', 'X', '=', '1', '\r', '\n'}},
  };
  for (const auto& [name, bytes] : files) dir.Write("in/" + name, bytes);

  LayoutOper oper;
  ASSERT_EQ(oper.SetSlotAddress("0x00810000", 3), 0);
  ASSERT_EQ(oper.SetSlotAddress("0x00801000", 1), 0);
  // Both loads go to App, so slot 3 holds two files, and both must come back as separate files
  // after unpacking.
  ASSERT_EQ(oper.LoadImageFile("App", (in / "app_a.bin").string()), 0);
  ASSERT_EQ(oper.LoadImageFile("App", (in / "app_b.bin").string()), 0);
  ASSERT_EQ(oper.LoadImageFile("Config", (in / "cfg.bin").string()), 0);
  ASSERT_EQ(oper.LoadFlashMapFile((in / "flash map.ini").string()), 0);
  oper.SetImageCompress("App");

  CPackData pack(oper);
  // mergeResult, checked right after construction, must be 0 before writing.
  ASSERT_EQ(pack.mergeResult(), 0);
  pack.SetChipCode(0x6093C);
  pack.SetOutputPath((dir / "job.bin").string());
  pack.SetMD5Callback(PlatformMd5);
  ASSERT_EQ(pack.WritePacket(SelectionOf({1, 3})), 0);
  const std::vector<uint8_t> packet = test::ReadAll(pack.packetPath());

  // The compressed slot is stored packed.
  const uint32_t headerLen = 40 + 4 + 2 * 12;
  // 0x0A sets bits 1 and 3, the Config and App slots.
  ASSERT_EQ(Le32(packet, 40), 0x0Au);
  EXPECT_EQ(Le32(packet, 44), 0x00801000u);
  EXPECT_EQ(Le32(packet, 48), oper.images[1].size);
  EXPECT_EQ(Le32(packet, 56), 0x00810000u);
  EXPECT_EQ(Le32(packet, 60), oper.images[3].packedSize());
  EXPECT_LT(oper.images[3].packedSize(), oper.images[3].size);
  const uint32_t packetLen = Le32(packet, 2);
  // The length field counts the plain Config slot and the packed App slot, for example 68 + size
  // of slot 1 + packed size of slot 3.
  EXPECT_EQ(packetLen, headerLen + oper.images[1].size + oper.images[3].packedSize());

  // Read it back as the unpack command does.
  LayoutOper back;
  // ReadPacketInto, GetSubImageNameFromPacket, SaveSubImageFromPacket and Unpack run in this order
  // on a fresh operator. Afterwards each input file, the layout file included, must be found in
  // out under its own name.
  ASSERT_NO_FATAL_FAILURE(test::ReadPacketInto(packet, back));
  ASSERT_EQ(back.GetSubImageNameFromPacket(), 0);
  ASSERT_EQ(back.SaveSubImageFromPacket(out.path().string()), 0);
  ASSERT_EQ(back.Unpack(out.path().string()), 0);
  for (const auto& [name, bytes] : files) EXPECT_EQ(test::ReadAll(out / name), bytes) << name;
}

}  // namespace
}  // namespace tessaly

namespace tessaly {
namespace {

// The raw flash image takes the user data of the write-side job and places
// it beside the images, through the same object that writes the packet.
TEST(PackDataRaw, RawFlashImagePlacesImagesAndJobUserData) {
  test::TempDir dir;
  test::FixtureOper oper;
  // The image is placed 0x10 past flashBase (0x00800010 − 0x00800000), and the user data 0x30 past
  // it.
  oper.flashBase = 0x00800000;
  std::vector<uint8_t> image(512, 0);
  const std::vector<uint8_t> payload{1, 2, 3, 4, 5, 6};
  image.insert(image.end(), payload.begin(), payload.end());
  oper.plan = {{.slot = 2, .data = image, .address = 0x00800010}};
  CPackData pack(oper);
  pack.SetChipCode(0x6093C);
  pack.SetOutputPath((dir / "job.bin").string());
  pack.SetMD5Callback(test::PlatformMd5);
  // FLASH_SIZE sets the raw image length, here 64 bytes.
  pack.SetLayoutSize("FLASH_SIZE", 64);

  PackConfig& job = JsonWriteConfig();
  const PackConfig saved = job;
  UserDataInfo user;
  user.address = "0x00800030";
  user.data = std::vector<uint8_t>{0xAA, 0xBB};
  user.size = 2;
  job.userData = {user};
  const int rc = pack.GenerateRawDataMP(test::SelectionOf({2}));
  // The job is restored before the assert, so a failure does not leave the process-wide record
  // changed.
  job = saved;
  ASSERT_EQ(rc, 0);

  std::vector<std::filesystem::path> raws;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) raws.push_back(e.path());
  ASSERT_EQ(raws.size(), 1u);
  const auto bytes = test::ReadAll(raws[0]);
  ASSERT_EQ(bytes.size(), 64u);
  // Named like the packet, but with "_RAW-" and the MD5 of the raw image.
  EXPECT_EQ(raws[0].filename().string(), "job_RAW-" + Md5Hex(bytes) + ".bin");
  // Bytes nothing writes to stay 0xFF. The first 512 bytes of the slot's image do not appear; only
  // the 6 payload bytes at offset 0x10 and the two user-data bytes at 0x30 do.
  std::vector<uint8_t> expected(64, 0xFF);
  std::copy(payload.begin(), payload.end(), expected.begin() + 0x10);
  expected[0x30] = 0xAA;
  expected[0x31] = 0xBB;
  EXPECT_EQ(bytes, expected);

  // The user data refused when it has no content: nothing written.
  user.data.reset();
  job.userData = {user};
  test::TempDir dir2;
  pack.SetOutputPath((dir2 / "job.bin").string());
  const int refused = pack.GenerateRawDataMP(test::SelectionOf({2}));
  job = saved;
  // An entry without data makes GenerateRawDataMP fail before any file appears in the new folder.
  EXPECT_NE(refused, 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir2.path()));
}

}  // namespace
}  // namespace tessaly
