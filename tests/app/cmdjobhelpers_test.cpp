#include "app/cmdjobhelpers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

using K = PackModeKind;
using O = PackOption;

TEST(PackModeText, WholeWordsByPriority) {
  struct Case {
    const char* text;
    PackModeWords expected;
  };
  const Case cases[] = {
      {"MP", {K::kMP, O::kNone}},
      {"OTA", {K::kOTA, O::kNone}},
      {"CFU", {K::kCFU, O::kNone}},
      {"OTA COMPRESS", {K::kOTA, O::kCompress}},  // COMPRESS holds MP but is not the word MP
      {"CFU COMPRESS", {K::kCFU, O::kCompress}},
      {"COMPRESS", {K::kNone, O::kCompress}},
      {"MP RAW", {K::kMP, O::kRaw}},
      {"OTA_RAW", {K::kOTA, O::kRaw}},
      {"RAW+COMPRESS,OTA", {K::kOTA, O::kRaw}},  // RAW before COMPRESS
      {"OTA MP", {K::kMP, O::kNone}},            // MP before OTA, wherever it stands
      {"CFU/OTA", {K::kOTA, O::kNone}},
      {"mp", {K::kNone, O::kNone}},              // with case
      {"Ota Raw", {K::kNone, O::kNone}},
      {"MPRAW", {K::kNone, O::kNone}},           // one word
      {"OTA2", {K::kNone, O::kNone}},            // digits belong to the word
      {"\xC3\xA9OTA\xC3\xA9", {K::kOTA, O::kNone}},  // bytes above ASCII separate
      {"", {K::kNone, O::kNone}},
      {"  ", {K::kNone, O::kNone}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParsePackModeText(c.text), c.expected) << c.text;
}

TEST(PackModeText, FolderJobArgument) {
  EXPECT_EQ(FolderJobPackMode("mp"), K::kMP);
  EXPECT_EQ(FolderJobPackMode("MP"), K::kMP);
  EXPECT_EQ(FolderJobPackMode("Ota"), K::kOTA);
  EXPECT_EQ(FolderJobPackMode("cfu"), K::kCFU);
  EXPECT_EQ(FolderJobPackMode("raw"), K::kNone);
  EXPECT_EQ(FolderJobPackMode("mp "), K::kNone);
  EXPECT_EQ(FolderJobPackMode(""), K::kNone);
  EXPECT_EQ(LowerAscii("MP_\xC3\x89x"), "mp_\xC3\x89x");  // only A to Z change
}

TEST(FolderFiles, OrderFoldsLettersToCapitalsThenBytes) {
  // Once folded, '-' and '.' sort before the letters and '_' after them;
  // names equal once folded keep a strict order (capitals first).
  const std::vector<std::string> expected = {
      "Bank0-x.bin",     "bank0.bin",       "bank0a.bin",            "bank0_app",
      "bank0_app-1.bin", "BANK0_APP-2.bin", "bank0_app-2.bin",       "bank0_app_data1-3.bin",
      "flash map.ini",   "Z.bin",           "z.bin",                 "\xC3\xA9.bin",
  };
  std::vector<std::string> names = expected;
  std::reverse(names.begin(), names.end());
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return FolderNameLess(a, b); });
  EXPECT_EQ(names, expected);
  EXPECT_FALSE(FolderNameLess("a", "a"));
  EXPECT_TRUE(FolderNameLess("A", "a"));
  EXPECT_FALSE(FolderNameLess("a", "A"));
  EXPECT_TRUE(FolderNameLess("ab", "AB_"));
}

TEST(FolderFiles, RegularFilesAndLinksToThemInOneOrderWhateverTheCreationOrder) {
  std::vector<std::string> names = {"b.bin", "A.bin", "a.bin", "c_d.bin", "cd.bin", "flash map.ini", "FLASH MAP.INI"};
  std::vector<std::string> first;
  for (unsigned seed : {1u, 2u, 3u}) {
    test::TempDir dir;
    std::mt19937 rng(seed);
    std::shuffle(names.begin(), names.end(), rng);
    for (const std::string& n : names) dir.WriteText(n, n);
    std::filesystem::create_directory(dir / "sub.bin");
    ASSERT_EQ(symlink("a.bin", (dir / "link.bin").c_str()), 0);
    ASSERT_EQ(symlink("nowhere.bin", (dir / "broken.bin").c_str()), 0);
    ASSERT_EQ(symlink("sub.bin", (dir / "dirlink.bin").c_str()), 0);
    auto listed = ListFolderFiles(dir.path());
    ASSERT_TRUE(listed);
    if (first.empty()) first = *listed;
    EXPECT_EQ(*listed, first);
  }
  EXPECT_EQ(first, (std::vector<std::string>{"A.bin", "a.bin", "b.bin", "cd.bin", "c_d.bin", "FLASH MAP.INI",
                                             "flash map.ini", "link.bin"}));
  EXPECT_EQ(FindLayoutFileName(first), "FLASH MAP.INI");
  EXPECT_EQ(ImageFileNames(first), (std::vector<std::string>{"A.bin", "a.bin", "b.bin", "cd.bin", "c_d.bin", "link.bin"}));
  EXPECT_FALSE(ListFolderFiles("/nonexistent/folder"));
}

TEST(FolderFiles, LayoutAndImageNames) {
  EXPECT_EQ(FindLayoutFileName({"a.bin", "flash map.ini.bak", "Flash Map.ini", "flash map.ini"}), "Flash Map.ini");
  EXPECT_EQ(FindLayoutFileName({"flashmap.ini", "flash_map.ini"}), std::nullopt);
  // ".bin" anywhere in the name, with case; the folder's own name does not count.
  EXPECT_EQ(ImageFileNames({"a.bin", "a.BIN", "a.bin.old", "notes.binary", "bin", "abin"}),
            (std::vector<std::string>{"a.bin", "a.bin.old", "notes.binary"}));
}

}  // namespace
}  // namespace tessaly
