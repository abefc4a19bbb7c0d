/*
 * Tests the pure helpers behind the pack command, one table of cases per helper. It covers how the
 * packet's name and folder are chosen, which rows are marked for compression, and how OTA_TMP_SIZE
 * is read from a layout. It also covers the ready-info text, flash span clashes, and the packet
 * info record and its appending. SCOPED_TRACE tags each case so a failure names the row that
 * broke.
 */
#include "app/packcommand.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <array>

#include "tests/support/tempdir.h"

namespace tessaly::test {
namespace {

TEST(PackCommandTest, PacketNameAndFolder) {
  struct NameCase {
    bool checked;
    const char* text;
    std::optional<std::string> name;
  };
  // Unchecked always gives the default name, whatever the text. Checked text gains ".bin" unless
  // ".bin" already occurs in it anywhere, so "my.binary" and "x.bin.old" stay as they are. Checked
  // but empty text gives nullopt, a refusal rather than a name.
  const NameCase names[] = {
      {false, "", "ImgPacketFile.bin"},
      {false, "ignored", "ImgPacketFile.bin"},
      {true, "pack", "pack.bin"},
      {true, "a.BIN", "a.BIN.bin"},  // the search is case-sensitive
      {true, "x.bin.old", "x.bin.old"},
      {true, "my.binary", "my.binary"},
      {true, "", std::nullopt},
  };
  for (const NameCase& c : names) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ChoosePacketName(c.checked, c.text), c.name);
  }

  struct FolderCase {
    bool checked;
    const char* text;
    bool handOver;
    std::optional<std::string> folder;
  };
  // Unchecked ignores the text and picks "./", or "./PacketFiles/" for a hand-over. Checked text
  // gets a trailing slash. Checked but empty text gives nullopt, with or without a hand-over.
  const FolderCase folders[] = {
      {false, "", false, "./"},
      {false, "/out", false, "./"},
      {false, "", true, "./PacketFiles/"},
      {true, "/out", false, "/out/"},
      {true, "/out", true, "/out/"},
      {true, "", false, std::nullopt},
      {true, "", true, std::nullopt},
  };
  for (const FolderCase& c : folders) {
    SCOPED_TRACE(std::string(c.text) + (c.handOver ? " hand-over" : ""));
    EXPECT_EQ(ChoosePacketFolder(c.checked, c.text, c.handOver), c.folder);
  }
}

TEST(PackCommandTest, CompressionMarks) {
  const std::vector<PackRowText> rows = {
      {"Bank0 ROM Patch Image", "p.bin", "", "4096"},
      {"Bank0 APP Image", "a.bin", "", "70000"},
      {"System Config File", "", "", ""},
      {"Odd Size", "", "", "-5"},  // read as a signed number, compared unsigned
  };
  using Marks = std::vector<std::string>;
  const Marks fourImages = {"Bank0 APP Image", "Bank1 APP Image", "Bank0 Upperstack Image", "Bank1 Upperstack Image"};
  struct Case {
    const char* what;
    CompressionChoice choice;
    Marks marks;
  };
  // With a layout and OTA_TMP_SIZE 0x10000, only sizes above 65536 are marked: 70000 is, 4096 is
  // not. "-5" compared unsigned becomes huge and is marked too. With OTA_TMP_SIZE 0, every row
  // with a size is marked, but the row with no size is not. Without a layout, the four fixed names
  // are marked whatever the rows hold.
  const Case cases[] = {
      {"compress, layout, size above OTA_TMP_SIZE", {true, false, false, true, 0x10000},
       {"Bank0 APP Image", "Odd Size"}},
      {"compress, layout without OTA_TMP_SIZE", {true, false, true, true, 0}, {"Bank0 ROM Patch Image",
       "Bank0 APP Image", "Odd Size"}},
      {"compress, no layout", {true, true, true, false, 0x10000}, fourImages},
      {"raw OTA, layout with OTA_TMP_SIZE", {false, true, true, true, 0x10000}, {"Bank0 APP Image"}},
      {"raw OTA, layout with OTA_TMP_SIZE 0", {false, true, true, true, 0}, {}},
      {"raw OTA, no layout", {false, true, true, false, 0x10000}, {}},
      {"raw MP, layout", {false, true, false, true, 0x10000}, {}},
      {"nothing checked", {false, false, true, true, 0x10000}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CompressionMarks(c.choice, rows), c.marks);
  }
}

