#include "core/packettail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/basepackoper.h"
#include "core/blockcompress.h"
#include "core/packdata.h"
#include "platform/failure.h"
#include "platform/freshmemory.h"
#include "platform/trace.h"
#include "platform/utf16.h"
#include "tests/support/allocationlimit.h"
#include "tests/support/imagebuilder.h"
#include "tests/support/mutation.h"
#include "tests/support/packetreader.h"
#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kAppSlot = 3;
constexpr int32_t kDataSlot = 7;

FileTypeInfo Row(int32_t slot, const std::string& address) {
  FileTypeInfo row;
  row.slot = slot;
  row.defaultAddress = address;
  return row;
}

SubFileBin Sub(std::vector<uint8_t> header, std::vector<uint8_t> payload, std::vector<uint8_t> extra,
               std::string name) {
  return {.header = std::move(header), .payload = std::move(payload), .extra = std::move(extra),
          .name = std::move(name), .slot = kAppSlot};
}

class TestPackOper : public CBasePackOper {
 public:
  TestPackOper() {
    flashBase = 0x00800000;
    headerSize = 512;
    fileTypeMap = {
        {"Config", Row(1, "0x00801000")},
        {"App", Row(kAppSlot, "0x00810000")},
        {"Data", Row(kDataSlot, "0x00900000")},
    };
  }
  int CheckImageDependencies(const std::string&, ImageBitmap&) override { return 0; }
  int GetImageFlashAddress(const std::string&, uint32_t& address) const override {
    address = kUnsetAddress;
    return 0;
  }
};

// A generation with the padded tail whose reader may stop after the last
// sub-file: it only passes its options to the shared code.
class PaddedPackOper : public TestPackOper {
 public:
  explicit PaddedPackOper(bool readFlashMap) : options_{.padToFour = true, .readFlashMap = readFlashMap} {}

 protected:
  TailOptions PacketTailOptions() const override { return options_; }

 private:
  TailOptions options_;
};

// Payload bytes whose control word (offset 2) marks them as plain.
std::vector<uint8_t> PlainPayload(size_t size, uint32_t seed) {
  auto bytes = test::CodeLikeBytes(size, seed);
  if (size >= 4) bytes[2] = bytes[3] = 0;
  return bytes;
}

struct InputFile {
  std::string image;
  std::string stem;
  size_t payload;
  size_t trailing = 0;
};

// Writes the files and loads them into `oper`; returns their paths.
std::vector<fs::path> LoadFiles(const test::TempDir& dir, CBasePackOper& oper,
                                const std::vector<InputFile>& files) {
  std::vector<fs::path> paths;
  uint32_t seed = 1;
  for (const InputFile& f : files) {
    std::vector<uint8_t> trailing(f.trailing);
    for (size_t i = 0; i < trailing.size(); ++i) trailing[i] = static_cast<uint8_t>(0xA0 + i);
    const auto path = test::ImageBuilder().BinId(0x0300).Payload(PlainPayload(f.payload, seed++))
                          .Trailing(trailing).WriteTo(dir, f.stem);
    const int32_t slot = oper.fileTypeMap.at(f.image).slot;
    EXPECT_EQ(oper.SetSlotAddress(oper.fileTypeMap.at(f.image).defaultAddress, slot), 0);
    EXPECT_EQ(oper.LoadImageFile(f.image, path.string()), 0) << f.stem;
    paths.push_back(path);
  }
  return paths;
}

std::vector<uint8_t> FlashMapElement(const CBasePackOper& packed) {
  if (packed.flashMapData.empty()) return {};
  auto element = *Utf8ToUtf16Le("|" + packed.flashMapName + ":");
  element.insert(element.end(), packed.flashMapData.begin(), packed.flashMapData.end());
  return element;
}

// What a packet reader hands a fresh operator: each slot's stored image and
// everything after the images (the tail, then the flash-layout element).
void HandPacketTo(const CBasePackOper& packed, CBasePackOper& reader) {
  for (size_t i = 0; i < kImageSlotCount; ++i) {
    const auto stored = packed.images[i].StoredImage();
    reader.images[i].data.assign(stored.begin(), stored.end());
    reader.images[i].size = static_cast<uint32_t>(stored.size());
  }
  reader.tailData = packed.tailData;
  const auto element = FlashMapElement(packed);
  reader.tailData.insert(reader.tailData.end(), element.begin(), element.end());
}

std::set<fs::path> ListTree(const fs::path& root) {
  std::set<fs::path> entries;
  for (const auto& e : fs::recursive_directory_iterator(root)) entries.insert(e.path());
  return entries;
}

std::vector<uint8_t> NameText(const std::string& text, size_t width = 2) {
  const auto units = *Utf8ToUtf16(text);
  std::vector<uint8_t> bytes;
  for (char16_t u : units) {
    bytes.push_back(static_cast<uint8_t>(u));
    bytes.push_back(static_cast<uint8_t>(u >> 8));
    for (size_t i = 2; i < width; ++i) bytes.push_back(0);
  }
  return bytes;
}

std::vector<uint8_t> HeaderWithSize(uint32_t payload) {
  return test::ImageBuilder().BinId(0x0300).Payload(std::vector<uint8_t>(payload), true).header();
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

// ---- Round trips --------------------------------------------------------------

TEST(PacketTail, RoundTripsRestoreEveryFileByteForByte) {
  const struct {
    const char* label;
    std::vector<InputFile> files;
    std::vector<std::string> compressed;
    bool flashMap;
  } cases[] = {
      {"one file in a slot", {{"App", "app", 700}}, {}, true},
      {"two files in one slot", {{"App", "app_a", 100}, {"App", "app_b", 200}}, {}, true},
      {"five trailing bytes", {{"App", "app", 300, 5}}, {}, true},
      {"three slots, files out of slot order, no layout",
       {{"Data", "data", 64, 1}, {"App", "app", 100}, {"Config", "cfg", 0, 2}, {"Data", "data2", 32}},
       {},
       false},
      {"compressed slot of one file", {{"App", "app", 40000, 3}}, {"App"}, true},
      {"compressed slot of two files", {{"App", "app_a", 30000}, {"App", "app_b", 20000, 7}}, {"App"}, false},
      {"compressed and plain slots", {{"Config", "cfg", 50, 1}, {"App", "app", 40000}}, {"App"}, true},
      {"first name starts with U+4E00", {{"App", "\xE4\xB8\x80", 100, 1}}, {}, true},
      {"empty file alone in the last slot", {{"Config", "cfg", 40}, {"Data", "data", 0}}, {}, true},
      {"trailing blocks of 123 and 125 bytes", {{"App", "app_a", 100, 123}, {"App", "app_b", 50, 125}}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    TestPackOper packer;
    const auto inputs = LoadFiles(dir, packer, c.files);
    for (const auto& name : c.compressed) packer.SetImageCompress(name);
    if (c.flashMap) {
      const auto layout = dir.WriteText("flash map.ini", "[FlashMap]\r\nAPP_ADDR=0x00810000\r\n");
      ASSERT_EQ(packer.LoadFlashMapFile(layout.string()), 0);
    }
    ASSERT_EQ(packer.BuildPacketData(), 0);

    TestPackOper reader;
    HandPacketTo(packer, reader);
    ASSERT_EQ(reader.GetSubImageNameFromPacket(), 0);
    ASSERT_EQ(reader.subFileList.size(), c.files.size());
    const fs::path out = dir / "out";
    fs::create_directory(out);
    ASSERT_EQ(reader.SaveSubImageFromPacket(out.string()), 0);
    ASSERT_EQ(reader.Unpack(out.string()), 0);

    for (const auto& input : inputs) {
      EXPECT_EQ(test::ReadAll(out / input.filename()), test::ReadAll(input)) << input.filename();
    }
    EXPECT_EQ(fs::exists(out / "flash map.ini"), c.flashMap);
    if (c.flashMap) EXPECT_EQ(test::ReadAll(out / "flash map.ini"), test::ReadAll(dir / "flash map.ini"));
    else EXPECT_FALSE(reader.HasFlashMap());
    ASSERT_EQ(reader.unPackSaveList.size(), c.files.size());
    EXPECT_EQ(reader.unPackSaveList[0].path, (out / reader.subFileList[0].name).string());
  }
}

TEST(PacketTail, OneFileSlotKeepsItsHeaderAndGainsTheFlashAddress) {
  test::TempDir dir;
  TestPackOper oper;
  LoadFiles(dir, oper, {{"App", "app", 700}});
  const auto fileHeader = oper.subFileList[0].header;
  ASSERT_EQ(oper.BuildPacketData(), 0);
  const ImageSlot& slot = oper.images[kAppSlot];
  ASSERT_EQ(slot.size, 512u + 700u);
  ASSERT_EQ(slot.data.size(), slot.size);
  const HeaderView merged(slot.data.data(), kImageHeaderSize);
  EXPECT_EQ(ReadHeaderTlv32(TLV_FILE_SIZE, merged), 700u);
  EXPECT_EQ(ReadHeaderTlv32(TLV_FLASH_ADDR, merged), 0x00810000u);
  // Only the appended record differs from the file's header.
  std::vector<uint8_t> expected = fileHeader;
  AppendHeaderTlv32(HeaderSpan(expected.data(), kImageHeaderSize), TLV_FLASH_ADDR, 0x00810000);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), slot.data.begin()));
  // The tail carries the file's own header, not the stamped one.
  const auto name = *Utf8ToUtf16Le("|app.bin:");
  ASSERT_EQ(oper.tailData.size(), name.size() + 512);
  EXPECT_TRUE(std::equal(name.begin(), name.end(), oper.tailData.begin()));
  EXPECT_TRUE(std::equal(fileHeader.begin(), fileHeader.end(), oper.tailData.begin() + name.size()));
}

