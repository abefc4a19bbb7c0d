// The example set that scripts/make_example_set.py writes for a 0x6093C
// mass-production folder job, judged by the Tirn2 operator the way a job
// judges it: every file placed on a row that accepts it, the layout sizing
// exactly the images given, nothing left for a warning or an error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/blockcompress.h"
#include "core/packdata.h"
#include "core/headertlv.h"
#include "operators/tirn2packoper.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/numparse.h"
#include "tests/support/packetreader.h"
#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

const std::string kLayoutName = "flash map.ini";

// Runs the generator into `folder`; true on exit status 0.
bool MakeSet(const fs::path& folder, bool reverse = false) {
  const std::string cmd = "python3 " + test::ShellQuote(TESSALY_SOURCE_DIR "/scripts/make_example_set.py") +
                          (reverse ? " --reverse " : " ") + test::ShellQuote(folder.string()) +
                          " && echo ok";
  return test::RunCommand(cmd) == "ok\n";
}

std::map<std::string, std::vector<uint8_t>> FolderContents(const fs::path& folder) {
  std::map<std::string, std::vector<uint8_t>> out;
  for (const auto& entry : fs::directory_iterator(folder)) out[entry.path().filename().string()] = test::ReadAll(entry);
  return out;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

struct LayoutEntry {
  uint32_t address = 0;
  uint32_t size = 0;
};

// The layout's address and size of every listed image type, read as the
// main dialog reads them ([HighLevel] first, then [OTABank]).
std::map<std::string, LayoutEntry> LayoutOf(const CBasePackOper& oper, const fs::path& layout) {
  std::map<std::string, LayoutEntry> out;
  for (const auto& [name, row] : oper.fileTypeMap) {
    if (row.hidden == HiddenFlag::kHidden || row.addressKey.empty()) continue;
    std::string a = ReadIniString(layout, "HighLevel", row.addressKey, "");
    std::string s = ReadIniString(layout, "HighLevel", row.sizeKey, "");
    if (a.empty()) {
      a = ReadIniString(layout, "OTABank", row.addressKey, "");
      s = ReadIniString(layout, "OTABank", row.sizeKey, "");
    }
    if (!a.empty()) out[name] = {ParseHexU32(a), ParseHexU32(s)};
  }
  return out;
}

// The first listed row that takes the file, as a folder job places it: a
// name naming a bank limits the rows to that bank. "" when none does.
std::string RowTaking(CTirn2PackOper& oper, const fs::path& file) {
  const std::string lower = Lower(file.filename().string());
  const int32_t half = oper.GetMaxImageCount() / 2;
  const int bank = lower.find("bank0") != std::string::npos   ? 0
                   : lower.find("bank1") != std::string::npos ? 1
                                                              : -1;
  for (const auto& [name, row] : oper.fileTypeMap) {
    if (row.hidden == HiddenFlag::kHidden) continue;
    if (bank == 0 && row.slot >= half) continue;
    if (bank == 1 && row.slot < half) continue;
    if (oper.CheckImageFile(name, file.string()) == 0) return name;
  }
  return "";
}

TEST(ExampleSet, PassesEveryCheckOfAnMpFolderJob) {
  test::TempDir dir;
  const fs::path folder = dir / "6093C-mp";
  ASSERT_TRUE(MakeSet(folder));
  const fs::path layoutPath = folder / kLayoutName;
  ASSERT_TRUE(fs::is_regular_file(layoutPath));

  CTirn2PackOper oper;
  EXPECT_EQ(ReadIniString(layoutPath, "Property", "FLASH_SIZE", ""), "1024");
  EXPECT_EQ(ReadIniString(layoutPath, "Property", "IMG_HDR_SIZE", ""), "512");
  const uint32_t flashBase = ParseHexU32(ReadIniString(layoutPath, "Property", "FLASH_ADDR", ""));
  EXPECT_EQ(flashBase, oper.flashBase);
  const uint64_t flashEnd = uint64_t{flashBase} + 1024u * 1024u;
  const auto layout = LayoutOf(oper, layoutPath);

  // Each image goes to the first listed row that takes it, and the header's
  // flash address is the layout's.
  ImageBitmap present;
  ImageBitmap selected;
  std::map<std::string, std::string> placed;  // image type -> file
  size_t images = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string file = entry.path().filename().string();
    if (file == kLayoutName) continue;
    ++images;
    SCOPED_TRACE(file);
    ASSERT_NE(file.find(".bin"), std::string::npos);
    uint32_t headerAddress = 0;
    ASSERT_EQ(oper.GetImageFlashAddress(entry.path().string(), headerAddress), 0);
    const std::string taken = RowTaking(oper, entry.path());
    ASSERT_FALSE(taken.empty()) << "no row takes the file";
    const auto fixed = layout.find(taken);
    ASSERT_NE(fixed, layout.end()) << taken << " has no layout address";
    EXPECT_EQ(headerAddress, fixed->second.address) << taken;
    EXPECT_TRUE(placed.emplace(taken, file).second) << taken << " given twice";
    const FileTypeInfo& row = *oper.FindFileType(taken);
    present.Set(row.slot);
    // The file's size fits the layout's, and the name carries the file's MD5
    // (CheckImageFile checked it).
    const int32_t payload = oper.GetImagePayloadSize(entry.path().string());
    EXPECT_GT(payload, 0);
    EXPECT_LE(static_cast<uint32_t>(payload), layout.at(taken).size) << taken;

    // A packet reader takes the payload for a plain image, and "Compress
    // Data" (which marks every image when the layout has no OTA_TMP_SIZE)
    // can shrink it.
    const auto bytes = test::ReadAll(entry.path());
    const auto stored = std::span<const uint8_t>(bytes).subspan(kImageHeaderSize);
    EXPECT_FALSE(IsCompressedImage(stored));
    std::vector<uint8_t> packed(stored.size());
    uint32_t packedLen = 0;
    EXPECT_EQ(oper.CompressImage(stored, packed, packedLen), kCompressOk);
  }
  EXPECT_GE(images, 4u);

  // The layout sizes exactly the images given, inside the flash, without overlaps.
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  for (const auto& [name, e] : layout) {
    if (e.size == 0) continue;
    selected.Set(oper.FindFileType(name)->slot);
    EXPECT_TRUE(placed.count(name)) << name << " is sized but not given";
    EXPECT_GE(e.address, flashBase) << name;
    EXPECT_LE(uint64_t{e.address} + e.size, flashEnd) << name;
    ranges.emplace_back(e.address, uint64_t{e.address} + e.size);
  }
  std::sort(ranges.begin(), ranges.end());
  for (size_t i = 1; i < ranges.size(); ++i) EXPECT_LE(ranges[i - 1].second, ranges[i].first);
  EXPECT_EQ(selected, present);

  ImageBitmap warnings;
  ImageBitmap errors;
  oper.CheckRequiredImages("MP", selected, present, warnings, errors);
  EXPECT_TRUE(warnings.None());
  EXPECT_TRUE(errors.None());

  // Every row checked with its own file, then the dependencies: all met.
  for (const auto& [name, file] : placed) EXPECT_EQ(oper.CheckImageFile(name, (folder / file).string()), 0);
  for (const auto& [name, file] : placed) {
    ImageBitmap unmet;
    EXPECT_EQ(oper.CheckImageDependencies(name, unmet), 0) << name;
  }
}

