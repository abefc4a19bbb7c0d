// Packs real image files through the operator base and CPackData, then has
// an independent reader (tests/support/packet_oracle.py, plain Python) check
// every field of the packet, the mega pack and stand-alone compressed images
// against the input files. Faults that our own readers would share with our
// writers show up here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/basepackoper.h"
#include "core/blockcompress.h"
#include "core/jsonjob.h"
#include "core/packdata.h"
#include "tests/core/packdata_fixture.h"
#include "tests/support/imagebuilder.h"
#include "tests/support/oracle.h"
#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// Script name handed to test::RunOracle with a JSON manifest; the tests count a check as passed
// only when the script prints exactly "OK\n", and the flipped-byte test looks for "FAIL" in its
// report.
const std::string kOracle = "packet_oracle.py";

// Fills only the slot number and default address of a type row; every other FileTypeInfo field
// keeps its default value.
FileTypeInfo Row(int32_t slot, const std::string& address) {
  FileTypeInfo row;
  row.slot = slot;
  row.defaultAddress = address;
  return row;
}

// Operator with a fixed flash base, a 512-byte header and four image types in slots 0, 1, 2 and
// 40; slot 40 lies past the 32 bits of a 4-byte indicator, and the test that loads Data sets chip
// code 0x60120, whose indicator is 32 bytes long.
class OracleOper : public CBasePackOper {
 public:
  OracleOper() {
    flashBase = 0x00800000;
    headerSize = 512;
    fileTypeMap["Boot"] = Row(0, "0x00801000");
    fileTypeMap["App"] = Row(1, "0x00810000");
    fileTypeMap["Patch"] = Row(2, "0x00840000");
    fileTypeMap["Data"] = Row(40, "0x00900000");
  }
  int32_t GetMaxImageCount() const override { return 64; }
  // Returns 0 for every image and leaves the bitmap as given.
  int CheckImageDependencies(const std::string&, ImageBitmap&) override { return 0; }
  // Gives every image kUnsetAddress with a success code, so the operator itself names no flash
  // address.
  int GetImageFlashAddress(const std::string&, uint32_t& address) const override {
    address = kUnsetAddress;
    return 0;
  }
};

// Bytes that no block compressor can shrink (a fixed xorshift sequence).
std::vector<uint8_t> NoiseBytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  // The low bit is forced on because a zero xorshift state stays zero forever; seeds 0 and 1
  // therefore give the same bytes.
  uint32_t x = seed | 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Each output byte is the top 8 bits of the 32-bit state after the 13, 17, 5 shift triple.
    b = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

// Code-like payload whose control word (offset 2) marks it as plain.
std::vector<uint8_t> PlainCode(size_t size, uint32_t seed) {
  auto bytes = test::CodeLikeBytes(size, seed);
  // Bytes 2 and 3 form the little-endian word 0xE234: 0xE234 >> 13 is 7, and its low 13 bits are
  // 0x0234, not zero, so dropping them would show in the output.
  bytes[2] = 0x34;
  bytes[3] = 0xE2;  // bits 13-15 are 7: plain; the head must keep the low 13 bits
  return bytes;
}

// Joins items that are already JSON text with ", " inside brackets and adds no quotes; no items
// gives "[]".
std::string List(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
  return out + "]";
}

// One image type to load: its files go into that type's slot in the given order, and compress
// marks the type for compression after loading.
struct SlotPlan {
  std::string image;
  bool compress = false;
  std::vector<fs::path> files;
};

class PacketOracle : public testing::Test {
 protected:
  void SetUp() override {
    // The oracle script needs Python's lzma module, so without it every test of the fixture is
    // skipped rather than failed.
    if (test::RunCommand("python3 -c 'import lzma; print(1)'") != "1\n") GTEST_SKIP() << "python3 lzma missing";
    // JsonWriteConfig() is shared global state that tests change (userData); saving it here and
    // restoring it in TearDown keeps one test's user data out of the next.
    saved_ = JsonWriteConfig();
  }
  void TearDown() override { JsonWriteConfig() = saved_; }