TEST(PacketTail, TwoFilesOfOneSlotMergeBehindTheFirstHeader) {
  test::TempDir dir;
  TestPackOper oper;
  LoadFiles(dir, oper, {{"App", "app_a", 100}, {"App", "app_b", 200, 5}});
  const auto first = oper.subFileList[0];
  const auto second = oper.subFileList[1];
  ASSERT_EQ(oper.BuildPacketData(), 0);
  const ImageSlot& slot = oper.images[kAppSlot];
  ASSERT_EQ(slot.size, 812u);
  EXPECT_EQ(ReadHeaderTlv32(TLV_FILE_SIZE, HeaderView(slot.data.data(), kImageHeaderSize)), 300u);
  EXPECT_TRUE(std::equal(first.payload.begin(), first.payload.end(), slot.data.begin() + 512));
  EXPECT_TRUE(std::equal(second.payload.begin(), second.payload.end(), slot.data.begin() + 612));

  // Two entries, each with its own header; the second ends with 05 00 and
  // the five trailing bytes.
  std::vector<uint8_t> expected = *Utf8ToUtf16Le("|app_a.bin:");
  expected.insert(expected.end(), first.header.begin(), first.header.end());
  const auto name = *Utf8ToUtf16Le("|app_b.bin:");
  expected.insert(expected.end(), name.begin(), name.end());
  expected.insert(expected.end(), second.header.begin(), second.header.end());
  expected.insert(expected.end(), {0x05, 0x00, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4});
  EXPECT_EQ(oper.tailData, expected);
}

TEST(PacketTail, CompressedSlotStoresPackedImageAndTailKeepsOwnHeader) {
  test::TempDir dir;
  TestPackOper oper;
  LoadFiles(dir, oper, {{"App", "app", 40000}});
  const auto fileHeader = oper.subFileList[0].header;
  oper.SetImageCompress("App");
  ASSERT_EQ(oper.BuildPacketData(), 0);
  const ImageSlot& slot = oper.images[kAppSlot];
  ASSERT_GT(slot.packedSize(), 512u);
  ASSERT_LT(slot.packedSize(), slot.size);
  const HeaderView packed(slot.packedData.data(), kImageHeaderSize);
  EXPECT_EQ(ReadHeaderTlv32(TLV_FILE_SIZE, packed), slot.packedSize() - 512);
  EXPECT_EQ(ReadHeaderTlv32(TLV_PACKED_SIZE, packed), slot.packedSize() - 512);
  EXPECT_EQ(ReadHeaderTlv32(TLV_FLASH_ADDR, packed), 0x00810000u);
  EXPECT_TRUE(IsCompressedImage(std::span<const uint8_t>(slot.packedData).subspan(512)));
  EXPECT_TRUE(std::equal(fileHeader.begin(), fileHeader.end(), oper.tailData.end() - 512));
}

TEST(PacketTail, BuildingTwiceGivesTheSameBytes) {
  test::TempDir dir;
  TestPackOper oper;
  LoadFiles(dir, oper, {{"App", "app_a", 30000, 3}, {"App", "app_b", 20000}, {"Config", "cfg", 90, 1}});
  oper.SetImageCompress("App");
  ASSERT_EQ(oper.BuildPacketData(), 0);
  const auto tail = oper.tailData;
  std::vector<std::vector<uint8_t>> data, packed;
  for (const auto& slot : oper.images) {
    data.push_back(slot.data);
    packed.push_back(slot.packedData);
  }
  ASSERT_EQ(oper.BuildPacketData(), 0);
  EXPECT_EQ(oper.tailData, tail);
  for (size_t i = 0; i < oper.images.size(); ++i) {
    EXPECT_EQ(oper.images[i].data, data[i]) << i;
    EXPECT_EQ(oper.images[i].packedData, packed[i]) << i;
  }
}

// A pack that reads only stored images drops the plain copy of a one-file
// compressed slot; everything a packet stores stays the same, and the
// read-back check still compares the stored image with the file's payload.
TEST(PacketTail, WithoutPlainImagesOnlyAOneFileCompressedSlotLosesItsPayloadCopy) {
  test::TempDir dir;
  TestPackOper oper;
  LoadFiles(dir, oper, {{"App", "app", 30000, 3}, {"Data", "data_a", 20000}, {"Data", "data_b", 9000, 1},
                        {"Config", "cfg", 90, 1}});
  oper.SetImageCompress("App");
  oper.SetImageCompress("Data");
  ASSERT_EQ(oper.BuildPacketData(), 0);
  const auto kept = oper.images;
  const auto tail = oper.tailData;

  oper.keepPlainImages = false;
  ASSERT_EQ(oper.BuildPacketData(), 0);
  EXPECT_EQ(oper.tailData, tail);
  for (size_t i = 0; i < oper.images.size(); ++i) {
    const ImageSlot& slot = oper.images[i];
    EXPECT_EQ(slot.packedData, kept[i].packedData) << i;
    EXPECT_EQ(slot.size, kept[i].size) << i;
    if (i == static_cast<size_t>(kAppSlot)) {
      EXPECT_TRUE(std::ranges::equal(slot.data, std::span(kept[i].data).first(kImageHeaderSize)));
    } else {
      EXPECT_EQ(slot.data, kept[i].data) << i;
    }
  }

  const test::ScopedBuiltPacketHook hook([](std::span<ImageSlot> slots, std::vector<uint8_t>&) {
    auto& packed = slots[kAppSlot].packedData;
    packed[packed.size() - 40] ^= 0x40;
  });
  EXPECT_EQ(oper.BuildPacketData(), kBuildReadBackDiffers);
}