TEST(PackCommandTest, LayoutOtaTmpSizeIsHexadecimal) {
  TempDir dir;
  struct Case {
    const char* text;
    uint32_t size;
  };
  // The value is always hex, so "1000" reads as 0x1000. An empty value, a missing key, or the key
  // in another section each give 0.
  const Case cases[] = {
      {"[HighLevel]\r\nOTA_TMP_SIZE=0x10000\r\n", 0x10000},
      {"[HighLevel]\r\nOTA_TMP_SIZE=1000\r\n", 0x1000},
      {"[HighLevel]\r\nOTA_TMP_SIZE=\r\n", 0},
      {"[HighLevel]\r\nAPP_ADDR=0x1000\r\n", 0},
      {"[Property]\r\nOTA_TMP_SIZE=0x20\r\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReadLayoutOtaTmpSize(dir.WriteText("layout.ini", c.text)), c.size);
  }
  // A missing file also yields 0 rather than an error.
  EXPECT_EQ(ReadLayoutOtaTmpSize(dir / "missing.ini"), 0u);
}

TEST(PackCommandTest, ReadyInfoNamesMarkedRowsInListOrder) {
  std::map<std::string, FileTypeInfo> types;
  for (const auto& [name, slot] : {std::pair{"A Image", 3}, {"B Image", 40}, {"C Image", 41}}) {
    FileTypeInfo info;
    info.slot = slot;
    types[name] = info;
  }
  // Rows are visited in list order, and names absent from the type map ("Unknown") are skipped.
  // Row B (slot 40, set, no file) is required, and row A (slot 3, set, has a file) is not
  // required. Row C's slot 41 is unset, so it adds nothing.
  const std::vector<PackRowText> rows = {
      {"B Image", "", "", ""}, {"Unknown", "", "", ""}, {"A Image", "/x/a.bin", "", ""}, {"C Image", "", "", ""}};
  ImageBitmap bits;
  bits.Set(3);
  bits.Set(40);
  EXPECT_EQ(ReadyInfoText(rows, types, bits), "B Image is required.\r\nA Image is not required.\r\n");
  EXPECT_EQ(ReadyInfoText(rows, types, ImageBitmap{}), "");
}

TEST(PackCommandTest, FlashSpanConflicts) {
  constexpr uint32_t kBase = 0x00800000;
  using Spans = std::vector<FlashSpan>;
  struct Case {
    const char* what;
    Spans spans;
    bool conflict;
  };
  // Ends are exclusive, so touching spans do not clash, and an empty span at another's start does
  // not either. Spans starting at 0 are ignored. Ends are 64-bit, so a span may end exactly at 4
  // GiB.
  const Case cases[] = {
      {"none", {}, false},
      {"apart", {{0x801000, 0x802000}, {0x803000, 0x804000}}, false},
      {"touching", {{0x801000, 0x802000}, {0x802000, 0x803000}}, false},
      {"overlap", {{0x801000, 0x802001}, {0x802000, 0x803000}}, true},
      {"inside an image row", {{0x803000, 0x803000 + 70000}, {0x804000, 0x805000}}, true},
      {"given in any order", {{0x804000, 0x805000}, {0x803000, 0x810000}}, true},
      {"start 0 takes no part", {{0, 0x900000}, {0x801000, 0x802000}}, false},
      {"starting at the base", {{kBase, kBase + 0x10}}, false},
      {"below the base", {{0x7FF000, 0x800100}}, true},
      {"empty row at a file's start", {{0x840000, 0x840000}, {0x840000, 0x841000}}, false},
      // In 32 bits the first end would wrap to 0x1000 and hide the clash.
      {"end past 4 GiB", {{0xFFFFF000, 0x100001000}, {0xFFFFF800, 0xFFFFF900}}, true},
      {"file ending at 4 GiB", {{0xFFFFF000, 0x100000000}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FlashSpansConflict(c.spans, kBase), c.conflict);
  }
}

TEST(PackCommandTest, PacketInfoRecordBytes) {
  LocalTime t{.year = 2026, .month = 3, .day = 7, .hour = 9, .minute = 5, .second = 4};
  const std::array<std::string, 3> paths = {"C:\\img\\app.bin", "", "/home/u/\xE5\x9B\xBE.bin"};
  const std::string record = BuildPacketInfoRecord(t, paths, "pack.bin");
  // Every line ends "\r\r\n" and the rule is 54 slashes. Each path is cut to what follows its last
  // '/' or '\\'. An empty path still yields an empty line, and non-ASCII bytes pass through
  // unchanged.
  const std::string rule(54, '/');
  EXPECT_EQ(record, "Time:26-03-07 09:05:04 \r\r\napp.bin\r\r\n\r\r\n\xE5\x9B\xBE.bin\r\r\npack.bin\r\r\n" + rule +
                        "\r\r\n");
  EXPECT_EQ(kPacketInfoRule, rule);
  t.year = 2100;
  // The year is printed modulo 100, so 2100 shows as "00".
  EXPECT_EQ(BuildPacketInfoRecord(t, {}, "p").substr(0, 8), "Time:00-");
}

TEST(PackCommandTest, PacketInfoAppendsAndReportsFailures) {
  TempDir dir;
  const auto file = dir / "PacketInfo.txt";
  // Appending keeps earlier records; the second call does not truncate the first.
  ASSERT_TRUE(AppendPacketInfo(file, "one\r\r\n"));
  ASSERT_TRUE(AppendPacketInfo(file, "two\r\r\n"));
  const auto bytes = ReadAll(file);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "one\r\r\ntwo\r\r\n");

  std::filesystem::create_directories(dir / "folder");
  EXPECT_FALSE(AppendPacketInfo(dir / "folder", "x"));
  // A missing parent folder is not created on the way to failing.
  EXPECT_FALSE(AppendPacketInfo(dir / "missing" / "PacketInfo.txt", "x"));
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));

  // Each refusal names the file and what is in the way.
  std::filesystem::create_symlink(file, dir / "link.txt");
  // A FIFO is made so that a non-regular file other than a folder is refused too.
  ASSERT_EQ(::mkfifo((dir / "fifo.txt").c_str(), 0644), 0);
  const std::pair<std::filesystem::path, std::string> causes[] = {
      {dir / "folder", (dir / "folder").string() + " is a folder"},
      {dir / "fifo.txt", (dir / "fifo.txt").string() + " is a FIFO"},
      {dir / "link.txt", (dir / "link.txt").string() + " is a symbolic link: records are not written through one"},
      {dir / "missing" / "PacketInfo.txt",
       (dir / "missing" / "PacketInfo.txt").string() + " cannot be opened for appending: No such file or directory"},
  };
  for (const auto& [path, text] : causes) {
    std::string cause;
    EXPECT_FALSE(AppendPacketInfo(path, "x", cause));
    EXPECT_EQ(cause, text);
  }
  // The cause is preset so that success is seen to clear it to empty.
  std::string cause = "earlier";
  EXPECT_TRUE(AppendPacketInfo(file, "three\r\r\n", cause));
  EXPECT_EQ(cause, "");
  const auto after = ReadAll(file);
  EXPECT_EQ(std::string(after.begin(), after.end()), "one\r\r\ntwo\r\r\nthree\r\r\n");
}

}  // namespace
}  // namespace tessaly::test