  // Loads the plans into `oper` and returns the manifest's "slots" items.
  std::string Load(OracleOper& oper, const std::vector<SlotPlan>& plans) {
    std::vector<std::string> slots;
    // The manifest is built while loading, so the oracle is told exactly the slot, address and
    // file list the operator was given.
    for (const SlotPlan& plan : plans) {
      const FileTypeInfo& row = oper.fileTypeMap.at(plan.image);
      std::vector<std::string> files;
      for (const fs::path& file : plan.files) {
        // The slot address is set again before each file of a plan; EXPECT is used because ASSERT
        // cannot return from a function that returns a string.
        EXPECT_EQ(oper.SetSlotAddress(row.defaultAddress, row.slot), 0);
        EXPECT_EQ(oper.LoadImageFile(plan.image, file.string()), 0) << file;
        files.push_back(test::JsonQuote(file.string()));
      }
      // Compression is requested only after all of the type's files are loaded.
      if (plan.compress) oper.SetImageCompress(plan.image);
      // The address goes into the manifest as a decimal number: "0x00810000" becomes 8454144.
      slots.push_back("{\"slot\": " + std::to_string(row.slot) + ", \"address\": " +
                      std::to_string(ParseHex(row.defaultAddress)) +
                      ", \"compress\": " + (plan.compress ? "true" : "false") + ", \"files\": " + List(files) + "}");
    }
    return List(slots);
  }

  // std::stoul with base 16 accepts the "0x" prefix of the default addresses and throws on text
  // that starts with no hex digit.
  static uint32_t ParseHex(const std::string& text) { return static_cast<uint32_t>(std::stoul(text, nullptr, 16)); }

  // Each test writes its images, outputs and oracle inputs into this per-fixture temporary
  // directory.
  test::TempDir dir_;
  PackConfig saved_;
};

// Names with multi-byte UTF-8 text (boot, app_b, data and the flash map) hand such paths to both
// the writer and the oracle.
TEST_F(PacketOracle, VersionTwoPacketWithLayoutAndMegaPack) {
  // Boot: one file with 5 trailing bytes, a header filled with zeros.
  const auto boot = test::ImageBuilder(0x00).BinId(0x0100).Payload(PlainCode(300, 1))
                        .Trailing({1, 2, 3, 4, 5}).WriteTo(dir_, "boot_\xC3\xA9");
  // App: two files in one slot; 0xFF-filled headers take the flash address
  // at the 0xFFFF/0xFF end marker.
  const auto app1 = test::ImageBuilder(0xFF).BinId(0x0200).Payload(PlainCode(100, 2)).WriteTo(dir_, "app_a");
  const auto app2 = test::ImageBuilder(0xFF).BinId(0x0200).Payload(PlainCode(200, 3))
                        .Trailing({9}).WriteTo(dir_, "app_b\xF0\x9F\x98\x80");  // a surrogate pair
  // Patch: compressed, two files; blocks of code, a block of noise stored
  // raw and a short noise block at the end, also raw.
  auto patchPayload = PlainCode(33000, 4);
  // At 16384 bytes per block, this 33000-byte payload is two full blocks and 232 bytes; the
  // 17000-byte noise payload of patch_b is one full block and 616 bytes.
  const auto patch1 = test::ImageBuilder(0x00).BinId(0x0300).Payload(patchPayload).WriteTo(dir_, "patch_a");
  const auto patch2 = test::ImageBuilder(0x00).BinId(0x0300).Payload(NoiseBytes(17000, 5))
                          .Trailing({7, 7, 7}).WriteTo(dir_, "patch_b");
  // Data: slot 40, its header already names a flash address, which stays.
  const auto data = test::ImageBuilder(0x00).Record32(19, 0x12345678).Payload(PlainCode(64, 6))
                        .WriteTo(dir_, "\xE4\xB8\x80" "data");
  // The flash map uses CRLF line endings and a multi-byte UTF-8 file name; its path goes to the
  // oracle in the manifest.
  const auto layout = dir_.WriteText("flash_map_\xC3\xBC.ini", "[FlashMap]\r\nAPP_ADDR=0x00810000\r\n");
  const auto user1 = dir_.Write("user1.bin", std::vector<uint8_t>{0x11, 0x22, 0x33});
  const auto user2 = dir_.Write("user2.bin", NoiseBytes(41, 7));

  OracleOper oper;
  const std::string slots = Load(oper, {{"Boot", false, {boot}},
                                        {"App", false, {app1, app2}},
                                        {"Patch", true, {patch1, patch2}},
                                        {"Data", false, {data}}});
  ASSERT_EQ(oper.LoadFlashMapFile(layout.string()), 0);
  // Each size matches its data, 3 bytes and NoiseBytes(41, 7)'s 41; with user data set this test
  // expects a mega pack, while the later tests clear userData and pass megaPack null.
  JsonWriteConfig().userData = {
      {.path = user1.string(), .name = "user1.bin", .address = "0x00A00000", .data = test::ReadAll(user1), .size = 3},
      {.path = user2.string(), .name = "user2.bin", .address = "0x00A01000", .data = test::ReadAll(user2), .size = 41}};

  CPackData pack(oper);
  ASSERT_EQ(pack.mergeResult(), 0);
  pack.SetChipCode(0x60120);
  pack.SetOutputPath((dir_ / "job.bin").string());
  pack.SetMD5Callback(test::PlatformMd5);
  // Slots 0, 1, 2 and 40 select all four loaded image types.
  const int result = pack.WritePacket(test::SelectionOf({0, 1, 2, 40}));
  ASSERT_EQ(result, 0);
  ASSERT_EQ(pack.megaPackOutcome(), MegaPackOutcome::kWritten);

  // chipByte 15 is what ExpectedPacketChipByte gives for chip code 0x60120, and "6012KPE" is the
  // mega-pack name ChipCodeOfMegaPackName maps to that same code.
  const std::string manifest =
      "{\"packet\": " + test::JsonQuote(pack.packetPath()) + ", \"outputBase\": " + test::JsonQuote(pack.outputBase()) +
      ", \"packetVersion\": 2, \"chipByte\": 15, \"slots\": " + slots + ", \"flashMap\": " + test::JsonQuote(layout.string()) +
      ", \"megaPack\": " + test::JsonQuote(pack.megaPackPath()) + ", \"icTypeName\": \"6012KPE\", \"userData\": [" +
      "{\"path\": " + test::JsonQuote(user1.string()) + ", \"name\": \"user1.bin\", \"address\": \"0x00A00000\", \"file\": " +
      test::JsonQuote(user1.string()) + "}, {\"path\": " + test::JsonQuote(user2.string()) +
      ", \"name\": \"user2.bin\", \"address\": \"0x00A01000\", \"file\": " + test::JsonQuote(user2.string()) + "}]}";
  EXPECT_EQ(test::RunOracle(dir_, kOracle, manifest), "OK\n");
}