TEST(PacketTail, BuildFailures) {
  test::TempDir dir;
  {
    TestPackOper oper;
    oper.images[kAppSlot].size = 99;  // left by the size column
    EXPECT_EQ(oper.BuildPacketData(), kBuildNoSubFiles);
    EXPECT_EQ(oper.images[kAppSlot].size, 99u);
    EXPECT_TRUE(oper.tailData.empty());
  }
  {
    // Random bytes do not shrink; an image under 100 bytes has no head.
    const struct {
      const char* label;
      std::vector<uint8_t> payload;
      const char* cause;
    } cases[] = {{"incompressible", [] {
                    std::vector<uint8_t> v(20000);
                    uint32_t x = 12345;
                    for (auto& b : v) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
                    return v;
                  }(), "compressing the image would make it longer (20000 to "},
                 {"too short", PlainPayload(60, 1), "the image is too short to compress (60 bytes of payload)"}};
    for (const auto& c : cases) {
      TestPackOper oper;
      const auto path = test::ImageBuilder().Payload(c.payload).WriteTo(dir, "app");
      ASSERT_EQ(oper.LoadImageFile("App", path.string()), 0);
      oper.SetImageCompress("App");
      ClearFailure();
      EXPECT_EQ(oper.BuildPacketData(), kBuildCompressedLonger) << c.label;
      // The cause names the image and what to do.
      const std::string cause = TakeFailure();
      EXPECT_NE(cause.find(c.cause), std::string::npos) << cause;
      EXPECT_TRUE(cause.ends_with("; pack it without compression\r\n(the image of app.bin)")) << cause;
      EXPECT_EQ(oper.images[kAppSlot].size, 512u + c.payload.size()) << c.label;
      EXPECT_TRUE(oper.images[kAppSlot].packedData.empty()) << c.label;
    }
  }
  {
    class FailingCompressor : public TestPackOper {
     public:
      int CompressImage(std::span<const uint8_t>, std::span<uint8_t>, uint32_t& outLen) override {
        outLen = 0;
        return 1;
      }
    } oper;
    LoadFiles(dir, oper, {{"App", "app", 4000}});
    oper.SetImageCompress("App");
    EXPECT_EQ(oper.BuildPacketData(), kBuildCompressFailed);
  }
}

// What a refused or unreadable build leaves: no packet file.
void ExpectNoPacketWritten(CBasePackOper& oper, const test::TempDir& dir) {
  const fs::path out = dir / "packets";
  fs::create_directory(out);
  CPackData pack(oper);
  pack.SetChipCode(0x6093C);
  pack.SetOutputPath((out / "job.bin").string());
  pack.SetMD5Callback(test::PlatformMd5);
  ImageBitmap selection{};
  for (size_t i = 0; i < kImageSlotCount; ++i) {
    if (oper.images[i].size != 0) selection.Set(i);
  }
  EXPECT_EQ(pack.WritePacket(selection), kPacketMergeFailed);
  EXPECT_TRUE(fs::is_empty(out));
}

