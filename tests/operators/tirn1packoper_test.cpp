/*
 * Tests for CTirn1PackOper's layout table, image-file checks, packet building and unpacking.
 * LoadImageFile fills a slot's bytes in images and its name in slotFileNames, and BuildPacketData
 * then writes tailData as UTF-16LE "|name" entries in slot order. To unpack, a fresh operator is
 * handed those slot images and tail; GetSubImageNameFromPacket validates them and assigns names,
 * and SaveSubImageFromPacket writes the files and records them in unPackSaveList. Each test calls
 * them in that order. Other tests cover the version text read from an image's first 44 bytes and
 * the size, address and rule queries.
 */
#include "operators/tirn1packoper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "operators/checkresults.h"
#include "platform/failure.h"
#include "platform/md5.h"
#include "platform/trace.h"
#include "platform/utf16.h"
#include "tests/support/dacoverride.h"
#include "tests/support/imagebuilder.h"
#include "tests/support/packetreader.h"
#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// Encodes test text the way a packet carries names, so expected tails can be built from readable
// strings.
std::vector<uint8_t> Utf16Le(std::u16string_view text) { return Utf16ToLeBytes(text); }

// Copies the characters as raw bytes with no terminator, which makes iconv output and ASCII layout
// text comparable with byte vectors.
std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Every file below `root`, relative to it.
std::vector<std::string> FilesBelow(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Only non-directory entries are listed, so an output folder the test created counts as empty
    // until a file is written into it.
    if (!e.is_directory()) out.push_back(fs::relative(e.path(), root).string());
  }
  return out;
}

// The default table has six types over slots 0 to 6 with slot 5 unused. "User Data" has no address
// and skips both checks, and Config checks MD5 but not version.
TEST(Tirn1PackOper, DefaultLayout) {
  CTirn1PackOper oper;
  EXPECT_EQ(oper.flashBase, 0u);
  EXPECT_EQ(oper.headerSize, 0u);
  EXPECT_EQ(oper.GetMaxImageCount(), 32);
  struct Row {
    const char* name;
    int32_t slot;
    const char* address;
    bool md5;
    bool version;
  };
  const Row rows[] = {
      {"Patch", 0, "0x00000000", true, true},     {"App Bank0", 1, "0x0000A000", true, true},
      {"App Bank1", 2, "0x00023000", true, true}, {"User Data", 3, "", false, false},
      {"Patch Ext", 4, "0x00037000", true, true}, {"Config", 6, "0x0003C000", true, false},
  };
  // Equal sizes mean the table holds no type beyond the rows listed.
  ASSERT_EQ(oper.fileTypeMap.size(), std::size(rows));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const FileTypeInfo* row = oper.FindFileType(r.name);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->slot, r.slot);
    EXPECT_EQ(row->defaultAddress, r.address);
    EXPECT_EQ(row->checkMd5, r.md5);
    EXPECT_EQ(row->checkVersion, r.version);
    EXPECT_EQ(row->hidden, HiddenFlag::kListed);
    EXPECT_TRUE(row->addressKey.empty() && row->sizeKey.empty());
  }
  EXPECT_TRUE(oper.binIdMap.empty());
  EXPECT_TRUE(oper.cfuTypeMap.empty());
}

// Only the type and the file name decide the result. The content is read when the name carries a
// digest and the file must be opened.
TEST(Tirn1PackOper, CheckImageFileLooksOnlyAtTheName) {
  test::TempDir dir;
  const std::vector<uint8_t> content = test::CodeLikeBytes(300);
  const std::string md5Name = "patch-" + Md5Hex(content) + ".bin";
  const std::string good = dir.Write(md5Name, content).string();
  const std::string plain = dir.Write("patch.bin", content).string();
  struct Case {
    const char* label;
    std::string name;
    std::string path;
    int result;
  };
  // An unknown type fails before the path is looked at, and an empty path passes. A 32-digit name
  // for a file never written passes the format check but fails to open.
  const Case cases[] = {
      {"name outside the layout", "Bank0 APP Image", good, kResultImageTypeError},
      {"empty path", "Patch", "", 0},
      {"MD5 name matches", "Patch", good, 0},
      {"no MD5 in the name", "Patch", plain, kResultNameFormatError},
      {"MD5 name of a missing file", "Config", (dir / ("cfg-" + std::string(32, '0') + ".bin")).string(),
       kResultCannotOpen},
      {"User Data is not checked", "User Data", plain, 0},
  };
  CTirn1PackOper oper;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(oper.CheckImageFile(c.name, c.path), c.result);
  }
}

