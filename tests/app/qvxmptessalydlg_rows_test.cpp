#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <tuple>

#include "app/stringtable.h"
#include "core/loadedinputs.h"
#include "platform/md5.h"
#include "tests/app/maindlg_fixture.h"
#include "tests/support/hostileinputs.h"
#include "tests/support/imagebuilder.h"
#include "tests/support/inputchange.h"

namespace tessaly::test {
namespace {

using Version = std::array<uint8_t, 4>;

// A Tirn2 image file that passes the checks of its type, named with its MD5
// unless `md5Name` is off.
struct Tirn2Image {
  uint16_t binId = 0x0300;
  Version version{1, 2, 3, 4};
  std::vector<uint8_t> dependencies{};
  std::optional<uint32_t> flashAddress{};
  bool md5Name = true;

  std::string WriteTo(const TempDir& dir, const std::string& stem) const {
    ImageBuilder b;
    b.BinId(binId).Version(version[0], version[1], version[2], version[3]);
    if (!dependencies.empty()) b.Record(32, dependencies);
    if (flashAddress) b.Record32(19, *flashAddress);
    std::vector<uint8_t> payload = CodeLikeBytes(64, binId);
    payload[0] = 5;  // the Tirn2 chip byte
    b.Payload(payload);
    return b.WriteTo(dir, stem, md5Name).string();
  }
};

TEST(StringTable, EveryResultEndsItsLine) {
  EXPECT_EQ(StringTableText(102), "Bin Version lower than Depend!\r\n");
  EXPECT_EQ(StringTableText(103), ":File IC type error!\r\n");
  EXPECT_EQ(StringTableText(210), ":Image Type error!\r\n");
  EXPECT_EQ(StringTableText(3), StringTableText(206));  // cannot be opened
  EXPECT_EQ(StringTableText(208), ": Error 208\r\n");
  for (int id = 100; id <= 300; ++id) EXPECT_EQ(StringTableText(id).substr(StringTableText(id).size() - 2), "\r\n");
}

class RowsTest : public MainDialogTest {
 protected:
  CQVXMPTessalyDlg& Start(int32_t chip = 0x6093C) {
    CQVXMPTessalyDlg& d = Make(chip);
    EXPECT_TRUE(d.InitDialog());
    return d;
  }
  void Browse(std::vector<std::string> paths) {
    fake.fileChoices.push_back(std::move(paths));
    ASSERT_TRUE(dlg->UserClick(IDC_BUTTON_BROWSE));
  }
  size_t Count(const std::string& text) const {
    size_t n = 0;
    for (size_t at = dlg->m_strLog.find(text); at != std::string::npos; at = dlg->m_strLog.find(text, at + 1)) ++n;
    return n;
  }
};

TEST_F(RowsTest, AddressCellsAreCheckedAndRewritten) {
  CQVXMPTessalyDlg& d = Start();
  const int32_t row = RowOf("Bank0 APP Image");
  const struct {
    const char* typed;
    const char* cell;
    uint32_t color;
    const char* log;  // after the image name
  } cases[] = {
      {"0x1000", "0x00001000", kCellBlack, nullptr},
      {"abc", "0x00000abc", kCellBlack, nullptr},
      {"0X1000", "0x00001000", kCellBlack, nullptr},
      {"0x0081F000", "0x0081F000", kCellBlack, nullptr},
      {"1002", "0x1002", kCellRed, ": Address must be four bytes alignment\r\n"},
      {"123456789", "0x123456789", kCellRed, ": Address too long\r\n"},
      {"0x123456789", "0x123456789", kCellRed, ": Address too long\r\n"},
      {"hello", "hello", kCellRed, ": Address format error\r\n"},
      {"0x", "0x", kCellRed, ": Address format error\r\n"},
      {" 0x1000", " 0x1000", kCellRed, ": Address format error\r\n"},
      {"12G4", "12G4", kCellRed, ": Address format error\r\n"},
      {"", "0x0080E000", kCellBlack, nullptr},
  };
  fake.now = LocalTime{.hour = 1, .minute = 2, .second = 3};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    d.m_strLog.clear();
    d.m_listCtrl.SetItemText(row, 2, c.typed);
    d.m_listCtrl.SetNotifyHandler({});  // the cell is checked directly here
    d.CheckRowAddress(row, c.typed);
    EXPECT_EQ(Cell(row, 2), c.cell);
    EXPECT_EQ(TextColor(row, 2), c.color);
    EXPECT_EQ(d.m_strLog, c.log ? "[01:02:03]Bank0 APP Image" + std::string(c.log) : "");
  }
}

TEST_F(RowsTest, EditedAddressCellGoesThroughTheCheck) {
  CQVXMPTessalyDlg& d = Start();
  const int32_t row = RowOf("Bank0 APP Image");
  ASSERT_EQ(d.m_listCtrl.OnDoubleClick(row, 2), DoubleClickResult::EditorOpened);
  d.m_listCtrl.EditorTyped("1000");
  d.m_listCtrl.CommitEdit();
  EXPECT_EQ(Cell(row, 2), "0x00001000");
}

TEST_F(RowsTest, StoredAddressWithCapitalPrefixPacksAtThatAddress) {
  const std::string app = Tirn2Image{}.WriteTo(dir, "app");
  {
    CQVXMPTessalyDlg& d = Start();
    d.m_listCtrl.SetItemText(RowOf("Bank0 APP Image"), 1, app);
    d.Destroy();
  }
  const std::string key = "PACK_FILE_ADDR" + std::to_string(RowOf("Bank0 APP Image"));
  files.Write(settingsFile(), "PackFile", key, "0X1000");
  CQVXMPTessalyDlg& d = Start();
  const int32_t row = RowOf("Bank0 APP Image");
  EXPECT_EQ(Cell(row, 1), app);
  EXPECT_EQ(Cell(row, 2), "0x00001000");
  EXPECT_TRUE(d.IsRowUsable(row));
  d.CheckAllFiles();
  EXPECT_EQ(d.m_pPackOper->images[5].address, 0x1000u);
  EXPECT_EQ(d.m_writeStarts, std::vector<uint32_t>{0x1000});  // below the flash base: as it is
  EXPECT_EQ(d.m_writeSizes, std::vector<uint32_t>{64});
  EXPECT_EQ(d.m_strFlashSize, "256KBytes");
}

TEST_F(RowsTest, BrowsePlacesFilesByBankTypeAndAddress) {
  CQVXMPTessalyDlg& d = Start();
  const std::string data = Tirn2Image{.binId = 0x0901}.WriteTo(dir, "data");
  const std::string data1 = Tirn2Image{.binId = 0x0901, .version = {1, 0, 0, 1}}.WriteTo(dir, "Data_BANK1");
  Browse({data1, data});
  EXPECT_EQ(Cell(RowOf("Bank1 APP Data1 File"), 1), data1);
  EXPECT_EQ(Cell(RowOf("Bank0 APP Data1 File"), 1), data);
  EXPECT_EQ(fake.fileChoosers.back().filter, "Bin Files (*.bin)|*.bin|All Files (*.*)|*.*||");
  EXPECT_TRUE(fake.fileChoosers.back().multiSelect);
  EXPECT_EQ(Count("Bank1 APP Data1 File: File Check OK \r\n"), 1u);
  EXPECT_EQ(Cell(RowOf("Bank1 APP Data1 File"), 3), "64");
  EXPECT_EQ(Cell(RowOf("Bank1 APP Data1 File"), 4), "1.0.0.1");

  // A header address that differs from a row's is reported and the next row tried.
  const int32_t bank1App = RowOf("Bank1 APP Image");
  d.m_listCtrl.SetItemText(bank1App, 2, "0x00900000");
  const std::string app = Tirn2Image{.flashAddress = 0x00900000}.WriteTo(dir, "app");
  Browse({app});
  EXPECT_EQ(Count("\"" + app + "\":\r\n"), 1u);
  EXPECT_EQ(Count("Bank0 APP Image address is not match\r\n"), 1u);
  EXPECT_EQ(Cell(RowOf("Bank0 APP Image"), 1), "");
  EXPECT_EQ(Cell(bank1App, 1), app);
  EXPECT_EQ(Cell(bank1App, 2), "0x00900000");
  EXPECT_EQ(TextColor(bank1App, 2), kCellGrey);  // fixed by the image's own header

  // A second file for a filled row replaces the first.
  const std::string app2 = Tirn2Image{.version = {2, 0, 0, 0}, .flashAddress = 0x00900000}.WriteTo(dir, "app2");
  Browse({app2});
  EXPECT_EQ(Cell(bank1App, 1), app2);
  EXPECT_EQ(Count("\"" + app2 + "\":Bank1 APP Imageis already been added,will replace old one\r\n"), 1u);

  // The bank in a name limits the rows: "bank0" finds no row at 0x00900000.
  const std::string app3 = Tirn2Image{.flashAddress = 0x00900000}.WriteTo(dir, "app_bank0");
  Browse({app3});
  EXPECT_EQ(Count("bank0 Bank0 APP Image address is not match\r\n"), 1u);
  EXPECT_EQ(Cell(bank1App, 1), app2);
}

// A refused file's cause gives the values its check compared, in the
// row's cause (the box of a pack stop) and on a file's "placed in no row"
// line alike: the MD5 its name states and the one it has, the chip it is
// for, the header's address against the row's.
TEST_F(RowsTest, RefusalsGiveTheValuesTheirCheckCompared) {
  CQVXMPTessalyDlg& d = Start();
  ImageBuilder wrongBuilder;
  wrongBuilder.BinId(0x0300).Version(1, 2, 3, 4).Payload(CodeLikeBytes(64, 3));
  const std::vector<uint8_t> bytes = [&] {
    std::vector<uint8_t> b = wrongBuilder.Bytes();
    b[512] = 5;
    return b;
  }();
  const std::string wrongMd5 = WriteNamedImage(dir, "stale", bytes, ImageNaming::kWrongMd5);
  const std::string md5Cause =
      "the MD5 in its name (00000000000000000000000000000000) does not match its contents (" + Md5Hex(bytes) + ")";
  std::vector<uint8_t> otherBytes = bytes;
  otherBytes[512] = 9;
  const std::string otherChip = WriteNamedImage(dir, "other", otherBytes, ImageNaming::kMd5);
  const std::string chipCause = "it is an image for 6093D (chip byte 0x09), not for this chip, 6093C (chip byte 0x05)";
  const std::string elsewhere = Tirn2Image{.flashAddress = 0x00900000}.WriteTo(dir, "app_bank0");

  const int32_t row = RowOf("Bank0 APP Image");
  const std::string rowAddress = Cell(row, 2);
  std::vector<CQVXMPTessalyDlg::SkippedFile> skipped;
  d.PlaceChosenFiles({wrongMd5, otherChip, elsewhere}, &skipped);
  ASSERT_EQ(skipped.size(), 3u);
  EXPECT_EQ(skipped[0].reason, md5Cause);
  EXPECT_EQ(skipped[1].reason, chipCause);
  EXPECT_EQ(skipped[2].reason,
            "its header's flash address 0x00900000 is not the Bank0 APP Image row's address " + rowAddress);

  // In a row: the message, then the file and why, in the log and the cause.
  for (const auto& [path, message, cause] : {std::tuple{wrongMd5, std::string("MD5 Check error!"), md5Cause},
                                             std::tuple{otherChip, std::string("File IC type error!"), chipCause}}) {
    SCOPED_TRACE(message);
    d.m_listCtrl.SetItemText(row, 1, path);
    d.OnCellChanged(row, 1);
    EXPECT_EQ(d.m_listCtrl.GetCellCause(row, 1), message + "\r\n" + path + ": " + cause);
    EXPECT_EQ(Count(cause + "\r\n"), 1u) << d.m_strLog;
  }
}

// Browse reads ahead only what a row may take (no row here takes a name
// without an MD5, so such a file is not read whole), and keeps no file that
// no row took past its check; a file placed stays held for its packing.
TEST_F(RowsTest, FilesNoRowTakesAreNotReadAheadNorKept) {
  CQVXMPTessalyDlg& d = Start();
  const std::string app = Tirn2Image{}.WriteTo(dir, "app_bank0");
  ImageBuilder otherBuilder;
  otherBuilder.BinId(0x0300).Version(1, 2, 3, 4).Payload(CodeLikeBytes(size_t{1} << 20, 3));
  std::vector<uint8_t> otherBytes = otherBuilder.Bytes();
  otherBytes[512] = 9;  // another chip's byte
  const std::string otherChip = WriteNamedImage(dir, "other", otherBytes, ImageNaming::kMd5);
  const std::string unnamed = dir.Write("unrelated.bin", CodeLikeBytes(size_t{4} << 20, 7)).string();

  LoadedInputs run;
  d.m_pPackOper->SetRunInputs(&run);
  const uint64_t before = BytesReadSoFar();
  std::vector<CQVXMPTessalyDlg::SkippedFile> skipped;
  d.PlaceChosenFiles({unnamed, otherChip, app}, &skipped);
  const uint64_t read = BytesReadSoFar() - before;
  d.m_pPackOper->SetRunInputs(nullptr);
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(Cell(RowOf("Bank0 APP Image"), 1), app);
  EXPECT_LT(read, (size_t{5} << 20) / 2) << "a file no row takes was read whole";
  EXPECT_EQ(run.Held(unnamed), nullptr);
  EXPECT_EQ(run.Held(otherChip), nullptr);
  EXPECT_NE(run.Held(app), nullptr);
}

// A row lets go of a file when a later one replaces it or the row is
// cleared; the run then lets go of its bytes too, unless another row still
// holds the file. What the rows hold stays held for packing.
TEST_F(RowsTest, FilesARowLetsGoOfAreNotKept) {
  CQVXMPTessalyDlg& d = Start();
  const int32_t row = RowOf("Bank0 APP Image");
  std::vector<std::string> builds;
  for (uint8_t k = 0; k < 3; ++k)
    builds.push_back(Tirn2Image{.version = {1, 2, 3, k}}.WriteTo(dir, "app_bank0_" + std::to_string(k)));

  LoadedInputs run;
  d.m_pPackOper->SetRunInputs(&run);
  std::vector<CQVXMPTessalyDlg::SkippedFile> skipped;
  d.PlaceChosenFiles(builds, &skipped);
  EXPECT_TRUE(skipped.empty());
  EXPECT_EQ(Cell(row, 1), builds[2]);
  EXPECT_EQ(Count("Bank0 APP Imageis already been added,will replace old one"), 2u) << d.m_strLog;
  EXPECT_EQ(run.Held(builds[0]), nullptr);
  EXPECT_EQ(run.Held(builds[1]), nullptr);
  EXPECT_NE(run.Held(builds[2]), nullptr);

  // Cleared: its file goes.
  d.RemoveRow(row);
  EXPECT_EQ(Cell(row, 1), "");
  EXPECT_EQ(run.Held(builds[2]), nullptr);
  d.m_pPackOper->SetRunInputs(nullptr);
}

// Every file Browse places in no row gets one line that names it and says
// why, with the values its check compared, as a folder job says it; where
// the check has a message of its own, that message comes first, unchanged.
// No box opens for any of them.
TEST_F(RowsTest, BrowseSaysWhyEachFileIsPlacedInNoRow) {
  CQVXMPTessalyDlg& d = Start();
  const std::string rowAddress = Cell(RowOf("Bank0 APP Image"), 2);
  ASSERT_EQ(rowAddress, "0x0080E000");
  // A Tirn2 image of the APP row: 64 bytes of payload, chip byte 5.
  const auto appBytes = [](uint8_t chip, std::vector<uint8_t> trailing = {}) {
    ImageBuilder b;
    std::vector<uint8_t> payload = CodeLikeBytes(64, 3);
    payload[0] = chip;
    b.BinId(0x0300).Version(1, 2, 3, 4).Payload(payload).Trailing(std::move(trailing));
    return b.Bytes();
  };
  const std::vector<uint8_t> good = appBytes(5);
  const std::string notOwnMd5 = WriteNamedImage(dir, "system_config_file", good, ImageNaming::kWrongMd5);
  const std::string notImage =
      WriteNamedImage(dir, "notes", std::vector<uint8_t>{'n', 'o', 't', 'e', 's', '\n'}, ImageNaming::kMd5);
  const std::string elsewhere = Tirn2Image{.flashAddress = 0x00809000}.WriteTo(dir, "bank0_app_image");
  const std::string noRowBinId = Tirn2Image{.binId = 0x7777}.WriteTo(dir, "unknown");
  const std::string configBank1 = Tirn2Image{.binId = 0x0100}.WriteTo(dir, "config_bank1");
  const struct {
    const char* what;
    std::string path;
    std::string lines;  // the whole log of the Browse, time stamps left out
  } cases[] = {
      {"an image for another chip", WriteNamedImage(dir, "other", appBytes(9), ImageNaming::kMd5),
       ": placed in no row: it is an image for 6093D (chip byte 0x09), not for this chip, 6093C (chip byte 0x05)\r\n"},
      {"longer than its header says",
       WriteNamedImage(dir, "long", appBytes(5, std::vector<uint8_t>(100, 0xA5)), ImageNaming::kMd5),
       ": placed in no row: its header gives a payload of 64 bytes, so the file would be 576 bytes; it is 676 "
       "bytes\r\n"},
      {"the MD5 in its name is not its own", notOwnMd5,
       ":: MD5 Check error! \r\n\"" + notOwnMd5 +
           "\": placed in no row: the MD5 in its name (00000000000000000000000000000000) does not match its "
           "contents (" + Md5Hex(good) + ")\r\n"},
      {"its header's address is not its row's", elsewhere,
       ":\r\nbank0 Bank0 APP Image address is not match\r\n\"" + elsewhere +
           "\": placed in no row: its header's flash address 0x00809000 is not the Bank0 APP Image row's address "
           "0x0080E000\r\n"},
      {"no image this chip can read", notImage,
       ": placed in no row: it carries no chip byte, so it is not for this chip, 6093C (chip byte 0x05)\r\n"},
      {"a Bin ID no row takes", noRowBinId, ": placed in no row: no row takes its Bin ID 0x7777\r\n"},
      {"a Bin ID no row of its bank takes", configBank1,
       ": placed in no row: no bank1 row takes its Bin ID 0x0100\r\n"},
      {"empty", WriteNamedImage(dir, "empty", {}, ImageNaming::kPlain), ": placed in no row: it is empty\r\n"},
      // Its size is 0 as well, but it is not empty: its read fails.
      {"a file whose read fails", MakeUnreadableFile(dir.path() / "unreadable.bin").string(),
       ": placed in no row: it cannot be read: Input/output error\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.path.empty()) continue;  // no file of this kind here
    d.m_strLog.clear();
    Browse({c.path});
    std::string unstamped;
    for (size_t at = 0; at < d.m_strLog.size();) {
      const size_t end = d.m_strLog.find("\r\n", at);
      std::string line = d.m_strLog.substr(at, end == std::string::npos ? std::string::npos : end + 2 - at);
      if (line.starts_with("[")) line.erase(0, line.find(']') + 1);
      unstamped += line;
      at = end == std::string::npos ? d.m_strLog.size() : end + 2;
    }
    EXPECT_EQ(unstamped, "\"" + c.path + "\"" + c.lines);
    for (const std::string& path : Column(1)) EXPECT_EQ(path, "");
  }
  EXPECT_TRUE(fake.messages.empty());
}

// A row restored from the settings whose file opens but cannot be read
// (EIO): its MD5 check says so, with the system's text, not that the MD5
// differs.
TEST_F(RowsTest, RestoredRowWhoseFileCannotBeReadSaysSo) {
  const std::string path =
      MakeUnreadableFile(dir.path() / ("bank0_app_image-" + std::string(32, '0') + ".bin")).string();
  if (path.empty()) GTEST_SKIP() << "no file here opens and then fails its read";
  const std::string cause = path + " cannot be read: Input/output error";
  {
    CQVXMPTessalyDlg& d = Start();
    d.m_listCtrl.SetItemText(RowOf("Bank0 APP Image"), 1, path);
    d.Destroy();
  }
  CQVXMPTessalyDlg& d = Start();
  const int32_t r = RowOf("Bank0 APP Image");
  EXPECT_EQ(Cell(r, 1), path);
  EXPECT_EQ(TextColor(r, 1), kCellRed);
  EXPECT_EQ(d.m_listCtrl.GetCellCause(r, 1), "MD5 Check error!\r\n" + cause);
  EXPECT_EQ(Count(cause + "\r\n"), 1u) << d.m_strLog;
}

// A row restored from the settings whose image's header gives another
// address than the layout: the message, then both addresses; the red cell
// shows the row's address, not the text the settings held.
TEST_F(RowsTest, RestoredRowWhoseHeaderAddressIsNotTheLayoutsSaysBoth) {
  const std::string layout = dir.WriteText("flash.ini",
                                           "[Property]\r\nFLASH_SIZE=4096\r\nFLASH_ADDR=0x00800000\r\nIMG_HDR_SIZE=512\r\n"
                                           "[HighLevel]\r\nBANK0_APP_ADDR=0x00806000\r\nBANK0_APP_SIZE=0x20000\r\n")
                                 .string();
  const std::string app = Tirn2Image{.flashAddress = 0x00809000}.WriteTo(dir, "bank0_app_image");
  {
    CQVXMPTessalyDlg& d = Start();
    d.m_listCtrl.SetItemText(RowOf("Bank0 APP Image"), 1, app);
    d.Destroy();
  }
  const std::string row = std::to_string(RowOf("Bank0 APP Image"));
  files.Write(settingsFile(), "PackFile", "PACK_FILE_ADDR" + row, "0x0080E000");
  files.Write(settingsFile(), "PackFile", "IDC_MFCBUTTONPACK_LOAD_LAYOUT", layout);
  fake.now = LocalTime{.hour = 9};
  CQVXMPTessalyDlg& d = Start();
  const int32_t r = RowOf("Bank0 APP Image");
  EXPECT_EQ(Cell(r, 1), app);
  EXPECT_EQ(Cell(r, 2), "0x00806000");
  EXPECT_EQ(TextColor(r, 2), kCellRed);
  EXPECT_EQ(Count("[09:00:00]Bank0 APP Image:address conflict with OTA Header!\r\n"
                  "the layout gives 0x00806000, the image's header 0x00809000\r\n"),
            1u)
      << d.m_strLog;
}

TEST_F(RowsTest, BrowseSkipsRefusedFilesAndCancelKeepsRows) {
  CQVXMPTessalyDlg& d = Start();
  const std::string plain = Tirn2Image{.md5Name = false}.WriteTo(dir, "plain");
  Browse({"", plain, (dir.path() / "gone.bin").string()});
  EXPECT_EQ(Count("\"" + plain + "\":: File Name format error! \r\n"), 1u);
  for (const std::string& path : Column(1)) EXPECT_EQ(path, "");

  // A red row: Cancel leaves it, the checks still run.
  const int32_t row = RowOf("Bank0 APP Image");
  d.m_listCtrl.SetItemText(row, 1, plain);
  d.m_listCtrl.SetCellColor(row, 1, kCellRed, 1);
  d.SetCurSel(IDC_COMBO_FLASH_SIZE, 3);
  Browse({});
  EXPECT_EQ(Cell(row, 1), plain);
  EXPECT_EQ(TextColor(row, 1), kCellRed);
  EXPECT_EQ(d.m_strFlashSize, "2048KBytes");

  // Choosing files clears red rows first.
  const std::string data = Tirn2Image{.binId = 0x0901}.WriteTo(dir, "data");
  Browse({data});
  EXPECT_EQ(Cell(row, 1), "");
  EXPECT_EQ(TextColor(row, 1), kCellBlack);
}

TEST_F(RowsTest, UnmetDependencyMarksBothRowsOnOneLine) {
  CQVXMPTessalyDlg& d = Start();
  const std::string patch = Tirn2Image{.binId = 0x0200, .version = {1, 2, 3, 4}}.WriteTo(dir, "patch");
  std::vector<uint8_t> deps = test::DependEntry(0x0200, Version{1, 2, 4, 0});
  const auto data1 = test::DependEntry(0x0901, Version{0, 0, 0, 1});
  deps.insert(deps.end(), data1.begin(), data1.end());
  const std::string app = Tirn2Image{.dependencies = deps}.WriteTo(dir, "app");
  fake.now = LocalTime{.hour = 12, .minute = 0, .second = 0};
  Browse({patch, app});
  // The unmet images in the layout's (name) order, not in slot order.
  EXPECT_EQ(Count("[12:00:00]Bank0 APP Image: Bank0 APP Data1 File Bank0 ROM Patch Image "
                  "Bin Version lower than Depend!\r\n"),
            1u)
      << d.m_strLog;
  for (const char* type : {"Bank0 APP Image", "Bank0 ROM Patch Image", "Bank0 APP Data1 File"})
    EXPECT_EQ(BackColor(RowOf(type), 4), kCellRed) << type;
  EXPECT_EQ(BackColor(RowOf("Bank1 APP Image"), 4), kSystemWindowColor);

  // Removing the APP image clears the marks.
  d.m_listCtrl.SetItemState(RowOf("Bank0 APP Image"), LVIS_SELECTED, LVIS_SELECTED);
  EXPECT_TRUE(d.PreTranslateKeyDown(CQVXMPTessalyDlg::kVkDelete));
  EXPECT_EQ(Cell(RowOf("Bank0 APP Image"), 1), "");
  EXPECT_EQ(BackColor(RowOf("Bank0 ROM Patch Image"), 4), kSystemWindowColor);
}

std::unique_ptr<TestPackOper> Optionals() {
  return std::make_unique<TestPackOper>(std::initializer_list<TestPackOper::Row>{
      {.name = "Zero", .slot = 0, .defaultAddress = "0x00000000"},
      {.name = "Alpha", .slot = 1, .defaultAddress = "0x00001000"},
      {.name = "Beta", .slot = 2, .defaultAddress = "0x00002000"},
      {.name = "Opt B", .slot = 4, .defaultAddress = "0x00004000", .hidden = HiddenFlag::kOptional},
      {.name = "Opt A", .slot = 5, .defaultAddress = "0x00005000", .hidden = HiddenFlag::kOptional}});
}

TEST_F(RowsTest, AddedRowsComeAndGoWithTheirFacts) {
  // Five type rows (the three listed types and two rows of optional ones,
  // as the type count includes them) and two added rows.
  std::string ini = "[PackFile]\r\nPACK_FILE_NUM=7\r\n";
  const char* types[] = {"Zero", "Alpha", "Beta", "Opt A", "Opt B", "Opt A", "Opt B"};
  for (int i = 0; i < 7; ++i) {
    ini += "PACK_FILE_TYPE" + std::to_string(i) + "=" + types[i] + "\r\n";
    ini += "PACK_FILE_PATH" + std::to_string(i) + "=/img/f" + std::to_string(i) + ".bin\r\n";
  }
  WriteSettings(ini);
  CQVXMPTessalyDlg& d = MakeWith(Optionals);
  ASSERT_TRUE(d.InitDialog());
  ASSERT_EQ(d.m_listCtrl.GetItemCount(), 7);

  d.SendCommand(IDC_BUTTON_ADD_ROW, BN_CLICKED);
  ASSERT_EQ(d.m_listCtrl.GetItemCount(), 8);
  EXPECT_EQ(Cell(7, 0), "Opt A");
  EXPECT_EQ(Cell(7, 2), "0x00005000");
  EXPECT_EQ(d.m_listCtrl.FindCell(7, 0)->options, (std::vector<std::string>{"Opt A", "Opt B"}));
  EXPECT_EQ(d.m_listCtrl.FindCell(7, 0)->kind, kCellDropDown);

  // Removing the last added row selects the row above it.
  d.m_listCtrl.SetItemState(7, LVIS_SELECTED, LVIS_SELECTED);
  d.SendCommand(IDC_BUTTON_REMOVE_ROW, BN_CLICKED);
  ASSERT_EQ(d.m_listCtrl.GetItemCount(), 7);
  EXPECT_EQ(d.m_listCtrl.GetNextSelectedItem(-1), 6);

  // Deleting an added row: the row that moves up keeps its own facts.
  d.m_rowFixInfo[5].otaBankAddress = 0x5555;
  d.m_rowFixInfo[6].otaBankAddress = 0x6666;
  d.m_rowFixInfo[6].otaBankSize = 0x66;
  d.m_listCtrl.SetItemState(6, 0, LVIS_SELECTED);
  d.m_listCtrl.SetItemState(5, LVIS_SELECTED, LVIS_SELECTED);
  d.SendCommand(IDC_BUTTON_REMOVE_ROW, BN_CLICKED);
  ASSERT_EQ(d.m_listCtrl.GetItemCount(), 6);
  EXPECT_EQ(Cell(5, 1), "/img/f6.bin");
  EXPECT_EQ(d.m_rowFixInfo[5].otaBankAddress, 0x6666);
  EXPECT_EQ(d.m_rowFixInfo[5].otaBankSize, 0x66);
  EXPECT_EQ(d.m_rowFixInfo.count(6), 0u);

  // Remove on a type row clears its file and keeps a grey address.
  d.m_rowFixInfo[1].otaBankAddress = 0x1000;
  d.CheckRowAgainstOTAHeader(1);
  ASSERT_EQ(TextColor(1, 2), kCellGrey);
  d.m_listCtrl.SetItemState(5, 0, LVIS_SELECTED);
  d.m_listCtrl.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
  d.SendCommand(IDC_BUTTON_REMOVE_ROW, BN_CLICKED);
  EXPECT_EQ(d.m_listCtrl.GetItemCount(), 6);
  EXPECT_EQ(Cell(1, 1), "");
  EXPECT_EQ(Cell(1, 2), "0x00001000");
  EXPECT_EQ(TextColor(1, 2), kCellGrey);

  // Remove All: only the type rows, all cleared.
  d.SendCommand(IDC_BUTTON_REMOVE_ALL, BN_CLICKED);
  EXPECT_EQ(d.m_listCtrl.GetItemCount(), 5);
  for (const std::string& path : Column(1)) EXPECT_EQ(path, "");
  EXPECT_EQ(Column(0), (std::vector<std::string>{"Zero", "Alpha", "Beta", "Opt A", "Opt B"}));
}

TEST_F(RowsTest, AddWithoutOptionalTypesSaysSo) {
  CQVXMPTessalyDlg& d = Start();
  d.OnAddRow();
  EXPECT_EQ(d.m_listCtrl.GetItemCount(), 24);
  EXPECT_NE(d.m_strLog.find("No more file type to add.\r\n"), std::string::npos);
}

TEST_F(RowsTest, UnpackedFilesFillTheirTypeRow) {
  CQVXMPTessalyDlg& d = Start();
  const std::string patch = Tirn2Image{.binId = 0x0200}.WriteTo(dir, "patch");
  d.AddUnpackedFileRow("Bank0 ROM Patch Image", patch, "0x00803000");
  const int32_t row = RowOf("Bank0 ROM Patch Image");
  EXPECT_EQ(Cell(row, 1), patch);
  EXPECT_EQ(Cell(row, 2), "0x00803000");
  EXPECT_EQ(Cell(row, 4), d.m_pPackOper->GetImageVersionString(patch));
  EXPECT_FALSE(Cell(row, 4).empty());
  d.AddUnpackedFileRow("Bank0 ROM Patch Image", patch, "0x00803000");
  EXPECT_EQ(Count(patch + ": Bank0 ROM Patch Image is already added.\r\n"), 1u);
  d.AddUnpackedFileRow("Nothing", patch, "0x0");
  d.AddUnpackedFileRow("Bank1 APP Image", "", "0x0");
  EXPECT_EQ(Cell(RowOf("Bank1 APP Image"), 1), "");
}

// A file whose path the settings file cannot keep is refused where it is
// chosen (Browse, the cell's own browse button, a typed path), with a line
// that shows its name escaped and says why; the row keeps its file, and
// after the settings are saved and the dialog starts again it still has it.
TEST_F(RowsTest, APathTheSettingsCannotKeepIsRefusedWhereItIsChosen) {
  CQVXMPTessalyDlg& d = Start();
  const int32_t row = RowOf("Bank0 APP Image");
  const std::string kept = Tirn2Image{}.WriteTo(dir, "app");
  Browse({kept});
  ASSERT_EQ(Cell(row, 1), kept);
  const std::string why = "its path holds a line break, which the settings file cannot keep\r\n";
  const std::pair<std::string, std::string> stems[] = {
      {"u d\nx\x1b[1m", "u d\\nx\\x1b[1m"},
      {"cr\rname", "cr\\rname"},
      {"odd\x1b[2Jname\r\nx", "odd\\x1b[2Jname\\r\\nx"},
  };
  for (const auto& [stem, shownStem] : stems) {
    SCOPED_TRACE(shownStem);
    const std::string path = Tirn2Image{.version = {2, 0, 0, 0}}.WriteTo(dir, stem);
    std::string shown = path;
    shown.replace(shown.find(stem), stem.size(), shownStem);

    Browse({path});
    EXPECT_EQ(Count("\"" + shown + "\": placed in no row: " + why), 1u);
    fake.fileChoices.push_back({path});
    ASSERT_EQ(d.m_listCtrl.OnDoubleClick(row, 1), DoubleClickResult::EditorOpened);
    d.m_listCtrl.BrowseInEditor(host.ui);
    d.m_listCtrl.CommitEdit();
    ASSERT_EQ(d.m_listCtrl.OnDoubleClick(row, 1), DoubleClickResult::EditorOpened);
    d.m_listCtrl.EditorTyped(path);
    d.m_listCtrl.CommitEdit();
    EXPECT_EQ(Count("Bank0 APP Image: \"" + shown + "\" is not taken: " + why), 2u);
    EXPECT_EQ(Cell(row, 1), kept);
    EXPECT_EQ(TextColor(row, 1), kCellBlack);
  }
  EXPECT_EQ(d.m_strLog.find('\x1b'), std::string::npos);

  d.Destroy();
  EXPECT_EQ(Start().m_listCtrl.GetItemText(row, 1), kept);
}

// A row's refusal of a typed address quotes it escaped; a file whose name
// no packet can carry is refused where it is chosen, with why, and the row
// keeps its file.
TEST_F(RowsTest, ARowSaysWhyItRefusesAnAddressOrAFileNameEscaped) {
  CQVXMPTessalyDlg& d = Start();
  const int32_t row = RowOf("Bank0 APP Image");
  const std::pair<std::string, std::string> addresses[] = {
      {"0x1\x1b[2J", "Address format error: 0x1\\x1b[2J"},
      {"12\x85" "4", "Address format error: 12\\x854"},
      {"0x123456789\x1b", "Address too long: 0x123456789\\x1b"},
  };
  d.m_listCtrl.SetNotifyHandler({});  // the cells are checked directly here
  for (const auto& [typed, cause] : addresses) {
    d.m_listCtrl.SetItemText(row, 2, typed);
    d.CheckRowAddress(row, typed);
    EXPECT_EQ(d.m_listCtrl.GetCellCause(row, 2), cause);
  }
  d.CheckRowAddress(row, "");

  const std::string kept = Tirn2Image{}.WriteTo(dir, "app");
  Browse({kept});
  ASSERT_EQ(Cell(row, 1), kept);
  const std::string odd = Tirn2Image{}.WriteTo(dir, "app\xff\xfe");
  const std::string why = odd + ": its name is not valid UTF-8 (the bytes \\xff\\xfe), and a packet carries names as UTF-16";
  Browse({odd});
  EXPECT_EQ(Count("\"" + odd + "\": placed in no row: " + why.substr(odd.size() + 2) + "\r\n"), 1u) << d.m_strLog;
  EXPECT_EQ(Cell(row, 1), kept);
  // Typed into the row's cell: the check marks it with the same cause.
  d.m_listCtrl.SetItemText(row, 1, odd);
  d.OnCellChanged(row, 1);
  EXPECT_EQ(TextColor(row, 1), kCellRed);
  EXPECT_EQ(d.m_listCtrl.GetCellCause(row, 1), "File Name format error!\r\n" + why);
  EXPECT_EQ(Count("Bank0 APP Image: File Name format error! \r\n" + why + "\r\n"), 1u) << d.m_strLog;
}

TEST_F(RowsTest, EditedFileCellIsChecked) {
  CQVXMPTessalyDlg& d = Start();
  const int32_t row = RowOf("Bank0 APP Image");
  const std::string patch = Tirn2Image{.binId = 0x0200}.WriteTo(dir, "patch");
  d.m_listCtrl.SetItemText(row, 1, patch);
  d.m_listCtrl.SetItemText(row, 3, "99");
  d.OnCellChanged(row, 1);
  EXPECT_EQ(TextColor(row, 1), kCellRed);
  EXPECT_EQ(Count("Bank0 APP Image: File Bin ID error! \r\n"), 1u);
  EXPECT_EQ(Cell(row, 3), "");
  EXPECT_FALSE(d.IsRowUsable(row));
  // A new type in column 0 starts the row over with that type's address.
  d.m_listCtrl.SetItemText(row, 0, "Bank0 ROM Patch Image");
  d.OnCellChanged(row, 0);
  EXPECT_EQ(Cell(row, 1), "");
  EXPECT_EQ(Cell(row, 2), "0x00803000");
}

// --- read-back of OTA header files -------------------------------------------

class ReadBackTest : public MainDialogTest {
 protected:
  ReadBackTest() {
    withFakeOta = true;
    otaEntries[0] = {{"Bank0 APP Image", 8}, {"Bank0 Data Image", 16}};
    otaEntries[1] = {{"Bank1 APP Image", 8}};
  }
  static std::unique_ptr<TestPackOper> Types() {
    return std::make_unique<TestPackOper>(std::initializer_list<TestPackOper::Row>{
        {.name = "Bank0 OTA Header File", .slot = 2, .defaultAddress = "0x00802000"},
        {.name = "Bank0 APP Image", .slot = 5, .defaultAddress = "0x0080E000"},
        {.name = "Bank0 Data Image", .slot = 6, .defaultAddress = "0x00825000"},
        {.name = "Bank1 APP Image", .slot = 21, .defaultAddress = "0x00000000"}});
  }
  static std::vector<uint8_t> Header(uint32_t address, uint32_t size) {
    std::vector<uint8_t> bytes(24, 0);
    for (int i = 0; i < 4; ++i) {
      bytes[8 + static_cast<size_t>(i)] = static_cast<uint8_t>(address >> (8 * i));
      bytes[12 + static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (8 * i));
    }
    return bytes;
  }
};

TEST_F(ReadBackTest, FactsFromLayoutHeaderAndImage) {
  const struct {
    const char* label;
    int32_t bankAddress, bankSize;
    std::optional<std::vector<uint8_t>> header;  // the OTA header file, none: no file listed
    std::optional<uint32_t> imageAddress;         // TLV_FLASH_ADDR of the row's own image
    const char* sizeCell;
    const char* addressCell;
    uint32_t addressColor, sizeColor;
    int32_t addressKind;
    const char* log;  // after the type
  } cases[] = {
      {"layout and header agree", 0x00810000, 0x2000, Header(0x00810000, 0x2000), {}, "100", "0x00810000",
       kCellGrey, kCellBlack, kCellNoEditor, nullptr},
      {"header alone", -1, -1, Header(0x00820000, 0x1000), {}, "100", "0x00820000", kCellGrey, kCellBlack,
       kCellNoEditor, nullptr},
      {"image header alone", -1, -1, {}, 0x0081A000, "100", "0x0081A000", kCellGrey, kCellBlack, kCellNoEditor,
       nullptr},
      // The cell keeps the text the layout fixed, now red.
      {"two addresses", 0x00810000, 0x2000, Header(0x00820000, 0x2000), {}, "100", "0x00810000", kCellRed,
       kCellBlack, kCellNoEditor,
       ":address conflict with OTA Header!\r\nthe layout gives 0x00810000, the OTA header 0x00820000\r\n"},
      {"address 0 never conflicts", 0, 0x2000, Header(0x00820000, 0x2000), {}, "100", "0x00000000", kCellGrey,
       kCellBlack, kCellNoEditor, nullptr},
      {"two sizes", 0x00810000, 0x2000, Header(0x00810000, 0x3000), {}, "100", "0x00810000", kCellGrey, kCellRed,
       kCellNoEditor, ":size in setting file conflict with OTA Header!\r\nthe layout gives 8192 bytes, the OTA header 12288\r\n"},
      // Sizes of 2 GiB and more are the numbers their files state.
      {"a header size with its top bit set", 0x00810000, 0x2000, Header(0x00810000, 0xCE1DF998u), {}, "100",
       "0x00810000", kCellGrey, kCellRed, kCellNoEditor,
       ":size in setting file conflict with OTA Header!\r\nthe layout gives 8192 bytes, the OTA header 3458070936\r\n"},
      {"a layout size with its top bit set", 0x00810000, static_cast<int32_t>(0x90000000u), Header(0x00810000, 0x2000),
       {}, "100", "0x00810000", kCellGrey, kCellRed, kCellNoEditor,
       ":size in setting file conflict with OTA Header!\r\nthe layout gives 2415919104 bytes, the OTA header 8192\r\n"},
      {"larger than the layout", 0x00810000, 0x2000, {}, {}, "8193", "0x00810000", kCellGrey, kCellRed,
       kCellNoEditor,
       ":file size is larger than setting!\r\nthe image is 8193 bytes, more than the 8192 bytes the layout gives it\r\n"},
      {"as large as the layout", 0x00810000, 0x2000, {}, {}, "8192", "0x00810000", kCellGrey, kCellBlack,
       kCellNoEditor, nullptr},
      {"layout without the type", 0, 0, {}, {}, "16", "0x00000000", kCellGrey, kCellRed, kCellNoEditor,
       ":file size is larger than setting!\r\nthe image is 16 bytes, more than the 0 bytes the layout gives it\r\n"},
      {"larger than the OTA header", -1, -1, Header(0x00810000, 0x40), {}, "100", "0x00810000", kCellGrey, kCellRed,
       kCellNoEditor,
       ":file size is larger than setting!\r\nthe image is 100 bytes, more than the 64 bytes the OTA header gives it\r\n"},
      // The address cell shows the row's address (the layout's), whatever it held.
      {"image header against the layout", 0x00806000, 0x20000, {}, 0x00809000, "100", "0x00806000", kCellRed,
       kCellBlack, kCellNoEditor,
       ":address conflict with OTA Header!\r\nthe layout gives 0x00806000, the image's header 0x00809000\r\n"},
      {"layout without the type, header size", 0, 0, Header(0, 0x100), {}, "0", "0x00000000", kCellGrey,
       kCellRed, kCellNoEditor,
       ":size in setting file conflict with OTA Header!\r\nthe layout gives 0 bytes, the OTA header 256\r\n"},
      {"nothing fixed", -1, -1, {}, {}, "100", "0x0080E000", kCellBlack, kCellBlack, kCellEdit, nullptr},
      {"short header file", -1, -1, std::vector<uint8_t>(10, 0x11), {}, "100", "0x0080E000", kCellBlack,
       kCellBlack, kCellEdit, nullptr},
  };
  fake.now = LocalTime{.hour = 8};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CQVXMPTessalyDlg& d = MakeWith(Types);
    ASSERT_TRUE(d.InitDialog());
    const int32_t app = RowOf("Bank0 APP Image");
    d.m_rowFixInfo[app].otaBankAddress = c.bankAddress;
    d.m_rowFixInfo[app].otaBankSize = c.bankSize;
    if (c.imageAddress) {
      ImageBuilder image;
      image.Record32(19, *c.imageAddress).CodePayload(16);
      d.m_listCtrl.SetItemText(app, 1, image.WriteTo(dir, "image").string());
    }
    d.m_listCtrl.SetItemText(app, 3, c.sizeCell);
    d.m_strLog.clear();
    d.ReadBackRowAddresses(app);
    const int32_t headerRow = RowOf("Bank0 OTA Header File");
    if (c.header) {
      d.m_listCtrl.SetItemText(headerRow, 1, dir.Write("header.bin", *c.header).string());
      d.m_strLog.clear();
      d.ReadBackRowAddresses(headerRow);
    }
    EXPECT_EQ(Cell(app, 2), c.addressCell);
    EXPECT_EQ(TextColor(app, 2), c.addressColor);
    EXPECT_EQ(TextColor(app, 3), c.sizeColor);
    EXPECT_EQ(d.m_listCtrl.FindCell(app, 2)->kind, c.addressKind);
    EXPECT_EQ(d.m_strLog, c.log ? "[08:00:00]Bank0 APP Image" + std::string(c.log) : "");
    if (c.header && c.header->size() < 16) {
      EXPECT_EQ(d.m_rowFixInfo[app].otaHeaderAddress, -1);
      EXPECT_EQ(d.m_rowFixInfo[app].otaHeaderSize, -1);
    }
    // Rows of the other bank are never touched.
    EXPECT_EQ(d.m_rowFixInfo[RowOf("Bank1 APP Image")].otaHeaderAddress, -1);
  }
}

TEST_F(ReadBackTest, HeaderEntriesFollowTheListedFile) {
  CQVXMPTessalyDlg& d = MakeWith(Types);
  ASSERT_TRUE(d.InitDialog());
  const int32_t headerRow = RowOf("Bank0 OTA Header File");
  const int32_t app = RowOf("Bank0 APP Image");
  const int32_t data = RowOf("Bank0 Data Image");
  d.m_listCtrl.SetItemText(headerRow, 1, dir.Write("hdr.bin", Header(0x00810000, 0x3000)).string());
  d.ReadBackRowAddresses(headerRow);
  EXPECT_EQ(d.m_rowFixInfo[app].otaHeaderAddress, 0x00810000);
  EXPECT_EQ(d.m_rowFixInfo[app].otaHeaderSize, 0x3000);
  // The data entry at 16 ends at 24: inside the file.
  EXPECT_EQ(d.m_rowFixInfo[data].otaHeaderAddress, 0);
  // A folder, a missing file or a device gives unknown facts.
  for (const std::string& path : {dir.path().string(), (dir.path() / "none.bin").string(), std::string("/dev/zero")}) {
    d.m_listCtrl.SetItemText(headerRow, 1, path);
    d.ReadBackRowAddresses(headerRow);
    EXPECT_EQ(d.m_rowFixInfo[app].otaHeaderAddress, -1) << path;
    EXPECT_EQ(d.m_rowFixInfo[app].otaHeaderSize, -1) << path;
    EXPECT_EQ(d.m_listCtrl.FindCell(app, 2)->kind, kCellEdit);
  }
}

TEST_F(ReadBackTest, RowsRebuiltAtTheStartCarryNoFactsOfTheStoredRows) {
  const std::string header = dir.Write("hdr.bin", Header(0x00810000, 0x3000)).string();
  WriteSettings("[PackFile]\r\nPACK_FILE_NUM=2\r\nPACK_FILE_TYPE0=Bank0 APP Image\r\n"
                "PACK_FILE_TYPE1=Bank0 OTA Header File\r\nPACK_FILE_PATH1=" + header + "\r\n");
  CQVXMPTessalyDlg& d = MakeWith(Types);
  ASSERT_TRUE(d.InitDialog());
  ASSERT_EQ(d.m_listCtrl.GetItemCount(), 4);
  ASSERT_EQ(RowOf("Bank0 OTA Header File"), 0);
  EXPECT_EQ(d.m_rowFixInfo[0].otaHeaderAddress, -1);
  EXPECT_EQ(Cell(0, 2), "0x00802000");
  EXPECT_EQ(TextColor(0, 2), kCellBlack);
}

// At the start each row's facts come from several places (the layout, the
// OTA header file listed above the row, the row's own file), and the row is
// checked as each arrives; what the checks find is logged once, with every
// fact in.
TEST_F(ReadBackTest, TheStartLogsEachRowsFindingOnce) {
  const std::string header = dir.Write("hdr.bin", Header(0x00810000, 0x10)).string();
  ImageBuilder image;
  image.Record32(19, 0x00810000).CodePayload(0x100);
  const std::string app = image.WriteTo(dir, "app").string();
  WriteSettings("[PackFile]\r\nPACK_FILE_NUM=4\r\nPACK_FILE_TYPE0=Bank0 OTA Header File\r\nPACK_FILE_PATH0=" + header +
                "\r\nPACK_FILE_TYPE1=Bank0 APP Image\r\nPACK_FILE_PATH1=" + app +
                "\r\nPACK_FILE_TYPE2=Bank0 Data Image\r\nPACK_FILE_TYPE3=Bank1 APP Image\r\n");
  CQVXMPTessalyDlg& d = MakeWith(Types);
  ASSERT_TRUE(d.InitDialog());
  ASSERT_EQ(RowOf("Bank0 APP Image"), 1);
  EXPECT_EQ(d.m_rowFixInfo[1].otaHeaderSize, 0x10);
  EXPECT_EQ(TextColor(1, 3), kCellRed) << Cell(1, 3);
  const std::string line = "Bank0 APP Image:file size is larger than setting!";
  size_t count = 0;
  for (size_t at = d.m_strLog.find(line); at != std::string::npos; at = d.m_strLog.find(line, at + 1)) ++count;
  EXPECT_EQ(count, 1u) << d.m_strLog;
}

TEST_F(MainDialogTest, WithoutGeneratorTheHeaderFactsStay) {
  otaStandIn = true;
  CQVXMPTessalyDlg& d = Make(0x6093C);
  ASSERT_TRUE(d.InitDialog());
  const int32_t app = RowOf("Bank0 APP Image");
  d.m_rowFixInfo[app].otaHeaderAddress = 0x00830000;
  const int32_t headerRow = RowOf("Bank0 OTA Header File");
  d.m_listCtrl.SetItemText(headerRow, 1, "/nowhere/hdr.bin");
  d.ReadOTAHeaderEntries(headerRow);
  EXPECT_EQ(d.m_rowFixInfo[app].otaHeaderAddress, 0x00830000);
}

}  // namespace
}  // namespace tessaly::test
