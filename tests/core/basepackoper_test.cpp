/*
 * Exercises CBasePackOper through a minimal subclass that fixes a 512-byte header, three layout
 * rows and a few Bin IDs, with each test building image files in a temporary folder. A load splits
 * a file into header, payload and trailing bytes and appends one SubFileBin when it succeeds. A
 * failed load returns its own code and leaves the list untouched. Other tests cover slot
 * addresses, size accounting, the reset that keeps layout and flash-map data, and checks of file
 * names against MD5 and packet separators. Many cases end by showing that a lookup of an unknown
 * name adds no row to fileTypeMap.
 */
#include "core/basepackoper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "tests/support/imagebuilder.h"
#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

constexpr int32_t kAppSlot = 3;

// The smallest operator a generation could be: a layout, Bin IDs, CFU names
// and the two operations every generation must supply.
class TestPackOper : public CBasePackOper {
 public:
  // Only the App row asks for an MD5 check, which the name tests rely on, and App's slot 3 is the
  // only slot with a CFU entry.
  TestPackOper() {
    flashBase = 0x00800000;
    headerSize = 512;
    fileTypeMap = {
        {"App", {.slot = kAppSlot, .checkMd5 = true, .defaultAddress = "0x00810000",
                 .addressKey = "APP_ADDR", .sizeKey = "APP_SIZE"}},
        {"Config", {.slot = 1, .checkMd5 = false, .defaultAddress = "0x00801000",
                    .addressKey = "CFG_ADDR", .sizeKey = "CFG_SIZE"}},
        // a slot past GetMaxImageCount()
        {"Beyond", {.slot = 40, .checkMd5 = false, .defaultAddress = "0x00900000",
                    .addressKey = "FAR_ADDR", .sizeKey = "FAR_SIZE"}},
    };
    // 0x0300 is shared by App and Zebra, and Aardvark has a Bin ID but no layout row, so the
    // lookup by Bin ID meets both a tie and a dead end.
    binIdMap = {{"App", 0x0300}, {"Config", 0x0100}, {"Aardvark", 0x0500}, {"Zebra", 0x0300}};
    cfuTypeMap = {{kAppSlot, {.name = "Bank0_App", .number = 7}}};
  }
  int CheckImageDependencies(const std::string&, ImageBitmap&) override { return 0; }
  // Reports no flash address, so a slot stays unset unless a test sets it.
  int GetImageFlashAddress(const std::string&, uint32_t& address) const override {
    address = kUnsetAddress;
    return 0;
  }
};

// Writes an image with the given payload length and trailing bytes as stem.bin, using App's Bin ID
// unless told otherwise, and returns its path.
std::string WriteImage(const test::TempDir& dir, const std::string& stem, size_t payload,
                       std::vector<uint8_t> trailing = {}, uint16_t binId = 0x0300) {
  return test::ImageBuilder().BinId(binId).CodePayload(payload).Trailing(std::move(trailing))
      .WriteTo(dir, stem).string();
}

TEST(BasePackOper, LoadSplitsHeaderPayloadAndTrailingBytes) {
  test::TempDir dir;
  const struct {
    const char* label;
    size_t trailing;
    int result;
  } cases[] = {
      {"exact length, no extra block", 0, 0},
      {"one byte over", 1, 0},
      {"longest extra block", 65535, 0},
      {"extra block of 123 bytes", 123, 0},
      {"extra block of 124 bytes: its length reads as the next entry's '|'", 124, kLoadExtraUnreadable},
      {"extra block of 125 bytes", 125, 0},
      {"extra block too long for its 16-bit length", 65536, kLoadExtraTooLong},
  };
  // A fresh operator for each case, so a row cannot see entries that an earlier row appended.
  for (const auto& c : cases) {
    TestPackOper oper;
    const std::vector<uint8_t> extra(c.trailing, 0xA5);
    // The trailing lengths sit around the 124-byte case and the 16-bit limit: 65535 loads, and
    // 65536 is refused with kLoadExtraTooLong.
    auto builder = test::ImageBuilder().BinId(0x0300).CodePayload(700).Trailing(extra);
    const std::string path = builder.WriteTo(dir, "app").string();
    ASSERT_EQ(oper.LoadImageFile("App", path), c.result) << c.label;
    // A refused load must leave no partial SubFileBin behind.
    if (c.result != 0) {
      EXPECT_TRUE(oper.subFileList.empty()) << c.label;
      continue;
    }
    ASSERT_EQ(oper.subFileList.size(), 1u) << c.label;
    const SubFileBin& sub = oper.subFileList[0];
    EXPECT_EQ(sub.header, builder.header()) << c.label;
    EXPECT_EQ(sub.payload, builder.payload()) << c.label;
    EXPECT_EQ(sub.extra, extra) << c.label;
    EXPECT_EQ(sub.extraLen(), c.trailing) << c.label;
    // The stored name is the file name of the path: the stem given to WriteTo plus .bin.
    EXPECT_EQ(sub.name, "app.bin") << c.label;
    EXPECT_EQ(sub.slot, kAppSlot) << c.label;
  }
}