// A later slot loaded first still lands after earlier slots in the tail.
TEST(Tirn1PackOper, TailHoldsTheNamesInSlotOrder) {
  test::TempDir dir;
  CTirn1PackOper oper;
  // Loaded out of slot order: the tail still follows the slots.
  ASSERT_EQ(oper.LoadImageFile("Patch Ext", dir.Write("ext.bin", test::CodeLikeBytes(100, 2)).string()), 0);
  ASSERT_EQ(oper.LoadImageFile("Patch", dir.Write("patch.bin", test::CodeLikeBytes(200, 1)).string()), 0);
  ASSERT_EQ(oper.BuildPacketData(), 0);

  const std::string expected =
      test::RunCommand("printf '%s' '|patch.bin|ext.bin' | iconv -f UTF-8 -t UTF-16LE");
  // "|patch.bin|ext.bin" is 18 characters, at two bytes each 36 bytes.
  ASSERT_EQ(expected.size(), 36u);
  EXPECT_EQ(oper.tailData, Bytes(expected));
  EXPECT_EQ(oper.tailLen(), 36u);
  // The images stay whole in their slots.
  EXPECT_EQ(oper.images[0].data, test::CodeLikeBytes(200, 1));
  EXPECT_EQ(oper.images[4].size, 100u);
  // Building again gives the same tail.
  ASSERT_EQ(oper.BuildPacketData(), 0);
  EXPECT_EQ(oper.tailData, Bytes(expected));
}

// SetImageCompress accepts the mark and returns 0, but the build clears the compress flag, and
// StoredImage yields the file byte for byte.
TEST(Tirn1PackOper, CompressMarksStillStoreTheWholeFile) {
  // The pack command marks images for compression by size for any chip;
  // this generation compresses nothing, so the packet must store the file.
  test::TempDir dir;
  CTirn1PackOper oper;
  const auto content = test::CodeLikeBytes(300, 7);
  ASSERT_EQ(oper.LoadImageFile("App Bank0", dir.Write("app.bin", content).string()), 0);
  ASSERT_EQ(oper.SetImageCompress("App Bank0"), 0);
  ASSERT_EQ(oper.BuildPacketData(), 0);
  EXPECT_FALSE(oper.images[1].compress);
  const auto stored = oper.images[1].StoredImage();
  EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.end()), content);
}

TEST(Tirn1PackOper, BuildPacketDataRefusesSlotsWithoutImages) {
  test::TempDir dir;
  CTirn1PackOper oper;
  // With no slot loaded the build fails and leaves the tail empty.
  EXPECT_EQ(oper.BuildPacketData(), -1);  // nothing loaded
  EXPECT_EQ(oper.tailLen(), 0u);

  // A size summed for the size column is no image: packing it would store
  // a slot without bytes under a stale or empty name.
  const std::string path = dir.Write("cfg.bin", test::CodeLikeBytes(64)).string();
  // AddImageSize sets a slot's size without loading its bytes, so the build refuses it. Only after
  // ResetImages and a real load does it pass.
  ASSERT_EQ(oper.AddImageSize("Config", path), 0);
  EXPECT_EQ(oper.BuildPacketData(), -1);
  oper.ResetImages();
  ASSERT_EQ(oper.LoadImageFile("Config", path), 0);
  EXPECT_EQ(oper.BuildPacketData(), 0);
}