TEST(ExampleSet, PacksPlainAndWithEveryImageCompressed) {
  test::TempDir dir;
  const fs::path folder = dir / "set";
  ASSERT_TRUE(MakeSet(folder));
  for (const bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "compressed" : "plain");
    CTirn2PackOper oper;
    const auto layout = LayoutOf(oper, folder / kLayoutName);
    ImageBitmap selection;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename() == kLayoutName) continue;
      const std::string name = RowTaking(oper, entry.path());
      ASSERT_FALSE(name.empty()) << entry.path();
      const int32_t slot = oper.FindFileType(name)->slot;
      char address[16];
      std::snprintf(address, sizeof address, "0x%08X", layout.at(name).address);
      ASSERT_EQ(oper.SetSlotAddress(address, slot), 0) << name;
      ASSERT_EQ(oper.LoadImageFile(name, entry.path().string()), 0) << name;
      if (compress) oper.SetImageCompress(name);
      selection.Set(slot);
    }
    ASSERT_EQ(oper.LoadFlashMapFile((folder / kLayoutName).string()), 0);

    CPackData pack(oper);
    ASSERT_EQ(pack.mergeResult(), 0);
    pack.SetChipCode(CTirn2PackOper::kChipCode);
    const fs::path out = dir / (compress ? "compressed" : "plain");
    fs::create_directories(out);
    pack.SetOutputPath((out / "ImgPacketFile.bin").string());
    pack.SetMD5Callback(test::PlatformMd5);
    testing::internal::CaptureStdout();
    const int result = pack.WritePacket(selection);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(result, 0);
    const std::string md5sum = test::RunCommand("md5sum " + test::ShellQuote(pack.packetPath()));
    EXPECT_EQ(fs::path(pack.packetPath()).filename().string(), "ImgPacketFile-" + md5sum.substr(0, 32) + ".bin");
    for (size_t slot = 0; slot < kImageSlotCount; ++slot) {
      if (!selection.Test(slot)) continue;
      EXPECT_EQ(oper.images[slot].compress, compress) << slot;
      if (compress) {
        EXPECT_LT(oper.images[slot].packedSize(), oper.images[slot].size) << slot;
      }
    }
  }
}

TEST(ExampleSet, SameBytesEveryTimeInAnyOrder) {
  test::TempDir dir;
  ASSERT_TRUE(MakeSet(dir / "a"));
  ASSERT_TRUE(MakeSet(dir / "b", /*reverse=*/true));
  const auto first = FolderContents(dir / "a");
  EXPECT_EQ(first, FolderContents(dir / "b"));

  // A run over an earlier set, with a stale image of that set and a file of
  // the user's, leaves the same set and the user's file.
  dir.WriteText("a/bank0_app-00000000000000000000000000000000.bin", "stale");
  dir.WriteText("a/notes.txt", "mine");
  ASSERT_TRUE(MakeSet(dir / "a"));
  auto again = FolderContents(dir / "a");
  EXPECT_EQ(again.count("notes.txt"), 1u);
  again.erase("notes.txt");
  EXPECT_EQ(again, first);
}

}  // namespace
}  // namespace tessaly