TEST(BasePackOper, LoadRefusesFilesAPacketCannotCarry) {
  test::TempDir dir;
  const std::string good = WriteImage(dir, "good", 100);
  // A size record that claims more than the file holds; 0xFFFFFFFF would
  // pass a 32-bit comparison because 512 + it wraps to 511.
  const std::string shortFile =
      test::ImageBuilder().Record32(TLV_FILE_SIZE, 100).WriteTo(dir, "short").string();
  // The 0xFFFFFFFF size record is padded to 600 bytes, more than the header but far short of what
  // the record claims.
  const std::string hugeSize = dir.Write("huge.bin", [] {
    auto bytes = test::ImageBuilder().Record32(TLV_FILE_SIZE, 0xFFFFFFFFu).Bytes();
    bytes.resize(600, 0x11);
    return bytes;
  }()).string();
  // Seven bytes, far short of the 512-byte header this operator declares.
  const std::string tiny = dir.Write("tiny.bin", std::vector<uint8_t>{0x04, 0x00, 0x04, 0, 0, 0, 0}).string();
  const std::string noSize =
      test::ImageBuilder().BinId(0x0300).Payload({1, 2, 3}, false).WriteTo(dir, "nosize").string();
  const auto image = test::ImageBuilder().CodePayload(10).Bytes();
  // Thirty-two zero digits in the name look like an MD5 that these image bytes will not have.
  const std::string wrongMd5 = dir.Write("app-" + std::string(32, '0') + ".bin", image).string();
  // The true argument writes a name that the rightMd5 case treats as carrying these bytes' MD5.
  const std::string rightMd5 = test::ImageBuilder().BinId(0x0300).CodePayload(10).WriteTo(dir, "app", true).string();
  const struct {
    const char* label;
    std::string name;
    std::string path;
    int result;
  } cases[] = {
      {"good file", "App", good, 0},
      {"shorter than 512 + size", "App", shortFile, kLoadTooShort},
      {"size near 4 GiB", "App", hugeSize, kLoadTooShort},
      {"shorter than a header", "App", tiny, kLoadTooShort},
      {"no size record", "App", noSize, kLoadNoFileSize},
      {"missing file", "App", (dir / "gone.bin").string(), kLoadCannotOpen},
      {"empty path", "App", "", kLoadCannotOpen},
      {"a folder", "App", dir.path().string(), kLoadCannotOpen},
      {"name outside the layout", "Nothing", good, kLoadUnknownImage},
      {"slot beyond the image count", "Beyond", good, kLoadUnknownImage},
      {"name with '|'", "App", dir.Write("a|b.bin", image).string(), kLoadBadFileName},
      {"name with ':'", "App", dir.Write("a:b.bin", image).string(), kLoadBadFileName},
      {"name not UTF-8", "App", dir.Write("a\xff.bin", image).string(), kLoadBadFileName},
      {"UTF-8 name", "App", dir.Write("f\xc3\xa9.bin", image).string(), 0},
      // The bytes loaded are hashed: on a row that checks it, the name's MD5 must be theirs.
      {"name carrying the file's MD5", "App", rightMd5, 0},
      {"name carrying another MD5", "App", wrongMd5, kLoadMd5Mismatch},
      {"name carrying another MD5, row without the check", "Config", wrongMd5, 0},
  };
  // Every case checks the same pair: a success adds exactly one SubFileBin and a failure adds
  // none. Neither changes the three layout rows, even for the unknown name Nothing.
  for (const auto& c : cases) {
    TestPackOper oper;
    EXPECT_EQ(oper.LoadImageFile(c.name, c.path), c.result) << c.label;
    EXPECT_EQ(oper.subFileList.size(), c.result == 0 ? 1u : 0u) << c.label;
    EXPECT_EQ(oper.fileTypeMap.size(), 3u) << c.label;
  }
}