// The read-back check: the names of a damaged tail do not come back, so
// the build is refused and no packet is written.
TEST(Tirn1PackOper, BuildPacketDataRefusesATailWhoseNamesDoNotReadBack) {
  test::TempDir dir;
  const struct {
    const char* label;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* trace;
  } cases[] = {
      {"a name character changed", [](std::vector<uint8_t>& tail) { tail[2] = 'P'; },
       "BuildPacketData: patch.bin does not read back from the packet\n"},
      {"the last name cut", [](std::vector<uint8_t>& tail) { tail.resize(tail.size() - 4); },
       "BuildPacketData: ext.bin does not read back from the packet\n"},
      {"the separator lost", [](std::vector<uint8_t>& tail) { tail.erase(tail.begin(), tail.begin() + 2); },
       "BuildPacketData: patch.bin does not read back from the packet\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CTirn1PackOper oper;
    ASSERT_EQ(oper.LoadImageFile("Patch", dir.Write("patch.bin", test::CodeLikeBytes(200, 1)).string()), 0);
    ASSERT_EQ(oper.LoadImageFile("Patch Ext", dir.Write("ext.bin", test::CodeLikeBytes(100, 2)).string()), 0);
    ASSERT_EQ(oper.LoadFlashMapFile(dir.WriteText("layout.ini", "[FlashMap]\r\n").string()), 0);
    ASSERT_EQ(oper.BuildPacketData(), 0);
    const test::ScopedBuiltPacketHook hook(
        [&](std::span<ImageSlot>, std::vector<uint8_t>& tail) { c.damage(tail); });
    std::vector<std::string> traces;
    // The trace sink is swapped in only around the damaged build and reset to empty afterwards, so
    // traces of the clean build are not captured.
    SetTraceSinkForTesting([&](std::string_view line) { traces.emplace_back(line); });
    const int r = oper.BuildPacketData();
    SetTraceSinkForTesting({});
    EXPECT_EQ(r, kBuildReadBackDiffers);
    ASSERT_FALSE(traces.empty());
    EXPECT_EQ(traces.back(), c.trace);
  }
}

// A type outside the table, a missing path and a folder each give -1. A name containing the tail
// separator gives its own code, kLoadBadFileName.
TEST(Tirn1PackOper, LoadImageFileRefusals) {
  test::TempDir dir;
  CTirn1PackOper oper;
  const std::vector<uint8_t> content = test::CodeLikeBytes(16);
  EXPECT_EQ(oper.LoadImageFile("Bank0 APP Image", dir.Write("a.bin", content).string()), -1);
  EXPECT_EQ(oper.LoadImageFile("Patch", (dir / "missing.bin").string()), -1);
  EXPECT_EQ(oper.LoadImageFile("Patch", dir.path().string()), -1);  // a folder
  // '|' separates the names in the tail: such a name would come back cut.
  EXPECT_EQ(oper.LoadImageFile("Patch", dir.Write("a|b.bin", content).string()), kLoadBadFileName);
  // Its check refuses what the load would, and says why; ':' divides no
  // names in this generation's tail. ("User Data" checks no MD5.)
  const std::pair<std::string, std::string> names[] = {
      {"a|b.bin", "its name holds '|', which divides the names in a packet"},
      {"a\xff.bin", "its name is not valid UTF-8 (the byte \\xff), and a packet carries names as UTF-16"},
      {"a:b.bin", ""},
  };
  // CheckImageFile with an output string reports why a name is refused and leaves the string empty
  // when it passes.
  for (const auto& [name, cause] : names) {
    std::string given;
    EXPECT_EQ(oper.CheckImageFile("User Data", dir.Write(name, content).string(), given),
              cause.empty() ? 0 : kResultNameFormatError) << name;
    EXPECT_EQ(given, cause);
  }
  // An empty file would leave a slot of size 0, which no packet carries: it
  // used to vanish from the packet without a word.
  EXPECT_EQ(oper.LoadImageFile("Patch", dir.Write("empty.bin", std::vector<uint8_t>{}).string()), kLoadEmptyFile);
  // None of the refused loads above leaves a size or a name in any slot.
  for (size_t slot = 0; slot < CTirn1PackOper::kSlotCount; ++slot) {
    EXPECT_EQ(oper.images[slot].size, 0u);
    EXPECT_TRUE(oper.slotFileNames[slot].empty());
  }
}

// Packs the files, then reads them back as the packet reader does: a fresh
// operator receives each present slot's image and everything after the
// images as its tail.
void RoundTrip(bool withLayoutEntry) {
  test::TempDir dir;
  struct Input {
    const char* type;
    const char* file;
    std::vector<uint8_t> content;
  };
  const std::vector<Input> inputs = {
      {"Patch", "patch.bin", test::CodeLikeBytes(1000, 1)},
      {"App Bank1", "app1-0123.bin", test::CodeLikeBytes(4097, 2)},
      {"Patch Ext", "ext.bin", test::CodeLikeBytes(3, 3)},
      {"Config", "config.bin", std::vector<uint8_t>(44, 0xFF)},
  };
  CTirn1PackOper packer;
  for (const Input& in : inputs) {
    ASSERT_EQ(packer.LoadImageFile(in.type, dir.Write("in/" + std::string(in.file), in.content).string()), 0);
  }
  ASSERT_EQ(packer.BuildPacketData(), 0);

  CTirn1PackOper reader;
  for (size_t slot = 0; slot < CTirn1PackOper::kSlotCount; ++slot) {
    if (packer.images[slot].size == 0) continue;
    reader.images[slot].data = packer.images[slot].data;
    reader.images[slot].size = packer.images[slot].size;
  }
  reader.tailData = packer.tailData;
  // The appended entry ends with ':' followed by raw layout bytes and a zero UTF-16 character. The
  // checks below show "config.bin" is still parsed without absorbing any of it.
  if (withLayoutEntry) {
    // The packet writer follows the tail with "|name:" and the layout bytes;
    // the reader ends its buffer with a zero character.
    const auto entry = Utf16Le(u"|layout.ini:");
    reader.tailData.insert(reader.tailData.end(), entry.begin(), entry.end());
    const auto layout = Bytes("[HighLevel]\r\nPATCH=0x0\r\n");
    reader.tailData.insert(reader.tailData.end(), layout.begin(), layout.end());
    reader.tailData.insert(reader.tailData.end(), {0, 0});
  }
  ASSERT_EQ(reader.GetSubImageNameFromPacket(), 0);
  EXPECT_EQ(reader.slotFileNames[0], "patch.bin");
  EXPECT_EQ(reader.slotFileNames[4], "ext.bin");
  EXPECT_EQ(reader.slotFileNames[6], "config.bin");

  const fs::path out = dir / "out";
  fs::create_directory(out);
  // A leftover entry is seeded so the size check below proves SaveSubImageFromPacket replaces the
  // list rather than appending to it.
  reader.unPackSaveList.push_back({.slot = 9, .path = "stale"});
  ASSERT_EQ(reader.SaveSubImageFromPacket(out.string()), 0);
  ASSERT_EQ(reader.unPackSaveList.size(), inputs.size());
  // The inputs are listed in slot order, so entry i of the save list must match input i.
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(inputs[i].file);
    EXPECT_EQ(reader.unPackSaveList[i].slot, reader.FindFileType(inputs[i].type)->slot);
    EXPECT_EQ(fs::path(reader.unPackSaveList[i].path), out / inputs[i].file);
    EXPECT_EQ(test::ReadAll(out / inputs[i].file), inputs[i].content);
  }
  // Exactly the packed files appear, so the layout entry behind the tail produces no file.
  EXPECT_EQ(FilesBelow(out).size(), inputs.size());
}