// A build that cannot have an image, its compressed form or the coder's
// state throws with a cause that says how many bytes, and no packet is
// written. The coder never falls back to storing blocks raw: that would be
// a packet of other bytes.
TEST(PacketTail, OutOfMemoryFailsTheBuildWithTheSize) {
  test::TempDir dir;
  const struct {
    const char* label;
    bool compress;
    uint64_t limit;
    const char* cause;  // the start of the cause
  } cases[] = {
      {"plain image", false, 40512, "out of memory: could not allocate 40512 bytes for the image of app.bin"},
      // 96 + 3 block headers of 8 + 40000 + 3.
      {"compressed form", true, 40123,
       "out of memory: could not allocate 40123 bytes for the compressed image of app.bin"},
      // Room for the image and its compressed form, none for an encoder.
      {"coder's state", true, 65536, "out of memory: could not allocate "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TestPackOper oper;
    LoadFiles(dir, oper, {{"App", "app", 40000}});
    oper.keepPlainImages = false;
    if (c.compress) oper.SetImageCompress("App");
    ClearFailure();
    std::string cause = "nothing thrown";
    {
      test::AllocationLimit limit(c.limit);
      try {
        oper.BuildPacketData();
      } catch (const OutOfMemoryError& e) {
        cause = OutOfMemoryCauseOf(e);
      }
    }
    EXPECT_EQ(TakeFailure(), "");
    EXPECT_TRUE(cause.starts_with(c.cause)) << cause;
    if (std::string_view(c.label) == "coder's state") {
      EXPECT_TRUE(cause.ends_with(" bytes for compressing the image of app.bin")) << cause;
    }
    {
      // The pack's build throws before a packet could be written.
      test::AllocationLimit limit(c.limit);
      fs::create_directory(dir / "packets");
      EXPECT_THROW(CPackData pack(oper), std::bad_alloc);
      EXPECT_TRUE(fs::is_empty(dir / "packets"));
    }
    fs::remove_all(dir / "packets");
    // With the memory there the same operator builds.
    EXPECT_EQ(oper.BuildPacketData(), 0);
  }
}

std::vector<std::string> TracesOf(const std::function<void()>& run) {
  std::vector<std::string> traces;
  SetTraceSinkForTesting([&](std::string_view line) { traces.emplace_back(line); });
  run();
  SetTraceSinkForTesting({});
  return traces;
}

TEST(PacketTail, BuildRefusesSubFilesThatWouldNotReadBack) {
  const auto extra = [](size_t n) { return std::vector<uint8_t>(n, 0xA5); };
  const struct {
    const char* label;
    bool padded;
    std::vector<SubFileBin> subFiles;
    const char* trace;
  } cases[] = {
      {"a trailing block of exactly 124 bytes", false,
       {Sub(HeaderWithSize(10), PlainPayload(10, 1), extra(124), "t.bin")},
       "BuildPacketData: t.bin cannot be carried in a packet: a trailing block of exactly 124 bytes "
       "cannot be read back\n"},
      {"124 bytes in a padded tail", true,
       {Sub(HeaderWithSize(10), PlainPayload(10, 1), extra(124), "t.bin")},
       "BuildPacketData: t.bin cannot be carried in a packet: a trailing block of exactly 124 bytes "
       "cannot be read back\n"},
      {"an empty sub-file after a payload of its slot", false,
       {Sub(HeaderWithSize(100), PlainPayload(100, 1), {}, "a.bin"), Sub(HeaderWithSize(0), {}, {}, "e.bin")},
       "BuildPacketData: e.bin cannot be carried in a packet: an empty image cannot share its slot with "
       "other files\n"},
      {"an empty sub-file before a payload of its slot", true,
       {Sub(HeaderWithSize(0), {}, {1, 2}, "e.bin"), Sub(HeaderWithSize(100), PlainPayload(100, 1), {}, "a.bin")},
       "BuildPacketData: e.bin cannot be carried in a packet: an empty image cannot share its slot with "
       "other files\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    std::unique_ptr<CBasePackOper> oper =
        c.padded ? std::unique_ptr<CBasePackOper>(std::make_unique<PaddedPackOper>(true))
                 : std::make_unique<TestPackOper>();
    oper->subFileList = c.subFiles;
    ASSERT_EQ(oper->SetSlotAddress("0x00810000", kAppSlot), 0);
    int r = 0;
    const auto traces = TracesOf([&] { r = oper->BuildPacketData(); });
    EXPECT_EQ(r, kBuildNoSubFiles);
    EXPECT_EQ(traces, std::vector<std::string>{c.trace});
    EXPECT_EQ(oper->images[kAppSlot].size, 0u);  // nothing changed
    ExpectNoPacketWritten(*oper, dir);
  }
}

TEST(PacketTail, EmptySubFileInTheLastSlotNoLongerTakesTheLayoutsPlace) {
  // The fault report's packet: the empty file behind the last slot's payload
  // was read as the layout entry. Refused at pack; nothing written.
  test::TempDir dir;
  TestPackOper oper;
  LoadFiles(dir, oper, {{"Config", "cfg", 40}, {"Data", "data", 64}, {"Data", "empty", 0}});
  ASSERT_EQ(oper.LoadFlashMapFile(dir.WriteText("layout.ini", "[FlashMap]\r\n").string()), 0);
  EXPECT_EQ(oper.BuildPacketData(), kBuildNoSubFiles);
  ExpectNoPacketWritten(oper, dir);
}

// The read-back check under every build: a packet that is damaged between
// its build and the check is refused, naming the first file that differs.
TEST(PacketTail, ReadBackCheckRefusesADamagedBuild) {
  const size_t cfgHeader = 2 * (1 + 7 + 1);  // the tail's first header: behind "|cfg.bin:"
  const struct {
    const char* label;
    bool compressApp;
    std::function<void(std::span<ImageSlot>, std::vector<uint8_t>&)> damage;
    std::string trace;
  } cases[] = {
      {"a header byte in the tail", false,
       [&](std::span<ImageSlot>, std::vector<uint8_t>& tail) { tail[cfgHeader + 300] ^= 1; },
       "BuildPacketData: cfg.bin does not read back from the packet (its header)\n"},
      {"a name character", false, [](std::span<ImageSlot>, std::vector<uint8_t>& tail) { tail[2] = 'C'; },
       "BuildPacketData: cfg.bin does not read back from the packet (its name)\n"},
      {"a payload byte of a plain slot", false,
       [](std::span<ImageSlot> slots, std::vector<uint8_t>&) { slots[kAppSlot].data[600] ^= 0x40; },
       "BuildPacketData: app.bin does not read back from the packet (its payload)\n"},
      {"a stored block of a compressed slot", true,
       [](std::span<ImageSlot> slots, std::vector<uint8_t>&) {
         auto& packed = slots[kAppSlot].packedData;
         packed[packed.size() - 40] ^= 0x40;
       },
       "BuildPacketData: app.bin does not read back from the packet (its entry, read result -4)\n"},
      {"the tail cut in the last header", false,
       [](std::span<ImageSlot>, std::vector<uint8_t>& tail) { tail.resize(tail.size() - 300); },
       "BuildPacketData: app.bin does not read back from the packet (its entry, read result -5)\n"},
      {"bytes between the tail and the layout entry", false,
       [](std::span<ImageSlot>, std::vector<uint8_t>& tail) { tail.insert(tail.end(), {1, 0, 2, 0}); },
       "BuildPacketData: the flash layout file layout.ini does not read back from the packet\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    TestPackOper oper;
    LoadFiles(dir, oper, {{"Config", "cfg", 40}, {"App", "app", 40000, 2}});
    if (c.compressApp) oper.SetImageCompress("App");
    ASSERT_EQ(oper.LoadFlashMapFile(dir.WriteText("layout.ini", "[FlashMap]\r\n").string()), 0);
    ASSERT_EQ(oper.BuildPacketData(), 0);  // undamaged, it reads back
    const test::ScopedBuiltPacketHook hook(c.damage);
    int r = 0;
    const auto traces = TracesOf([&] { r = oper.BuildPacketData(); });
    EXPECT_EQ(r, kBuildReadBackDiffers);
    // The reader's own trace may come first; the check's names the file.
    ASSERT_FALSE(traces.empty());
    EXPECT_EQ(traces.back(), c.trace);
    ExpectNoPacketWritten(oper, dir);  // CPackData builds again, damaged again
  }
}

TEST(PacketTail, ReadBackCheckComparesTheLayoutEntry) {
  test::TempDir dir;
  TestPackOper packer;
  LoadFiles(dir, packer, {{"App", "app", 100}});
  ASSERT_EQ(packer.BuildPacketData(), 0);
  const CompareFn compare = [](std::span<const uint8_t> in, std::span<const uint8_t> expected) {
    return CompareExpandedImage(in, expected);
  };
  const auto check = [&](const std::vector<uint8_t>& tail, const std::optional<CarriedFile>& layout,
                         const TailOptions& options, std::vector<std::string>& traces) {
    int r = 0;
    traces = TracesOf([&] { r = CheckPacketReadsBack(packer.images, tail, layout, packer.subFileList, compare, options); });
    return r;
  };
  std::vector<std::string> traces;
  const CarriedFile layout{"layout.ini", {'x'}};
  EXPECT_EQ(check(packer.tailData, layout, TailOptions{}, traces), 0);
  EXPECT_EQ(check(packer.tailData, std::nullopt, TailOptions{}, traces), 0);
  // An entry the reader would take for a layout file that was never given.
  std::vector<uint8_t> withOther = packer.tailData;
  Append(withOther, NameText("|other.ini:"));
  EXPECT_EQ(check(withOther, std::nullopt, TailOptions{}, traces), kBuildReadBackDiffers);
  EXPECT_EQ(traces, std::vector<std::string>{
                        "BuildPacketData: the flash layout file (none) does not read back from the packet\n"});
  // A generation that does not read the layout back does not compare it.
  EXPECT_EQ(check(withOther, std::nullopt, TailOptions{.readFlashMap = false}, traces), 0);
}

// ---- The padded tail ----------------------------------------------------------

TEST(PacketTail, PaddingRoundsUpToFourEndingInTheMarker) {
  const struct {
    size_t length;
    std::vector<uint8_t> end;  // the bytes after the entries
  } cases[] = {
      {126, {0x7C, 0x00}}, {128, {}}, {127, {0x00}}, {125, {0x00, 0x7C, 0x00}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> tail(c.length, 0xEE);
    PadTailToFour(tail);
    ASSERT_EQ(tail.size(), c.length + c.end.size()) << c.length;
    EXPECT_EQ(std::vector<uint8_t>(tail.begin() + c.length, tail.end()), c.end) << c.length;
    EXPECT_TRUE(std::all_of(tail.begin(), tail.begin() + c.length, [](uint8_t b) { return b == 0xEE; }));
  }
}

TEST(PacketTail, PaddedTailsReadBack) {
  // Every padding length, behind a last entry with and without a trailing
  // block (an odd trailing block earlier makes the padding odd).
  const struct {
    const char* stem;
    size_t cfgTrailing;
    size_t trailing;
    size_t padding;
  } cases[] = {{"a", 0, 0, 0}, {"a", 1, 0, 1}, {"ab", 0, 0, 2}, {"a", 3, 0, 3},
               {"a", 0, 1, 1}, {"ab", 0, 2, 2}, {"a", 0, 3, 3}};
  for (const auto& c : cases) {
    for (bool withLayout : {false, true}) {
      for (bool readFlashMap : {false, true}) {
        SCOPED_TRACE(std::string(c.stem) + " padding " + std::to_string(c.padding) + " trailing " +
                     std::to_string(c.trailing) +
                     (withLayout ? " with layout" : "") + (readFlashMap ? " reading it" : ""));
        test::TempDir dir;
        PaddedPackOper packer(readFlashMap);
        const auto inputs =
            LoadFiles(dir, packer, {{"Config", "cfg", 40, c.cfgTrailing}, {"App", c.stem, 64, c.trailing}});
        if (withLayout) {
          const auto layout = dir.WriteText("layout.ini", "[FlashMap]\r\n");
          ASSERT_EQ(packer.LoadFlashMapFile(layout.string()), 0);
        }
        ASSERT_EQ(packer.BuildPacketData(), 0);
        const size_t entries = 2 * (3 + 4 + 2) + 512 + (c.cfgTrailing ? c.cfgTrailing + 2 : 0) +
                               2 * (std::string(c.stem).size() + 4 + 2) + 512 +
                               (c.trailing ? c.trailing + 2 : 0);
        ASSERT_EQ(packer.tailData.size(), entries + c.padding);
        ASSERT_EQ(packer.tailData.size() % 4, 0u);

        PaddedPackOper reader(readFlashMap);
        reader.flashMapName = "kept.ini";
        reader.flashMapData = {1, 2, 3};
        HandPacketTo(packer, reader);
        ASSERT_EQ(reader.GetSubImageNameFromPacket(), 0);
        ASSERT_EQ(reader.subFileList.size(), 2u);
        const fs::path out = dir / "out";
        fs::create_directory(out);
        ASSERT_EQ(reader.SaveSubImageFromPacket(out.string()), 0);
        for (const auto& input : inputs) {
          EXPECT_EQ(test::ReadAll(out / input.filename()), test::ReadAll(input)) << input.filename();
        }
        if (!readFlashMap) {
          EXPECT_EQ(reader.flashMapName, "kept.ini");
          EXPECT_EQ(reader.flashMapData, (std::vector<uint8_t>{1, 2, 3}));
        } else if (withLayout) {
          EXPECT_EQ(reader.flashMapName, "layout.ini");
          EXPECT_EQ(reader.flashMapData, packer.flashMapData);
        } else {
          EXPECT_FALSE(reader.HasFlashMap());
          EXPECT_TRUE(reader.flashMapData.empty());
        }
      }
    }
  }
}

// ---- Reading hand-made tails ----------------------------------------------------

// An operator holding one 100-byte payload in the App slot and `tail`.
void ReaderWith(TestPackOper& reader, const std::vector<uint8_t>& tail, uint32_t stored = 100) {
  auto image = HeaderWithSize(stored);
  Append(image, PlainPayload(stored, 9));
  reader.images[kAppSlot].data = image;
  reader.images[kAppSlot].size = static_cast<uint32_t>(image.size());
  reader.tailData = tail;
}

TEST(PacketTail, FourByteNameFormReads) {
  std::vector<uint8_t> tail = NameText("|app.bin:", 4);
  Append(tail, HeaderWithSize(100));
  Append(tail, NameText("|layout.ini:", 4));
  Append(tail, {'[', 'x', ']'});
  TestPackOper reader;
  ReaderWith(reader, tail);
  ASSERT_EQ(reader.GetSubImageNameFromPacket(), 0);
  ASSERT_EQ(reader.subFileList.size(), 1u);
  EXPECT_EQ(reader.subFileList[0].name, "app.bin");
  EXPECT_TRUE(reader.subFileList[0].extra.empty());
  EXPECT_EQ(reader.flashMapName, "layout.ini");
  EXPECT_EQ(reader.flashMapData, (std::vector<uint8_t>{'[', 'x', ']'}));
  test::TempDir dir;
  ASSERT_EQ(reader.SaveSubImageFromPacket(dir.path().string()), 0);
  std::vector<uint8_t> file = HeaderWithSize(100);
  Append(file, PlainPayload(100, 9));
  EXPECT_EQ(test::ReadAll(dir / "app.bin"), file);
}

TEST(PacketTail, MalformedTailsFailWithoutWritingOutsideTheFolder) {
  const auto header = HeaderWithSize(100);
  auto entry = [&](const std::string& nameText, std::vector<uint8_t> rest) {
    auto bytes = NameText(nameText);
    Append(bytes, rest);
    return bytes;
  };
  auto headerPlus = [&](std::vector<uint8_t> more) {
    auto bytes = header;
    Append(bytes, more);
    return bytes;
  };
  std::vector<uint8_t> noSize(512, 0);
  const struct {
    const char* label;
    std::vector<uint8_t> tail;
    int result;
  } cases[] = {
      {"truncated header", entry("|app.bin:", std::vector<uint8_t>(header.begin(), header.begin() + 300)),
       kSplitTruncated},
      {"extra length past the end", entry("|app.bin:", headerPlus({0x10, 0x00, 1, 2, 3})), kSplitTruncated},
      {"one stray byte after the header", entry("|app.bin:", headerPlus({0x01})), kSplitTruncated},
      {"missing '|'", entry("app.bin:", header), kSplitBadName},
      {"missing ':'", entry("|app.bin", header), kSplitBadName},
      {"':' before '|'", entry(":app.bin|", header), kSplitBadName},
      {"name ../x", entry("|../x:", header), kSplitBadName},
      {"name a/b", entry("|a/b:", header), kSplitBadName},
      {"name a\\b", entry("|a\\b:", header), kSplitBadName},
      {"name ..", entry("|..:", header), kSplitBadName},
      {"name .", entry("|.:", header), kSplitBadName},
      {"empty name", entry("|:", header), kSplitBadName},
      {"layout name ../x", entry("|app.bin:", headerPlus(NameText("|../evil.ini:"))), kSplitBadName},
      {"empty tail", {}, kSplitTruncated},
      {"header without file size", entry("|app.bin:", noSize), kSplitNoFileSize},
      {"payload larger than the image", entry("|app.bin:", HeaderWithSize(101)), kSplitOverrun},
      {"tail ends with payload left",
       entry("|app.bin:", HeaderWithSize(60)), kSplitTruncated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    const fs::path out = dir / "out";
    fs::create_directory(out);
    TestPackOper reader;
    ReaderWith(reader, c.tail);
    EXPECT_EQ(reader.GetSubImageNameFromPacket(), c.result);
    EXPECT_TRUE(reader.subFileList.empty());
    EXPECT_FALSE(reader.HasFlashMap());
    // Nothing was checked, so there is nothing to save.
    EXPECT_EQ(reader.SaveSubImageFromPacket(out.string()), -1);
    EXPECT_EQ(reader.Unpack(out.string()), 0);
    EXPECT_EQ(ListTree(dir.path()), std::set<fs::path>{out});
  }
}

TEST(PacketTail, CompressedSlotErrors) {
  test::TempDir dir;
  TestPackOper packer;
  LoadFiles(dir, packer, {{"App", "app_a", 30000}, {"App", "app_b", 20000}});
  packer.SetImageCompress("App");
  ASSERT_EQ(packer.BuildPacketData(), 0);
  const size_t firstEntry = 2 * (1 + 9 + 1) + 512;
  {
    // Only the first entry: the slot expands to more than the tail accounts for.
    TestPackOper reader;
    HandPacketTo(packer, reader);
    reader.tailData.resize(firstEntry);
    EXPECT_EQ(reader.GetSubImageNameFromPacket(), kSplitTruncated);
  }
  {
    // A sub-file claiming more than the expanded slot.
    TestPackOper reader;
    HandPacketTo(packer, reader);
    SetHeaderTlv(HeaderSpan(reader.tailData.data() + firstEntry + 22, kImageHeaderSize), TLV_FILE_SIZE, 20001);
    EXPECT_EQ(reader.GetSubImageNameFromPacket(), kSplitExpandFailed);
  }
  {
    // A damaged block chain.
    TestPackOper reader;
    HandPacketTo(packer, reader);
    auto& stored = reader.images[kAppSlot].data;
    stored.resize(stored.size() - 100);
    reader.images[kAppSlot].size = static_cast<uint32_t>(stored.size());
    EXPECT_EQ(reader.GetSubImageNameFromPacket(), kSplitExpandFailed);
  }
}

// A compressed slot whose blocks each claim 16384 expanded bytes while
// storing 21, confirmed by one tail entry: the expansion grows only with
// what the blocks produce and stops at the first that fails, so the unpack
// fails with its error code without allocating the claim.
std::vector<uint8_t> BombImage(size_t blocks, size_t validBlocks) {
  // A genuine stream of 16384 zero bytes, used for the first blocks.
  std::vector<uint8_t> zeros(kCompressBlockSize, 0), stream(kCompressBlockSize);
  uint32_t streamLen = 0;
  std::string err;
  EXPECT_EQ(LzmaCompressBuffer(zeros, stream, streamLen, err), 0);
  stream.resize(streamLen);
  // 21 stored bytes that claim 16384: the stream header and 8 bytes that
  // are no LZMA data (the range coder's first byte must be 0).
  std::vector<uint8_t> fake = {0x5D, 0x00, 0x10, 0x00, 0x00, 0x00, 0x40, 0, 0, 0, 0, 0, 0};
  fake.insert(fake.end(), 8, 0xFF);

  std::vector<uint8_t> image = PlainPayload(kCompressedHeadSize, 5);
  image[2] = 0x00;
  image[3] = 0x20;  // the compression mark
  for (size_t k = 0; k < blocks; ++k) {
    const std::vector<uint8_t>& stored = k < validBlocks ? stream : fake;
    const uint16_t flags = static_cast<uint16_t>(0xFFFD | (k + 1 == blocks ? kBlockFlagLast : 0));
    Append(image, {0x00, 0xFF, static_cast<uint8_t>(flags), static_cast<uint8_t>(flags >> 8), 0x00, 0x40,
                   static_cast<uint8_t>(stored.size()), static_cast<uint8_t>(stored.size() >> 8)});
    Append(image, stored);
  }
  return image;
}

TEST(PacketTail, ExpansionBombFailsWithoutAllocatingItsClaim) {
  const struct {
    const char* label;
    size_t blocks;
    size_t validBlocks;
  } cases[] = {
      {"2.9 MB of blocks claiming 1.6 GB, none valid", 100000, 0},
      {"100 genuine blocks first (1.6 MB), then the bomb", 100000, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<uint8_t> stored = BombImage(c.blocks, c.validBlocks);
    const uint64_t claim = uint64_t{c.blocks} * kCompressBlockSize;
    ASSERT_LT(claim, uint64_t{1} << 32);
    // The slot's own header, then the stored image; the tail's one entry
    // confirms the whole claim.
    auto image = HeaderWithSize(static_cast<uint32_t>(stored.size()));
    Append(image, stored);
    std::vector<uint8_t> tail = NameText("|bomb.bin:");
    auto header = test::ImageBuilder().BinId(0x0300).Record32(TLV_FILE_SIZE, static_cast<uint32_t>(claim)).header();
    Append(tail, header);

    TestPackOper reader;
    reader.images[kAppSlot].data = std::move(image);
    reader.images[kAppSlot].size = static_cast<uint32_t>(reader.images[kAppSlot].data.size());
    reader.tailData = tail;
    test::AllocationWatch watch;
    EXPECT_EQ(reader.GetSubImageNameFromPacket(), kSplitExpandFailed);
    if (watch.active()) {
      EXPECT_LT(watch.largest(), size_t{64} << 20);
    }
    EXPECT_TRUE(reader.subFileList.empty());
  }
}

// An operator that notes, for each expansion, which files its watched
// folder holds at that moment.
class ExpansionWatchOper : public TestPackOper {
 public:
  int ExpandImage(std::span<const uint8_t> in, uint64_t limit, std::vector<uint8_t>& out) override {
    std::set<std::string> present;
    if (!watched.empty() && fs::exists(watched)) {
      for (const auto& e : fs::directory_iterator(watched)) present.insert(e.path().filename().string());
    }
    seen.push_back(std::move(present));
    return CBasePackOper::ExpandImage(in, limit, out);
  }
  fs::path watched;
  std::vector<std::set<std::string>> seen;  // one entry per expansion
};

// The slot's own header and its stored payload.
std::vector<uint8_t> SlotImage(const std::vector<uint8_t>& stored) {
  auto image = HeaderWithSize(static_cast<uint32_t>(stored.size()));
  Append(image, stored);
  return image;
}

// A tail entry "|name:" and a header that confirms `payload` bytes.
std::vector<uint8_t> TailEntry(const std::string& name, uint32_t payload) {
  std::vector<uint8_t> entry = NameText("|" + name + ":");
  Append(entry, test::ImageBuilder().BinId(0x0300).Record32(TLV_FILE_SIZE, payload).header());
  return entry;
}

void PutSlot(CBasePackOper& oper, int32_t slot, std::vector<uint8_t> image) {
  oper.images[slot].size = static_cast<uint32_t>(image.size());
  oper.images[slot].data = std::move(image);
}

// The unpack's bound is the chip's largest flash: a slot's payload (not its
// header), and the payloads of all slots together, must fit it. A layout
// the packet carries never moves the bound, neither up nor down. A claim
// over it is refused before anything expands, with the files, the claim and
// the bound in the cause.
TEST(PacketTail, UnpackWeighsEachSlotAndTheirSumAgainstTheChipBeforeExpanding) {
  // 64 genuine blocks of zeros (1 MiB expanded), 4096 plain bytes.
  const std::vector<uint8_t> packed = BombImage(64, 64);
  const uint32_t packedClaim = 64 * kCompressBlockSize;
  // 80 blocks (1.25 MiB) for the second slot.
  const std::vector<uint8_t> larger = BombImage(80, 80);
  const uint32_t largerClaim = 80 * kCompressBlockSize;
  const auto over = [](const char* named, uint64_t claim, uint64_t bound) {
    return "the image of " + std::string(named) + " in the packet claims " + std::to_string(claim) +
           " bytes of payload, more than the largest flash of this chip (" + std::to_string(bound) + " bytes)";
  };
  const auto together = [](uint64_t sum, uint64_t bound) {
    return "the 2 images of the packet claim " + std::to_string(sum) +
           " bytes of payload together, more than the largest flash of this chip (" + std::to_string(bound) +
           " bytes)";
  };
  const struct {
    const char* label;
    uint32_t plainApp;  // slot 3 holds this many plain bytes (0: the compressed payload)
    bool packedData;    // slot 7 holds the larger compressed payload
    uint64_t chipFlash;
    int64_t layoutKiB;  // FLASH_SIZE of the carried layout; -1: none carried
    std::string cause;  // empty: unpacks
  } cases[] = {
      {"compressed, payload one byte over the chip", 0, false, packedClaim - 1, -1,
       over("app.bin", packedClaim, packedClaim - 1)},
      {"compressed, payload exactly the chip's flash", 0, false, packedClaim, -1, ""},
      {"plain, payload one byte over the chip", 4097, false, 4096, -1, over("app.bin", 4097, 4096)},
      {"plain, payload exactly the chip's flash", 4096, false, 4096, -1, ""},
      // What the packet carries does not raise the bound.
      {"plain, a carried layout above the chip", 4097, false, 4096, 4, over("app.bin", 4097, 4096)},
      {"compressed, a carried layout of 1 GiB", 0, false, packedClaim - 1, 1048576,
       over("app.bin", packedClaim, packedClaim - 1)},
      {"compressed, a carried layout of the largest size a layout states", 0, false, packedClaim - 1, 2147483647,
       over("app.bin", packedClaim, packedClaim - 1)},
      // Nor does a smaller one lower it: packets of earlier builds were
      // weighed against the chip.
      {"a smaller layout keeps the chip's bound", 4096, false, 4096, 1, ""},
      {"a layout without a size", 4097, false, 4096, 0, over("app.bin", 4097, 4096)},
      // The first slot fits, the second does not: not even the first expands.
      {"second slot over", 0, true, packedClaim, -1, over("data.bin", largerClaim, packedClaim)},
      {"plain first, compressed second over", 4096, true, packedClaim, -1,
       over("data.bin", largerClaim, packedClaim)},
      // Each slot fits on its own; together they do not, by one byte.
      {"two slots, one byte over together", 0, true, packedClaim + largerClaim - 1, -1,
       together(packedClaim + largerClaim, packedClaim + largerClaim - 1)},
      {"two slots, exactly the flash together", 0, true, packedClaim + largerClaim, -1, ""},
      {"two slots over together, a carried layout above both", 4096, true, largerClaim, 1048576,
       together(4096 + largerClaim, largerClaim)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ExpansionWatchOper reader;
    const std::vector<uint8_t> plain = PlainPayload(c.plainApp, 9);
    PutSlot(reader, kAppSlot, SlotImage(c.plainApp != 0 ? plain : packed));
    reader.tailData = TailEntry("app.bin", c.plainApp != 0 ? c.plainApp : packedClaim);
    if (c.packedData) {
      PutSlot(reader, kDataSlot, SlotImage(larger));
      Append(reader.tailData, TailEntry("data.bin", largerClaim));
    }
    if (c.layoutKiB >= 0) {
      Append(reader.tailData, NameText("|flash map.ini:"));
      const std::string layout = "[Property]\r\n" +
                                 (c.layoutKiB > 0 ? "FLASH_SIZE=" + std::to_string(c.layoutKiB) + "\r\n" : "") +
                                 "IMG_HDR_SIZE=512\r\n";
      reader.tailData.insert(reader.tailData.end(), layout.begin(), layout.end());
    }
    PacketUnpackPlan plan;
    ClearFailure();
    const int r = reader.CheckSubImagesOfPacket(c.chipFlash, plan);
    if (!c.cause.empty()) {
      EXPECT_EQ(r, kSplitTooLarge);
      EXPECT_TRUE(reader.seen.empty()) << "expanded before refusing";
      EXPECT_EQ(plan.cause, c.cause);
      EXPECT_TRUE(plan.files.empty());
    } else {
      EXPECT_EQ(r, 0) << plan.cause;
      EXPECT_EQ(plan.files.size(), c.packedData ? 2u : 1u);
      EXPECT_EQ(reader.flashMapName, c.layoutKiB >= 0 ? "flash map.ini" : "");
    }
    ClearFailure();
  }
}

// An expansion of N bytes holds one buffer of N bytes: its weighed length
// is taken before the first block lands, so no outgrown window is ever
// copied into a larger one beside it. 8 MiB is past the first window an
// expansion of unknown length starts with.
TEST(PacketTail, AnUnpackExpandsEachSlotIntoOneBufferOfItsLength) {
  class CapacityWatchOper : public TestPackOper {
   public:
    int ExpandImage(std::span<const uint8_t> in, uint64_t limit, std::vector<uint8_t>& out) override {
      before.push_back(out.capacity());
      const int r = CBasePackOper::ExpandImage(in, limit, out);
      after.push_back(out.capacity());
      return r;
    }
    std::vector<size_t> before, after;
  };
  constexpr uint32_t kClaim = 512 * kCompressBlockSize;
  test::TempDir dir;
  CapacityWatchOper reader;
  PutSlot(reader, kAppSlot, SlotImage(BombImage(512, 512)));
  reader.tailData = TailEntry("a.bin", kClaim);
  PutSlot(reader, kDataSlot, SlotImage(BombImage(512, 512)));
  Append(reader.tailData, TailEntry("b.bin", kClaim));
  PacketUnpackPlan plan;
  test::AllocationWatch watch;
  ASSERT_EQ(reader.CheckSubImagesOfPacket(uint64_t{2} * kClaim, plan), 0) << plan.cause;
  ASSERT_EQ(reader.SaveCheckedSubImages(plan, dir.path().string()), 0) << plan.cause;
  // Checked once each, then expanded again slot by slot for the writing.
  EXPECT_EQ(reader.before, std::vector<size_t>(4, kClaim));
  EXPECT_EQ(reader.after, std::vector<size_t>(4, kClaim));
  if (watch.active()) {
    EXPECT_EQ(watch.largest(), size_t{kClaim});
  }
  EXPECT_EQ(fs::file_size(dir.path() / "b.bin"), kClaim + 512u);
}

TEST(PacketTail, UnpackWritesEachSlotBeforeExpandingTheNext) {
  // Two compressed slots of genuine blocks: 8 and 5 of zeros; the first
  // slot holds two files.
  const std::vector<uint8_t> first = BombImage(8, 8), second = BombImage(5, 5);
  const uint32_t firstClaim = 8 * kCompressBlockSize, secondClaim = 5 * kCompressBlockSize;
  for (const bool both : {true, false}) {
    SCOPED_TRACE(both ? "two compressed slots" : "one compressed slot");
    test::TempDir dir;
    ExpansionWatchOper reader;
    reader.watched = dir.path() / "out";
    PutSlot(reader, kAppSlot, SlotImage(first));
    reader.tailData = TailEntry("a1.bin", 1000);
    Append(reader.tailData, TailEntry("a2.bin", firstClaim - 1000));
    if (both) {
      PutSlot(reader, kDataSlot, SlotImage(second));
      Append(reader.tailData, TailEntry("b.bin", secondClaim));
    }
    PacketUnpackPlan plan;
    ASSERT_EQ(reader.CheckSubImagesOfPacket(uint64_t{1} << 24, plan), 0);
    fs::create_directories(reader.watched);
    ASSERT_EQ(reader.SaveCheckedSubImages(plan, reader.watched.string()), 0);

    // Checked first (each slot once, nothing written), then written slot by
    // slot: the second slot expands again only once the first one's files
    // are there. The only compressed slot is not expanded twice.
    using Seen = std::vector<std::set<std::string>>;
    const Seen expected = both ? Seen{{}, {}, {}, {"a1.bin", "a2.bin"}} : Seen(1);
    EXPECT_EQ(reader.seen, expected);
    ASSERT_EQ(reader.unPackSaveList.size(), both ? 3u : 2u);
    EXPECT_EQ(test::ReadAll(reader.watched / "a1.bin").size(), 512u + 1000);
    const auto a2 = test::ReadAll(reader.watched / "a2.bin");
    ASSERT_EQ(a2.size(), 512u + firstClaim - 1000);
    EXPECT_TRUE(std::all_of(a2.begin() + 512, a2.end(), [](uint8_t b) { return b == 0; }));
    if (both) {
      EXPECT_EQ(test::ReadAll(reader.watched / "b.bin").size(), 512u + secondClaim);
    }
  }
}

// A later slot whose blocks do not expand fails the checks, before the
// first slot's files could be written.
TEST(PacketTail, UnpackChecksEveryExpansionBeforeWriting) {
  ExpansionWatchOper reader;
  PutSlot(reader, kAppSlot, SlotImage(BombImage(4, 4)));
  reader.tailData = TailEntry("a.bin", 4 * kCompressBlockSize);
  PutSlot(reader, kDataSlot, SlotImage(BombImage(5, 2)));  // 2 genuine blocks, then 3 that fail
  Append(reader.tailData, TailEntry("b.bin", 5 * kCompressBlockSize));
  PacketUnpackPlan plan;
  ClearFailure();
  EXPECT_EQ(reader.CheckSubImagesOfPacket(uint64_t{1} << 24, plan), kSplitExpandFailed);
  EXPECT_EQ(plan.cause, "the compressed image of b.bin does not expand to the 81920 bytes its entries state");
  EXPECT_EQ(reader.seen.size(), 2u);
  EXPECT_TRUE(plan.files.empty());
}

TEST(PacketTail, MutatedPacketsFailCleanly) {
  // Small packets of each tail form; every mutation must give 0 or a
  // negative code, write only into the output folder and allocate little.
  const struct {
    const char* label;
    bool padded;
    std::vector<InputFile> files;
    bool compressApp;
    uint32_t seed;
  } cases[] = {
      {"plain tail, two files in a slot, trailing bytes, layout",
       false, {{"App", "app_a", 120, 3}, {"App", "app_b", 80}, {"Data", "data", 40, 1}}, false, 11},
      {"padded tail, compressed slot", true, {{"Config", "cfg", 30, 1}, {"App", "app", 17000, 3}}, true, 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    PaddedPackOper packer(true);
    TestPackOper plainPacker;
    CBasePackOper& oper = c.padded ? static_cast<CBasePackOper&>(packer) : plainPacker;
    LoadFiles(dir, oper, c.files);
    if (c.compressApp) oper.SetImageCompress("App");
    ASSERT_EQ(oper.LoadFlashMapFile(dir.WriteText("layout.ini", "[FlashMap]\r\n").string()), 0);
    ASSERT_EQ(oper.BuildPacketData(), 0);
    ASSERT_TRUE(!c.compressApp || oper.images[kAppSlot].packedSize() < oper.images[kAppSlot].size);
    TestPackOper handed;
    HandPacketTo(oper, handed);
    const test::OperFactory make = [&]() -> std::unique_ptr<CBasePackOper> {
      if (c.padded) return std::make_unique<PaddedPackOper>(true);
      return std::make_unique<TestPackOper>();
    };
    EXPECT_GT(test::ExpectMutatedPacketsHandled(make, test::PacketStateOf(handed),
                                                {.seed = c.seed, .randomCount = 800}),
              0u);
  }
}

// ---- Writing the files ------------------------------------------------------------

// A sub-file's name is refused when the tail is read (see the malformed
// tails above); the carried layout's name, when it is written.
TEST(PacketTail, TheLayoutWriterRefusesNamesThatAreNotPlain) {
  // {name, as the refusal prints it}: a NUL shows escaped.
  const std::pair<std::string, std::string> names[] = {
      {"../x", "../x"}, {"a/b", "a/b"}, {"..", ".."}, {".", "."}, {"", ""}, {std::string("a\0b", 3), "a\\x00b"},
      {"a\\b", "a\\b"}};
  for (const auto& [bad, shown] : names) {
    SCOPED_TRACE(shown);
    test::TempDir dir;
    const fs::path out = dir / "out";
    fs::create_directory(out);
    TestPackOper oper;
    // The refusal names the name for the user.
    const std::string cause = "the name \"" + shown + "\" in the packet is not a plain file name";
    ClearFailure();
    oper.flashMapName = bad;
    oper.flashMapData = {1};
    EXPECT_EQ(oper.Unpack(out.string()), -1);
    EXPECT_EQ(TakeFailure().rfind(cause, 0), 0u);
    EXPECT_EQ(ListTree(dir.path()), std::set<fs::path>{out});
  }
}

TEST(PacketTail, WritersJoinTheFolderWithOrWithoutSeparatorAndReportFailures) {
  test::TempDir dir;
  TestPackOper oper;
  // One sub-file of one payload byte and a trailing block of two, and the
  // layout "map.ini" behind it.
  std::vector<uint8_t> image = HeaderWithSize(1);
  image.push_back(7);
  PutSlot(oper, kAppSlot, image);
  oper.tailData = NameText("|x.bin:");
  Append(oper.tailData, HeaderWithSize(1));
  Append(oper.tailData, {2, 0, 8, 9});
  Append(oper.tailData, NameText("|map.ini:"));
  oper.tailData.push_back('m');
  for (const std::string& folder : {(dir / "one").string(), (dir / "two").string() + "/"}) {
    fs::create_directories(folder);
    ASSERT_EQ(oper.GetSubImageNameFromPacket(), 0);
    ASSERT_EQ(oper.SaveSubImageFromPacket(folder), 0);
    ASSERT_EQ(oper.Unpack(folder), 0);
    auto expected = HeaderWithSize(1);
    Append(expected, {7, 8, 9});
    EXPECT_EQ(test::ReadAll(fs::path(folder) / "x.bin"), expected);
    EXPECT_EQ(test::ReadAll(fs::path(folder) / "map.ini"), std::vector<uint8_t>{'m'});
  }
  // Each save lists what it wrote.
  ASSERT_EQ(oper.unPackSaveList.size(), 1u);
  EXPECT_EQ(oper.unPackSaveList[0].path, (dir / "two" / "x.bin").string());

  std::vector<std::string> traces;
  const std::string missing = (dir / "missing").string();
  ASSERT_EQ(oper.GetSubImageNameFromPacket(), 0);
  SetTraceSinkForTesting([&](std::string_view line) { traces.emplace_back(line); });
  EXPECT_EQ(oper.SaveSubImageFromPacket(missing), -1);
  EXPECT_EQ(oper.Unpack(missing), -1);
  SetTraceSinkForTesting({});
  EXPECT_EQ(traces, (std::vector<std::string>{"SaveSubImageFromPacket: Create sub image file failed\n",
                                              "Unpack: Create flashmap file failed\n"}));
  EXPECT_TRUE(oper.unPackSaveList.empty());

  TestPackOper empty;
  EXPECT_EQ(empty.Unpack(missing), 0);  // nothing carried, nothing written
}

}  // namespace
}  // namespace tessaly