// A regular file is read straight into its parts by the size fstat gives;
// what has no such size (here a pipe) is read to its end and split alike.
// A FIFO is no image file: it is refused at once instead of waiting for a
// writer or reading whatever one sends.
TEST(BasePackOper, LoadRefusesAFifoAtOnce) {
  test::TempDir dir;
  const std::string fifo = (dir / "piped.bin").string();
  // No writer is ever opened on the FIFO, so a load that opened it for blocking reading would hang
  // here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  TestPackOper oper;
  EXPECT_NE(oper.LoadImageFile("App", fifo), 0);
  EXPECT_TRUE(oper.subFileList.empty());
}

TEST(BasePackOper, TwoRowsOfOneSlotAndAnAddressConflict) {
  test::TempDir dir;
  const std::string first = WriteImage(dir, "part1", 64);
  const std::string second = WriteImage(dir, "part2", 32, {9});
  TestPackOper oper;
  // Setting the same address twice is accepted, so each image of a slot can set it before it
  // loads.
  EXPECT_EQ(oper.SetSlotAddress("0x00810000", kAppSlot), 0);
  EXPECT_EQ(oper.LoadImageFile("App", first), 0);
  EXPECT_EQ(oper.SetSlotAddress("0x00810000", kAppSlot), 0);
  EXPECT_EQ(oper.LoadImageFile("App", second), 0);
  ASSERT_EQ(oper.subFileList.size(), 2u);
  EXPECT_EQ(oper.subFileList[0].name, "part1.bin");
  EXPECT_EQ(oper.subFileList[1].name, "part2.bin");
  EXPECT_EQ(oper.subFileList[0].slot, kAppSlot);
  EXPECT_EQ(oper.subFileList[1].slot, kAppSlot);
  // A different address for a slot that already has one is refused with -1, and the first value
  // stays.
  EXPECT_EQ(oper.SetSlotAddress("0x00820000", kAppSlot), -1);
  EXPECT_EQ(oper.images[kAppSlot].address, 0x00810000u);
}

TEST(BasePackOper, SetSlotAddressParsesHexText) {
  const struct {
    const char* text;
    int32_t slot;
    int result;
    uint32_t address;
  } cases[] = {
      {"0x00810000", 1, 0, 0x00810000},
      {"0X1A2b", 1, 0, 0x1A2B},
      {"1000", 1, 0, 0x1000},
      {"  0x400", 1, 0, 0x400},
      {"0x1000zz", 1, 0, 0x1000},  // digits up to the first other character
      {"zz", 1, -2, kUnsetAddress},
      {"", 1, -2, kUnsetAddress},
      {"0x1000", -1, -2, kUnsetAddress},
      {"0x1000", 32, -2, kUnsetAddress},  // past the base's 32 slots
  };
  // Text is read as hex, with or without a 0x prefix and after leading spaces, stopping at the
  // first non-hex character. No digits, or a slot outside 0 to 31, gives -2 and leaves the address
  // unset.
  for (const auto& c : cases) {
    TestPackOper oper;
    EXPECT_EQ(oper.SetSlotAddress(c.text, c.slot), c.result) << c.text << " slot " << c.slot;
    // Slot -1 cannot be indexed. Slot 32 can, since images is indexed up to 40 elsewhere in these
    // tests.
    if (c.slot >= 0) {
      EXPECT_EQ(oper.images[c.slot].address, c.address) << c.text;
    }
  }
  TestPackOper oper;
  ASSERT_EQ(oper.SetSlotAddress("0x1000", 2), 0);
  // 0x1000 and 1000 parse to the same value, so this is no conflict. A later unparsable text
  // returns -2 without clearing that value.
  EXPECT_EQ(oper.SetSlotAddress("1000", 2), 0) << "same value in another spelling";
  EXPECT_EQ(oper.SetSlotAddress("zz", 2), -2);
  EXPECT_EQ(oper.images[2].address, 0x1000u);
}