TEST(Tirn1PackOper, PackAndUnpackGiveTheFilesBack) { RoundTrip(false); }

TEST(Tirn1PackOper, LayoutEntryAfterTheTailDoesNotRunIntoTheLastName) { RoundTrip(true); }

// Slots 0 and 4 present, each holding one byte; the tail as given.
TEST(Tirn1PackOper, MalformedTailWritesNothing) {
  struct Case {
    const char* label;
    std::vector<uint8_t> tail;
  };
  const auto tail = [](std::u16string_view text) { return Utf16Le(text); };
  // Cut inside the second bar: one name is left for two slots.
  std::vector<uint8_t> oddByte = tail(u"|patch.bin|");
  oddByte.pop_back();
  // The cases cover paths that would leave the output folder, empty or dot names, an unpaired
  // surrogate, too few names for the present slots, an embedded zero character and a tail without
  // any bar.
  const Case cases[] = {
      {"parent folder", tail(u"|patch.bin|../x")},
      {"subfolder", tail(u"|a/b|ext.bin")},
      {"backslash", tail(u"|patch.bin|a\\b")},
      {"dot-dot", tail(u"|..|ext.bin")},
      {"dot", tail(u"|patch.bin|.")},
      {"empty name", tail(u"||ext.bin")},
      {"empty last name", tail(u"|patch.bin|")},
      {"lone surrogate", tail(u"|patch.bin|\xD800.bin")},
      {"truncated: one name for two slots", tail(u"|patch.bin")},
      {"truncated to an odd length", oddByte},
      {"zero character ends the name", tail(std::u16string(u"|patch.bin|\0ext.bin", 19))},
      {"no bar at all", tail(u"patch.bin")},
      {"empty tail", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    const fs::path out = dir / "out";
    fs::create_directory(out);
    CTirn1PackOper oper;
    // Two slots are present, so a valid tail needs exactly two names.
    for (int slot : {0, 4}) {
      oper.images[slot].data = {0x5A};
      oper.images[slot].size = 1;
    }
    oper.tailData = c.tail;
    EXPECT_EQ(oper.GetSubImageNameFromPacket(), -1);
    EXPECT_EQ(oper.SaveSubImageFromPacket(out.string()), -1);
    EXPECT_TRUE(FilesBelow(dir.path()).empty());
    EXPECT_TRUE(oper.unPackSaveList.empty());
  }
}

// Every slot is checked before anything is written: a size beyond the
// slot's bytes, an image over the chip's flash, or images over it together
// write nothing; a folder that does not exist fails the write.
TEST(Tirn1PackOper, TheUnpackChecksEverySlotBeforeWriting) {
  test::TempDir dir;
  const fs::path out = dir / "out";
  fs::create_directory(out);
  const auto oper = [] {
    auto made = std::make_unique<CTirn1PackOper>();
    for (int slot : {0, 4}) {
      made->images[slot].data = {1, 2, 3};
      made->images[slot].size = 3;
    }
    made->tailData = Utf16Le(u"|ok.bin|ext.bin");
    return made;
  };
  // With a limit of 2, ok.bin's 3 bytes already exceed it. With a limit of 5 each image fits, but
  // together they need 3 + 3 = 6 bytes.
  const struct {
    const char* what;
    uint32_t size4;      // slot 4's size
    uint64_t chipFlash;  // 0: unknown
    int result;
    const char* cause;
  } cases[] = {
      {"a size beyond the slot's bytes", 4, 0, kSplitOverrun,
       "the image of ext.bin is 4 bytes, but the packet holds 3 bytes of it"},
      {"an image over the chip's flash", 3, 2, kSplitTooLarge,
       "the image of ok.bin in the packet claims 3 bytes of payload, more than the largest flash of this chip (2 "
       "bytes)"},
      {"images over the chip's flash together", 3, 5, kSplitTooLarge,
       "the 2 images of the packet claim 6 bytes of payload together, more than the largest flash of this chip (5 "
       "bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto reader = oper();
    reader->images[4].size = c.size4;
    reader->chipFlash = c.chipFlash;
    PacketUnpackPlan plan;
    // CheckSubImagesOfPacket fills plan.cause with the reason. GetSubImageNameFromPacket returns
    // the same code, and the save that follows must still write nothing.
    EXPECT_EQ(reader->CheckSubImagesOfPacket(c.chipFlash, plan), c.result);
    EXPECT_EQ(plan.cause, c.cause);
    EXPECT_EQ(reader->GetSubImageNameFromPacket(), c.result);
    EXPECT_EQ(reader->SaveSubImageFromPacket(out.string()), -1);
    EXPECT_TRUE(FilesBelow(dir.path()).empty());
  }
  const auto reader = oper();
  // A limit of 6 equals the summed payload, so the bound is inclusive and the check passes.
  reader->chipFlash = 6;
  ASSERT_EQ(reader->GetSubImageNameFromPacket(), 0);
  // A missing output folder fails the save before any file is written, and leaves the save list
  // empty.
  EXPECT_EQ(reader->SaveSubImageFromPacket((dir / "missing").string()), -1);
  EXPECT_TRUE(reader->unPackSaveList.empty());
  EXPECT_TRUE(FilesBelow(dir.path()).empty());
  // The name step runs again before the second save, as it does before every save in these tests.
  ASSERT_EQ(reader->GetSubImageNameFromPacket(), 0);
  EXPECT_EQ(reader->SaveSubImageFromPacket(out.string()), 0);
  EXPECT_EQ(test::ReadAll(out / "ext.bin"), (std::vector<uint8_t>{1, 2, 3}));
}

// Four slots and a layout entry are packed, and the tail gets the trailing bytes the packet reader
// would see. The harness then feeds mutated copies to fresh operators and must count at least one
// handled mutation.
TEST(Tirn1PackOper, MutatedPacketsFailCleanly) {
  // Four slots, and the layout entry and zero character the packet reader
  // puts behind the names.
  test::TempDir dir;
  CTirn1PackOper packer;
  const struct {
    const char* type;
    const char* file;
    size_t size;
  } inputs[] = {{"Patch", "patch.bin", 300}, {"App Bank0", "app0.bin", 200}, {"Patch Ext", "ext.bin", 3},
                {"Config", "config.bin", 44}};
  // Each input gets its own seed, so no two slots hold identical bytes.
  uint32_t seed = 1;
  for (const auto& in : inputs) {
    const auto path = dir.Write(std::string("in/") + in.file, test::CodeLikeBytes(in.size, seed++));
    ASSERT_EQ(packer.LoadImageFile(in.type, path.string()), 0) << in.file;
  }
  ASSERT_EQ(packer.BuildPacketData(), 0);
  const auto entry = Utf16Le(u"|layout.ini:");
  packer.tailData.insert(packer.tailData.end(), entry.begin(), entry.end());
  const auto layout = Bytes("[HighLevel]\r\nPATCH=0x0\r\n");
  packer.tailData.insert(packer.tailData.end(), layout.begin(), layout.end());
  packer.tailData.insert(packer.tailData.end(), {0, 0});

  const test::OperFactory make = [] { return std::make_unique<CTirn1PackOper>(); };
  EXPECT_GT(test::ExpectMutatedPacketsHandled(make, test::PacketStateOf(packer), {.seed = 31, .randomCount = 2500}), 0u);
}

// Bytes 4 and 5 are a little-endian build number: 0x2C, 0x27 gives 0x272C = 10028. Below 10028 the
// text is "1.0.<build>". From 10028 on, bytes 40 and 41 give the first two fields and bytes 42 and
// 43 a little-endian third, so 1, 2, 3, 4 reads as 1.2.1027.
TEST(Tirn1PackOper, VersionTextFromTheFirst44Bytes) {
  struct Case {
    const char* label;
    std::vector<uint8_t> head;
    std::string text;
  };
  std::vector<uint8_t> full(64, 0xAA);
  full[4] = 0x2C;  // 10028
  full[5] = 0x27;
  full[40] = 1;
  full[41] = 2;
  full[42] = 3;
  full[43] = 4;
  std::vector<uint8_t> below = full;
  below[4] = 0x2B;  // 10027
  std::vector<uint8_t> maxBuild(44, 0);
  maxBuild[4] = maxBuild[5] = 0xFF;
  maxBuild[40] = maxBuild[41] = maxBuild[42] = maxBuild[43] = 0xFF;
  // Files shorter than 44 bytes are treated as zero-padded. A 4-byte or empty file has build 0 and
  // gives "1.0.0", while a 6-byte file with build 10028 takes the long form with zeros.
  const Case cases[] = {
      {"build 10027", below, "1.0.10027"},
      {"build 10028", full, "1.2.1027.10028"},
      {"four bytes", {9, 9, 9, 9}, "1.0.0"},
      {"empty file", {}, "1.0.0"},
      {"short file reads as zero-padded", {0, 0, 0, 0, 0x2C, 0x27}, "0.0.0.10028"},
      {"unsigned fields", maxBuild, "255.255.65535.65535"},
  };
  test::TempDir dir;
  CTirn1PackOper oper;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(oper.GetImageVersionString(dir.Write("v.bin", c.head).string()), c.text);
  }
  // An empty or missing path gives empty text instead of a default version.
  EXPECT_EQ(oper.GetImageVersionString(""), "");
  EXPECT_EQ(oper.GetImageVersionString((dir / "missing.bin").string()), "");
}

TEST(Tirn1PackOper, SizesAddressesAndRules) {
  test::TempDir dir;
  CTirn1PackOper oper;
  const std::string small = dir.Write("small.bin", test::CodeLikeBytes(100)).string();
  const std::string big = dir.Write("big.bin", test::CodeLikeBytes(5000)).string();

  // The payload size is the whole file size here, and an empty path, a missing file or a folder
  // gives -1.
  EXPECT_EQ(oper.GetImagePayloadSize(big), 5000);
  EXPECT_EQ(oper.GetImagePayloadSize(""), -1);
  EXPECT_EQ(oper.GetImagePayloadSize((dir / "missing.bin").string()), -1);
  EXPECT_EQ(oper.GetImagePayloadSize(dir.path().string()), -1);

  // The size is set, not added.
  ASSERT_EQ(oper.AddImageSize("App Bank0", big), 0);
  ASSERT_EQ(oper.AddImageSize("App Bank0", small), 0);
  EXPECT_EQ(oper.images[1].size, 100u);
  EXPECT_EQ(oper.AddImageSize("App Bank0", (dir / "missing.bin").string()), -1);
  EXPECT_EQ(oper.AddImageSize("Bank0 APP Image", small), -1);
  EXPECT_EQ(oper.images[1].size, 100u);

  // The call succeeds but overwrites the seed with kUnsetAddress, so image files give this
  // generation no flash address.
  uint32_t address = 0x1234;
  EXPECT_EQ(oper.GetImageFlashAddress(big, address), 0);
  EXPECT_EQ(address, kUnsetAddress);

  ImageBitmap unmet;
  unmet.Set(7);
  // The dependency check reports no error and does not clear the bit it was handed.
  EXPECT_EQ(oper.CheckImageDependencies("Patch", unmet), 0);
  EXPECT_TRUE(unmet.Test(7));  // left as given

  ImageBitmap all;
  for (int s = 0; s < 32; ++s) all.Set(s);
  ImageBitmap warnings, errors;
  // With every slot selected, the "MP" rule check raises neither warnings nor errors.
  oper.CheckRequiredImages("MP", all, ImageBitmap{}, warnings, errors);
  EXPECT_TRUE(warnings.None() && errors.None());
}

using test::DacOverrideDrop;

// Probes write access by opening read-write and closing the descriptor at once, since only success
// matters.
bool OpensForWriting(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

// The file is made read-only to show the size, payload, version and load paths open it for reading
// only.
TEST(Tirn1PackOper, ReadOnlyImageKeepsItsSize) {
  test::TempDir dir;
  std::vector<uint8_t> content = test::CodeLikeBytes(777);
  content[4] = 0x2B;  // build 10027
  content[5] = 0x27;
  const std::string path = dir.Write("ro.bin", content).string();
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);

  // Root opens any file for writing; without the override capabilities the
  // permission bits hold for root as well.
  DacOverrideDrop drop;
  // If write access survives the chmod and the capability drop, the read-only case cannot be
  // staged, so the test is skipped rather than failed.
  if (OpensForWriting(path)) GTEST_SKIP() << "cannot make a file unwritable for this user";

  CTirn1PackOper oper;
  ASSERT_EQ(oper.AddImageSize("Patch", path), 0);
  EXPECT_EQ(oper.images[0].size, 777u);
  EXPECT_EQ(oper.GetImagePayloadSize(path), 777);
  // Bytes 4 and 5 were set to 0x2B, 0x27, build 10027, so the short three-field form is expected.
  EXPECT_EQ(oper.GetImageVersionString(path), "1.0.10027");
  oper.ResetImages();
  ASSERT_EQ(oper.LoadImageFile("Patch", path), 0);
  EXPECT_EQ(oper.images[0].data, content);
}

}  // namespace
}  // namespace tessaly