// Chip code 0x6093C has chip byte 5 and a 4-byte indicator; with no flash map and no user data the
// manifest passes null for both flashMap and megaPack.
TEST_F(PacketOracle, VersionOnePacketEndsWithTheTail) {
  const auto app = test::ImageBuilder(0x00).BinId(0x0200).Payload(PlainCode(40000, 8))
                       .Trailing({0xAB, 0xCD}).WriteTo(dir_, "app");
  const auto boot = test::ImageBuilder(0xFF).BinId(0x0100).Payload(PlainCode(16, 9)).WriteTo(dir_, "boot");
  OracleOper oper;
  const std::string slots = Load(oper, {{"App", true, {app}}, {"Boot", false, {boot}}});
  // Cleared so no user data left in the shared config reaches this packet.
  JsonWriteConfig().userData.clear();

  CPackData pack(oper);
  pack.SetChipCode(0x6093C);
  pack.SetOutputPath((dir_ / "v1.bin").string());
  pack.SetMD5Callback(test::PlatformMd5);
  const int result = pack.WritePacket(test::SelectionOf({0, 1}));
  ASSERT_EQ(result, 0);

  const std::string manifest = "{\"packet\": " + test::JsonQuote(pack.packetPath()) + ", \"outputBase\": " +
                               test::JsonQuote(pack.outputBase()) + ", \"packetVersion\": 1, \"chipByte\": 5, \"slots\": " +
                               slots + ", \"flashMap\": null, \"megaPack\": null}";
  EXPECT_EQ(test::RunOracle(dir_, kOracle, manifest), "OK\n");
}

// Blocks are compressed on worker threads; the packet must not show it.
TEST_F(PacketOracle, PacketsWrittenOnOneAndEightThreadsAreIdentical) {
  auto payload = PlainCode(120000, 18);
  const auto noise = NoiseBytes(20000, 19);
  // Noise overwrites payload bytes 50000 to 69999, so with 16384-byte blocks block 3 (49152 to
  // 65535) and block 4 (65536 to 81919) each hold both code and noise.
  std::copy(noise.begin(), noise.end(), payload.begin() + 50000);
  const auto app = test::ImageBuilder(0x00).BinId(0x0200).Payload(payload).WriteTo(dir_, "app");
  const auto boot = test::ImageBuilder(0xFF).BinId(0x0100).Payload(PlainCode(16, 20)).WriteTo(dir_, "boot");
  JsonWriteConfig().userData.clear();
  // The test sets MPTESSALY_THREADS for each run, so its previous value is saved here and put
  // back, or removed, after the loop.
  const char* before = std::getenv("MPTESSALY_THREADS");
  const std::string saved = before ? before : "";
  std::vector<std::vector<uint8_t>> packets;
  for (const char* threads : {"1", "8"}) {
    setenv("MPTESSALY_THREADS", threads, 1);
    // A fresh operator and pack per run, so besides the output file name the environment variable
    // is the only input that differs.
    OracleOper oper;
    const std::string slots = Load(oper, {{"App", true, {app}}, {"Boot", false, {boot}}});
    CPackData pack(oper);
    pack.SetChipCode(0x6093C);
    pack.SetOutputPath((dir_ / ("threads" + std::string(threads) + ".bin")).string());
    pack.SetMD5Callback(test::PlatformMd5);
    const int result = pack.WritePacket(test::SelectionOf({0, 1}));
    ASSERT_EQ(result, 0) << threads;
    // Packet bytes are kept so the two runs can be compared after the environment is restored.
    packets.push_back(test::ReadAll(pack.packetPath()));
    const std::string manifest = "{\"packet\": " + test::JsonQuote(pack.packetPath()) + ", \"outputBase\": " +
                                 test::JsonQuote(pack.outputBase()) + ", \"packetVersion\": 1, \"chipByte\": 5, \"slots\": " +
                                 slots + ", \"flashMap\": null, \"megaPack\": null}";
    EXPECT_EQ(test::RunOracle(dir_, kOracle, manifest), "OK\n") << threads;
  }
  if (before) {
    setenv("MPTESSALY_THREADS", saved.c_str(), 1);
  } else {
    unsetenv("MPTESSALY_THREADS");
  }
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0], packets[1]);
}