TEST(BasePackOper, ResetImagesKeepsLayoutFlashMapAndUnpackList) {
  test::TempDir dir;
  // The name with a space and the CRLF text must come back unchanged after the reset.
  const std::string layout = dir.WriteText("flash map.ini", "[HighLevel]\r\nAPP_ADDR=0x00810000\r\n").string();
  TestPackOper oper;
  ASSERT_EQ(oper.LoadFlashMapFile(layout), 0);
  ASSERT_EQ(oper.LoadImageFile("App", WriteImage(dir, "app", 16)), 0);
  oper.unPackSaveList.push_back({.slot = kAppSlot, .path = "/out/app.bin"});
  // Slot 40 lies past the slots ResetImages clears and must keep its 600 bytes.
  for (int32_t slot : {0, kAppSlot, 31, 40}) {
    ImageSlot& image = oper.images[slot];
    image.data.assign(600, 1);
    image.size = 600;
    image.packedData.assign(100, 2);
    image.address = 0x00810000;
    image.compress = true;
  }
  oper.tailData.assign(40, 3);

  oper.ResetImages();

  // The first slot, App's slot and the last cleared slot each lose data, packed data, size,
  // address and compress flag.
  for (int32_t slot : {0, kAppSlot, 31}) {
    const ImageSlot& image = oper.images[slot];
    EXPECT_TRUE(image.data.empty() && image.packedData.empty()) << slot;
    EXPECT_EQ(image.size, 0u) << slot;
    EXPECT_EQ(image.packedSize(), 0u) << slot;
    EXPECT_FALSE(image.addressSet()) << slot;
    EXPECT_FALSE(image.compress) << slot;
  }
  EXPECT_EQ(oper.images[40].size, 600u) << "slots past GetMaxImageCount are not touched";
  EXPECT_TRUE(oper.tailData.empty());
  EXPECT_TRUE(oper.subFileList.empty());
  ASSERT_EQ(oper.unPackSaveList.size(), 1u);
  EXPECT_EQ(oper.unPackSaveList[0].path, "/out/app.bin");
  EXPECT_EQ(oper.flashMapName, "flash map.ini");
  EXPECT_EQ(oper.flashMapData, test::ReadAll(layout));
  EXPECT_EQ(oper.fileTypeMap.size(), 3u);
}

TEST(BasePackOper, AddImageSizeCountsTheHeaderOnce) {
  test::TempDir dir;
  TestPackOper oper;
  // The first file adds 512 + 100 = 612: header and payload, but not its 3 trailing bytes.
  EXPECT_EQ(oper.AddImageSize("App", WriteImage(dir, "a", 100, {1, 2, 3})), 0);
  EXPECT_EQ(oper.images[kAppSlot].size, 612u);
  // The second file adds only its 50 payload bytes, 612 + 50 = 662, since the header was counted
  // already.
  EXPECT_EQ(oper.AddImageSize("App", WriteImage(dir, "b", 50)), 0);
  EXPECT_EQ(oper.images[kAppSlot].size, 662u);

  const std::string noSize =
      test::ImageBuilder().BinId(0x0300).Payload({1}, false).WriteTo(dir, "nosize").string();
  // Each failure has its own code and leaves the slot's size at 662.
  EXPECT_EQ(oper.AddImageSize("App", noSize), kResultNoFileSize);
  EXPECT_EQ(oper.AddImageSize("App", (dir / "gone.bin").string()), kResultCannotOpen);
  EXPECT_EQ(oper.AddImageSize("Nothing", WriteImage(dir, "c", 10)), -1);
  EXPECT_EQ(oper.images[kAppSlot].size, 662u);
  EXPECT_EQ(oper.fileTypeMap.size(), 3u);
}

