// A layout read once and looked up in memory answers as the per-key reader
// does, rule for rule.
#include <gtest/gtest.h>

#include "platform/ini.h"
#include "platform/inputfile.h"
#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

TEST(IniFile, AnswersAsReadIniStringDoes) {
  test::TempDir dir;
  const std::string texts[] = {
      // case, first match of section and key, trimming, quotes
      "[Property]\r\nFLASH_SIZE = 4096 \r\nflash_size=2048\r\n[property]\r\nFLASH_ADDR=0x1\r\n",
      "\xEF\xBB\xBF[HighLevel]\nA=\"quoted\"\nB='single'\nC=\"unbalanced\nD=\"\"\nE=  \t\n",
      // lone CR line ends, comments, a key before any section, a broken header
      "K=outside\r[S]\r; K=comment\r[S\rK=in\r  [ s ]  \rK=later\r",
      // empty section and key names, '=' in values, a section ended by another
      "[]\r\n=empty key\r\nX=a=b\r\n[T]\r\nY=1\r\n[U]\r\n[t]\r\nY=2\r\nZ=3\r\n",
      "",
      "no section at all\nA=1\n",
  };
  const std::pair<const char*, const char*> lookups[] = {
      {"Property", "FLASH_SIZE"}, {"PROPERTY", "flash_size"}, {"property", "FLASH_ADDR"}, {"HighLevel", "A"},
      {"highlevel", "b"}, {"HighLevel", "C"}, {"HighLevel", "D"}, {"HighLevel", "E"}, {"S", "K"}, {"s", "k"},
      {"", ""}, {"", "X"}, {"T", "Y"}, {"t", "Z"}, {"U", "Y"}, {"missing", "A"}, {"", "A"},
  };
  int n = 0;
  for (const std::string& text : texts) {
    const fs::path file = dir.WriteText("layout" + std::to_string(n++) + ".ini", text);
    IniFile ini;
    std::string error;
    ASSERT_TRUE(LoadIniFile(file, kMaxLayoutFileSize, ini, error)) << error;
    for (const auto& [section, key] : lookups) {
      SCOPED_TRACE(testing::Message() << "file " << n << " [" << section << "] " << key);
      EXPECT_EQ(ini.Read(section, key, "<default>"), ReadIniString(file, section, key, "<default>"));
    }
  }
  // Spot checks of what the rules give.
  const IniFile first(texts[0]);
  EXPECT_EQ(first.Read("property", "Flash_Size", ""), "4096");
  EXPECT_EQ(first.Read("Property", "FLASH_ADDR", "none"), "none");
  EXPECT_EQ(IniFile(texts[1]).Read("HighLevel", "A", ""), "quoted");
  EXPECT_EQ(IniFile().Read("A", "B", "dflt"), "dflt");
}

}  // namespace
}  // namespace tessaly