TEST_F(PacketOracle, CompressedImagesOfTheBlockEdges) {
  // One full block; one full block and a 1-byte block; two full blocks; a
  // noise block between code blocks; input too short for one block.
  const struct {
    const char* name;
    std::vector<uint8_t> input;
  } cases[] = {
      {"16384", PlainCode(16384, 10)},
      {"16385", PlainCode(16385, 11)},
      {"32768", PlainCode(32768, 12)},
      {"mixed", [] {
         auto bytes = PlainCode(16384, 13);
         const auto noise = NoiseBytes(16384, 14);
         bytes.insert(bytes.end(), noise.begin(), noise.end());
         // The last 20000 bytes come from CodeLikeBytes without PlainCode's control word, making
         // 52768 bytes in all.
         const auto more = test::CodeLikeBytes(20000, 15);
         bytes.insert(bytes.end(), more.begin(), more.end());
         return bytes;
       }()},
      {"short", PlainCode(333, 16)},
  };
  std::vector<std::string> items;
  for (const auto& c : cases) {
    // The buffer is sized by CompressedImageBound for the input length and filled with 0xFF; only
    // the first outLen bytes are kept and written out.
    std::vector<uint8_t> out(CompressedImageBound(static_cast<uint32_t>(c.input.size())), 0xFF);
    uint32_t outLen = 0;
    ASSERT_EQ(CompressImage(c.input, out, outLen), kCompressOk) << c.name;
    out.resize(outLen);
    const auto in = dir_.Write(std::string(c.name) + ".in", c.input);
    const auto packed = dir_.Write(std::string(c.name) + ".lzb", out);
    items.push_back("{\"input\": " + test::JsonQuote(in.string()) + ", \"output\": " + test::JsonQuote(packed.string()) + "}");
  }
  // All five input/output pairs go to one oracle run, which must print OK for the whole list.
  EXPECT_EQ(test::RunOracle(dir_, kOracle, "{\"compressed\": " + List(items) + "}"), "OK\n");
}

// The oracle itself must notice a wrong byte, or its OK means nothing.
TEST_F(PacketOracle, OracleRejectsAFlippedByte) {
  const auto input = PlainCode(20000, 17);
  // Same compression as the edge-case test; the flipped copies below are the only thing that
  // changes between oracle runs.
  std::vector<uint8_t> out(CompressedImageBound(20000), 0xFF);
  uint32_t outLen = 0;
  ASSERT_EQ(CompressImage(input, out, outLen), kCompressOk);
  out.resize(outLen);
  const auto in = dir_.Write("in.bin", input);
  // Offsets run from near the start of the output (2, 9) through 99 to the last byte; each flip
  // XORs bit 0x10, and every bad copy overwrites the same bad.lzb before its own oracle run.
  for (const size_t at : std::vector<size_t>{2, 9, 30, 40, 70, 96 + 3, outLen - 1u}) {
    auto bad = out;
    bad[at] ^= 0x10;
    const auto packed = dir_.Write("bad.lzb", bad);
    const std::string report = test::RunOracle(
        dir_, kOracle, "{\"compressed\": [{\"input\": " + test::JsonQuote(in.string()) + ", \"output\": " + test::JsonQuote(packed.string()) + "}]}");
    // Any report containing FAIL counts; the exact message is not checked.
    EXPECT_NE(report.find("FAIL"), std::string::npos) << "byte " << at;
  }
}

}  // namespace
}  // namespace tessaly