TEST(BasePackOper, PayloadSizeQuery) {
  test::TempDir dir;
  TestPackOper oper;
  // The result is the payload length alone, 100, without the 512-byte header; every failure gives
  // -1.
  EXPECT_EQ(oper.GetImagePayloadSize(WriteImage(dir, "a", 100)), 100);
  EXPECT_EQ(oper.GetImagePayloadSize(""), -1);
  EXPECT_EQ(oper.GetImagePayloadSize((dir / "gone.bin").string()), -1);
  const std::string noSize =
      test::ImageBuilder().BinId(0x0300).Payload({1}, false).WriteTo(dir, "nosize").string();
  EXPECT_EQ(oper.GetImagePayloadSize(noSize), -1);
}

TEST(BasePackOper, CfuLookupsAddNothing) {
  TestPackOper oper;
  // A slot without a CFU row gives -1 and an empty name, and the lookup adds no row.
  EXPECT_EQ(oper.GetCfuTypeNumber(5), -1);
  EXPECT_EQ(oper.GetCfuTypeName(5), "");
  EXPECT_EQ(oper.GetCfuTypeNumber(kAppSlot), 7);
  EXPECT_EQ(oper.GetCfuTypeName(kAppSlot), "Bank0_App");
  EXPECT_EQ(oper.cfuTypeMap.size(), 1u);
}

TEST(BasePackOper, ImageCheckUsesTheRowsMd5Flag) {
  test::TempDir dir;
  const std::string plain = WriteImage(dir, "plain", 10);
  const std::string named = test::ImageBuilder().CodePayload(10).WriteTo(dir, "app", true).string();
  TestPackOper oper;
  // An empty path passes. App, which checks MD5, refuses a name without one, while Config and the
  // unknown Nothing do not check.
  EXPECT_EQ(oper.CheckImageFile("App", ""), 0);
  EXPECT_EQ(oper.CheckImageFile("App", named), 0);
  EXPECT_EQ(oper.CheckImageFile("App", plain), kResultNameFormatError);
  EXPECT_EQ(oper.CheckImageFile("Config", plain), 0);
  EXPECT_EQ(oper.CheckImageFile("Nothing", plain), 0);
  EXPECT_EQ(oper.fileTypeMap.size(), 3u);
}

// A name the load would refuse is refused by the file's check, with why:
// the file is turned away where it is chosen, not when the pack loads it.
TEST(BasePackOper, ANameNoPacketCanCarryIsRefusedByTheCheckWithItsCause) {
  test::TempDir dir;
  const auto image = test::ImageBuilder().BinId(0x0100).CodePayload(10).Bytes();
  const struct {
    std::string stem;
    std::string cause;  // empty: the name is carried
  } cases[] = {
      {"a\x85", "its name is not valid UTF-8 (the byte \\x85), and a packet carries names as UTF-16"},
      {"a\xff\xfe", "its name is not valid UTF-8 (the bytes \\xff\\xfe), and a packet carries names as UTF-16"},
      {"a\xc0\xaf", "its name is not valid UTF-8 (the bytes \\xc0\\xaf), and a packet carries names as UTF-16"},
      {"a|b", "its name holds '|', which divides the names in a packet"},
      {"a:b", "its name holds ':', which divides the names in a packet"},
      {"f\xc3\xa9 \xe2\x82\xac", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause);
    const std::string path = dir.Write(c.stem + ".bin", image).string();
    TestPackOper oper;
    // "Config" checks no MD5: the name alone decides.
    std::string cause;
    // The cause comes back through the third argument and stays empty when the name is accepted.
    EXPECT_EQ(oper.CheckImageFile("Config", path, cause), c.cause.empty() ? 0 : kResultNameFormatError);
    EXPECT_EQ(cause, c.cause);
    // The load refuses exactly the names that the check refuses.
    EXPECT_EQ(oper.LoadImageFile("Config", path), c.cause.empty() ? 0 : kLoadBadFileName);
  }
}

TEST(BasePackOper, CompressFlagFollowsTheLayoutRow) {
  TestPackOper oper;
  EXPECT_EQ(oper.SetImageCompress("App"), 0);
  EXPECT_TRUE(oper.images[kAppSlot].compress);
  // An unknown name is no error for either call and adds no layout row.
  EXPECT_EQ(oper.SetImageCompress("Nothing"), 0);
  EXPECT_EQ(oper.ClearImageCompress("App"), 0);
  EXPECT_FALSE(oper.images[kAppSlot].compress);
  EXPECT_EQ(oper.fileTypeMap.size(), 3u);
}

TEST(BasePackOper, LoadByBinIdFindsTheFirstNameWithThatId) {
  test::TempDir dir;
  TestPackOper oper;
  // Bin ID 0x0300 belongs to "App" and "Zebra"; "App" comes first by name.
  EXPECT_EQ(oper.LoadImageFileByBinId(WriteImage(dir, "app", 20)), 0);
  ASSERT_EQ(oper.subFileList.size(), 1u);
  EXPECT_EQ(oper.subFileList[0].slot, kAppSlot);

  // Each cause has its own return code: -1 for a missing file and -2 for a folder, where
  // LoadImageFile gives kLoadCannotOpen. A Bin ID with no layout row gives -3, and a missing size
  // record gives -4.
  EXPECT_EQ(oper.LoadImageFileByBinId((dir / "gone.bin").string()), -1);
  EXPECT_EQ(oper.LoadImageFileByBinId(dir.path().string()), -2);
  EXPECT_EQ(oper.LoadImageFileByBinId(WriteImage(dir, "unknown", 20, {}, 0x0900)), -3);
  // "Aardvark" has a Bin ID but no layout row.
  EXPECT_EQ(oper.LoadImageFileByBinId(WriteImage(dir, "aardvark", 20, {}, 0x0500)), -3);
  const std::string noSize =
      test::ImageBuilder().BinId(0x0100).Payload({1}, false).WriteTo(dir, "nosize").string();
  EXPECT_EQ(oper.LoadImageFileByBinId(noSize), -4);
  // Once the Bin ID is resolved, the same name and trailing-block checks as in LoadImageFile
  // apply, and no failure appends to the list.
  EXPECT_EQ(oper.LoadImageFileByBinId(WriteImage(dir, "a:b", 20)), kLoadBadFileName);
  EXPECT_EQ(oper.LoadImageFileByBinId(WriteImage(dir, "t124", 20, std::vector<uint8_t>(124, 1))),
            kLoadExtraUnreadable);
  EXPECT_EQ(oper.subFileList.size(), 1u);
}

TEST(BasePackOper, FlashMapFileIsReplacedOnlyByAReadableCarriableFile) {
  test::TempDir dir;
  TestPackOper oper;
  const std::string first = dir.WriteText("layout.ini", "[Property]\r\n").string();
  ASSERT_EQ(oper.LoadFlashMapFile(first), 0);
  EXPECT_EQ(oper.flashMapName, "layout.ini");
  // 12 is the length of the text written: ten characters of the section line, plus CR and LF.
  EXPECT_EQ(oper.flashMapLen(), 12u);
  // A missing file or a name with ':' returns -1 and leaves the previous name and bytes in place.
  EXPECT_EQ(oper.LoadFlashMapFile((dir / "gone.ini").string()), -1);
  EXPECT_EQ(oper.LoadFlashMapFile(dir.WriteText("a:b.ini", "x").string()), -1);
  EXPECT_EQ(oper.flashMapName, "layout.ini");
  EXPECT_EQ(oper.flashMapData, test::ReadAll(first));
}

}  // namespace
}  // namespace tessaly
