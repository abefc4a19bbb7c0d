/*
 * Tests how the main dialog loads a flash layout INI and keeps it, first through FileAddrFixInfo's
 * address and size rules, then through LayoutTest cases that start a dialog for chip 0x6093C with
 * a fake OTA generator. A load is driven in one of four ways: LoadLayout directly, the load button
 * with queued file choices, the settings key read at InitDialog, or timer 1, which watches the
 * loaded file. The fake records every header size it is handed, so counting its entries counts the
 * loads. The cases check the flash-size combo, the operator's flash base and map name, each row's
 * fixed address cell and the settings file, and that a failed load clears all of it.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "app/fileaddrfixinfo.h"
#include "app/jobhost.h"
#include "tests/app/maindlg_fixture.h"
#include "tests/support/allocationlimit.h"

namespace tessaly::test {
namespace {

// Fields left out of the initializers read as unset, -1, as the empty case's results show.
// GetFixedAddress takes the first set value of bank, OTA header and image header address.
// GetFixedSize takes the size that goes with that address, so an image header address alone gives
// -1.
TEST(FileAddrFixInfo, Operations) {
  struct Case {
    FileAddrFixInfo fix;
    int32_t fixedAddress, fixedSize, conflict;
  };
  // Only differing set addresses conflict: 0x2000 against 0x3000 does, and so does 0x1000 against
  // 0x2000, but two equal 0x1000 values do not. A bank address of 0 is taken as the fixed address
  // without conflicting with the header's 0x1000.
  const Case cases[] = {
      {{}, -1, -1, 0},
      {{.otaBankAddress = 0x1000, .otaBankSize = 0x200}, 0x1000, 0x200, 0},
      {{.otaHeaderAddress = 0x2000, .otaHeaderSize = 0x300, .imageHeaderAddress = 0x3000}, 0x2000, 0x300, 1},
      {{.imageHeaderAddress = 0x3000}, 0x3000, -1, 0},
      // One set value, 0 and -1: no conflict; 0 is the first known address.
      {{.otaBankAddress = 0, .otaBankSize = 0, .otaHeaderAddress = 0x1000}, 0, 0, 0},
      {{.otaBankAddress = 0x1000, .otaHeaderAddress = 0x1000, .imageHeaderAddress = -1}, 0x1000, -1, 0},
      // Two different set values and -1.
      {{.otaBankAddress = 0x1000, .otaHeaderAddress = -1, .imageHeaderAddress = 0x2000}, 0x1000, -1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.fix.GetFixedAddress(), c.fixedAddress);
    EXPECT_EQ(c.fix.HasFixedAddress(), c.fixedAddress != -1);
    EXPECT_EQ(c.fix.GetFixedSize(), c.fixedSize);
    EXPECT_EQ(c.fix.HasAddressConflict(), c.conflict);
  }
  struct SizeCase {
    int32_t bankSize, headerSize;
    uint32_t size;
    int32_t result;
  };
  // Traced through the rows: a single limit gives -2 once the size passes it (0x1001 over 0x1000,
  // 1 over 0) and 0 at or under it. Two set limits that differ give -1 for any size, while equal
  // limits or none at all pass. 0xFFFFFFFF passes the single 0x1000 limit.
  const SizeCase sizes[] = {
      {0x1000, -1, 0x1001, -2}, {0x1000, -1, 0x1000, 0},      {0x1000, 0x2000, 0, -1},
      {0x1000, 0x2000, 0xFFFFFFFF, -1}, {-1, -1, 0x7FFFFFFF, 0}, {-1, 0x2000, 0x2001, -2},
      {0x2000, 0x2000, 0x2000, 0}, {0x1000, -1, 0xFFFFFFFF, 0},  {0, -1, 1, -2},
  };
  for (const SizeCase& c : sizes) {
    const FileAddrFixInfo fix{.otaBankSize = c.bankSize, .otaHeaderSize = c.headerSize};
    EXPECT_EQ(fix.CheckFixedSize(c.size), c.result) << c.bankSize << " " << c.headerSize << " " << c.size;
  }
}

class LayoutTest : public MainDialogTest {
 protected:
  // Every LayoutTest uses the fake generator so ota->headerSizes can be read after each load.
  LayoutTest() { withFakeOta = true; }

  std::string WriteLayout(const std::string& name, const std::string& text) {
    return dir.WriteText(name, text).string();
  }
  // Builds a layout with the given FLASH_SIZE text; the extra lines land at the end of
  // [HighLevel], before [OTABank].
  static std::string Layout(const std::string& flashSize = "4096", const std::string& extra = "") {
    return "[Property]\r\nFLASH_SIZE=" + flashSize +
           "\r\nFLASH_ADDR=0x00800000\r\nIMG_HDR_SIZE=512\r\n"
           "[HighLevel]\r\nBANK0_APP_ADDR=0x00812000\r\nBANK0_APP_SIZE=0x20000\r\n" +
           extra +
           "[OTABank]\r\nBANK1_APP_ADDR=0x00900000\r\nBANK1_APP_SIZE=0x10000\r\n";
  }
  CQVXMPTessalyDlg& Start() {
    CQVXMPTessalyDlg& d = Make(0x6093C);
    EXPECT_TRUE(d.InitDialog());
    return d;
  }
  // Sets a fixed modification time, so two files, or two versions of one file, share or differ in
  // time on purpose when the watch and the load button compare times.
  void SetTime(const std::string& path, int seconds) {
    std::filesystem::last_write_time(
        path, std::filesystem::file_time_type(std::chrono::seconds(1700000000 + seconds)));
  }
};

TEST_F(LayoutTest, LoadFixesFlashSizeBaseAndRowAddresses) {
  CQVXMPTessalyDlg& d = Start();
  const std::string path = WriteLayout("flash.ini", Layout("4096", "OTA_BANK1_SIZE=0x10000\r\n"));
  // The second argument 1 allows message boxes. A good load shows none, fills and locks the combo,
  // hands IMG_HDR_SIZE 512 to the generator, marks the button's caption and starts the one-second
  // watch on timer 1.
  EXPECT_EQ(d.LoadLayout(path, 1), 0);
  EXPECT_TRUE(fake.messages.empty());
  EXPECT_EQ(d.GetWindowText(IDC_COMBO_FLASH_SIZE), "4096KBytes");
  EXPECT_FALSE(Enabled(IDC_COMBO_FLASH_SIZE));
  EXPECT_EQ(d.m_pPackOper->flashBase, 0x00800000u);
  EXPECT_EQ(ota->headerSizes, std::vector<int32_t>{512});
  EXPECT_EQ(d.GetWindowText(IDC_MFCBUTTONPACK_LOAD_LAYOUT), "Load Layout\xE2\x88\x9A ");
  EXPECT_EQ(d.FindControl(IDC_MFCBUTTONPACK_LOAD_LAYOUT)->textColor, RGB(255, 170, 0));
  EXPECT_EQ(d.m_strLayoutPath, path);
  EXPECT_EQ(fake.TimerInterval(&d, 1), 1000u);

  // [HighLevel], then [OTABank], else 0 and 0; the address fixed in grey.
  const struct {
    const char* type;
    int32_t address, size;
    const char* text;
  } rows[] = {{"Bank0 APP Image", 0x00812000, 0x20000, "0x00812000"},
              {"Bank1 APP Image", 0x00900000, 0x10000, "0x00900000"},
              {"System Config File", 0, 0, "0x00000000"}};
  // Rows placed by [HighLevel] or [OTABank] take that address and size, and other types get 0 and
  // 0. Each address cell shows 0x plus eight hex digits, grey with no editor, so the user cannot
  // change it.
  for (const auto& row : rows) {
    const int32_t r = RowOf(row.type);
    EXPECT_EQ(d.m_rowFixInfo[r].otaBankAddress, row.address) << row.type;
    EXPECT_EQ(d.m_rowFixInfo[r].otaBankSize, row.size) << row.type;
    EXPECT_EQ(Cell(r, 2), row.text);
    EXPECT_EQ(TextColor(r, 2), kCellGrey);
    EXPECT_EQ(d.m_listCtrl.FindCell(r, 2)->kind, kCellNoEditor);
  }
  // The first layout has OTA_BANK1_SIZE, so the RF test image points at bank 1's ROM patch keys.
  // The same pointer is read after the second load, which lacks that key, so LoadLayout rewrites
  // the type in place.
  const FileTypeInfo* rf = d.m_pPackOper->FindFileType("MP RF Test Image");
  EXPECT_EQ(rf->addressKey, "BANK1_ROM_PATCH_ADDR");
  EXPECT_EQ(rf->sizeKey, "BANK1_ROM_PATCH_SIZE");

  // Without a bank 1 the RF test image takes the OTA temporary area.
  std::string text = Layout("8192");
  // 21 is the length of FLASH_ADDR=0x00800000 (11 for the key and the equals sign, 10 for the
  // value), so the whole entry is swapped for the new base.
  text.replace(text.find("FLASH_ADDR=0x00800000"), 21, "FLASH_ADDR=0x04000000");
  ASSERT_EQ(d.LoadLayout(WriteLayout("other.ini", text), 1), 0);
  EXPECT_EQ(d.m_pPackOper->flashBase, 0x04000000u);
  EXPECT_EQ(rf->addressKey, "OTA_TMP_ADDR");
  EXPECT_EQ(rf->sizeKey, "OTA_TMP_SIZE");
  EXPECT_EQ(d.GetWindowText(IDC_COMBO_FLASH_SIZE), "8192KBytes");
}

// 3000 matches no combo entry and 0x10000 is hex text; in both cases the load still returns 0 and
// the combo shows 16384KBytes.
TEST_F(LayoutTest, FlashSizeOutsideTheEntriesLeavesTheLast) {
  CQVXMPTessalyDlg& d = Start();
  ASSERT_EQ(d.LoadLayout(WriteLayout("flash.ini", Layout("3000")), 0), 0);
  EXPECT_EQ(d.GetWindowText(IDC_COMBO_FLASH_SIZE), "16384KBytes");
  ASSERT_EQ(d.LoadLayout(WriteLayout("hex.ini", Layout("0x10000")), 0), 0);
  EXPECT_EQ(d.GetWindowText(IDC_COMBO_FLASH_SIZE), "16384KBytes");
}

TEST_F(LayoutTest, MissingOrMalformedLayoutClears) {
  const struct {
    const char* label;
    const char* text;  // null: no file
    const char* box;
  } cases[] = {
      {"missing", nullptr, "Can not find layout setting file!"},
      {"no FLASH_SIZE", "[Property]\r\nIMG_HDR_SIZE=512\r\n", "Layout setting file format error!"},
      {"empty FLASH_SIZE", "[Property]\r\nFLASH_SIZE=\r\nIMG_HDR_SIZE=512\r\n", "Layout setting file format error!"},
      {"no IMG_HDR_SIZE", "[Property]\r\nFLASH_SIZE=4096\r\n", "Layout setting file format error!"},
  };
  // Each case first loads a good layout and stores its path in the settings file, so the failing
  // load is seen undoing all of it: path, file time, timer, combo lock, caption, the generator's
  // header size (-1), the settings key, row fix info and the cell's editor and colour.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CQVXMPTessalyDlg& d = Start();
    const std::string good = WriteLayout("good.ini", Layout());
    files.Write(settingsFile(), "PackFile", "IDC_MFCBUTTONPACK_LOAD_LAYOUT", good);
    ASSERT_EQ(d.LoadLayout(good, 1), 0);
    const std::string bad = c.text ? WriteLayout("bad.ini", c.text) : (dir.path() / "none.ini").string();
    fake.messages.clear();
    EXPECT_EQ(d.LoadLayout(bad, 1), -1);
    ASSERT_EQ(fake.messages.size(), 1u);
    EXPECT_EQ(fake.messages[0].text, c.box);
    EXPECT_EQ(fake.messages[0].caption, "QVXMPTessaly");
    EXPECT_EQ(d.m_strLayoutPath, "");
    EXPECT_FALSE(d.m_layoutFileTime.has_value());
    EXPECT_FALSE(fake.IsTimerSet(&d, 1));
    EXPECT_TRUE(Enabled(IDC_COMBO_FLASH_SIZE));
    EXPECT_EQ(d.GetWindowText(IDC_MFCBUTTONPACK_LOAD_LAYOUT), "Load Layout");
    EXPECT_EQ(ota->headerSizes.back(), -1);
    EXPECT_EQ(files.Read(settingsFile(), "PackFile", "IDC_MFCBUTTONPACK_LOAD_LAYOUT", "?"), "");
    const int32_t app = RowOf("Bank0 APP Image");
    EXPECT_EQ(d.m_rowFixInfo[app].otaBankAddress, -1);
    EXPECT_EQ(d.m_listCtrl.FindCell(app, 2)->kind, kCellEdit);  // editable again
    EXPECT_EQ(TextColor(app, 2), kCellBlack);
    // Without boxes: the same clearing, nothing shown.
    fake.messages.clear();
    // Passing 0 only suppresses the box; the return value and the clearing stay the same.
    EXPECT_EQ(d.LoadLayout(bad, 0), -1);
    EXPECT_TRUE(fake.messages.empty());
    std::filesystem::remove(bad);
    std::filesystem::remove(settingsFile());
  }
}

// In command-line job mode a box is not shown but printed, as a caption line and a text line, each
// ending in CRLF.
TEST_F(LayoutTest, AJobPrintsTheBox) {
  std::string out;
  JobHost job([&](std::string_view text) { out += text; });
  MemorySettingsStore store;
  CQVXMPTessalyDlg d(MainDialogEnv{job.host(), store, [&](std::string_view text) { out += text; }});
  d.m_bCmdJob = 1;
  d.m_nChipCode = 0x6093C;
  ASSERT_TRUE(d.InitDialog());
  // The file has FLASH_SIZE but no IMG_HDR_SIZE, which counts as a format error.
  EXPECT_EQ(d.LoadLayout(WriteLayout("bad.ini", "[Property]\r\nFLASH_SIZE=512\r\n"), 1), -1);
  EXPECT_EQ(out, "Tessaly Ini\r\nLayout setting file format error!\r\n");
}

// Each tick compares the file's time: the same time loads nothing, a later time reloads, and a
// removed file clears the layout with no box and stops the timer.
TEST_F(LayoutTest, TheWatchReloadsChangesAndClearsADeletedFile) {
  CQVXMPTessalyDlg& d = Start();
  const std::string path = WriteLayout("flash.ini", Layout("4096"));
  SetTime(path, 0);
  ASSERT_EQ(d.LoadLayout(path, 1), 0);
  EXPECT_TRUE(fake.FireTimer(&d, 1));  // unchanged: nothing happens
  EXPECT_EQ(ota->headerSizes.size(), 1u);

  WriteLayout("flash.ini", Layout("8192"));
  SetTime(path, 5);
  EXPECT_TRUE(fake.FireTimer(&d, 1));
  EXPECT_EQ(d.GetWindowText(IDC_COMBO_FLASH_SIZE), "8192KBytes");
  EXPECT_EQ(ota->headerSizes.size(), 2u);

  std::filesystem::remove(path);
  EXPECT_TRUE(fake.FireTimer(&d, 1));
  EXPECT_TRUE(fake.messages.empty());
  EXPECT_EQ(d.m_strLayoutPath, "");
  EXPECT_FALSE(fake.IsTimerSet(&d, 1));
  EXPECT_TRUE(Enabled(IDC_COMBO_FLASH_SIZE));
}

// The two files have equal byte counts, since 4096 and 8192 have the same length, and equal times,
// so only the path tells them apart and both picks load.
TEST_F(LayoutTest, LoadLayoutButtonTellsFilesApartByPathTimeAndSize) {
  CQVXMPTessalyDlg& d = Start();
  const std::string a = WriteLayout("a.ini", Layout("4096"));
  const std::string b = WriteLayout("b.ini", Layout("8192"));  // same size, same time: a copy
  SetTime(a, 0);
  SetTime(b, 0);
  fake.fileChoices = {{a}, {b}, {b}};
  ASSERT_TRUE(d.UserClick(IDC_MFCBUTTONPACK_LOAD_LAYOUT));
  EXPECT_EQ(d.GetWindowText(IDC_COMBO_FLASH_SIZE), "4096KBytes");
  EXPECT_EQ(d.m_pPackOper->flashMapName, "a.ini");
  EXPECT_EQ(fake.fileChoosers.back().filter, "ini Files (*.ini)|*.ini|All Files (*.*)|*.*||");
  ASSERT_TRUE(d.UserClick(IDC_MFCBUTTONPACK_LOAD_LAYOUT));
  EXPECT_EQ(d.GetWindowText(IDC_COMBO_FLASH_SIZE), "8192KBytes");
  EXPECT_EQ(d.m_pPackOper->flashMapName, "b.ini");
  EXPECT_EQ(files.Read(settingsFile(), "PackFile", "IDC_MFCBUTTONPACK_LOAD_LAYOUT", ""), b);
  // The same file unchanged: the rows stay, the operator still gets it.
  d.m_pPackOper->flashMapName.clear();
  d.m_pPackOper->flashMapData.clear();
  const size_t loads = ota->headerSizes.size();
  ASSERT_TRUE(d.UserClick(IDC_MFCBUTTONPACK_LOAD_LAYOUT));
  EXPECT_EQ(ota->headerSizes.size(), loads);
  EXPECT_EQ(d.m_pPackOper->flashMapName, "b.ini");
}

// A layout there is not the memory to read fails its command with the
// out-of-memory box, the operator carrying nothing of it; it is not taken
// as loaded either: the next click on the same file reads and loads it.
TEST_F(LayoutTest, ALayoutLoadedWithoutMemoryLoadsWhenAskedAgain) {
  CQVXMPTessalyDlg& d = Start();
  const std::string path = WriteLayout("flash.ini", Layout("8192"));
  fake.fileChoices = {{path}, {path}};
  {
    // Inside this block, allocating the file's size in bytes fails, so the first click's read runs
    // out of memory.
    const test::AllocationLimit limit(std::filesystem::file_size(path));
    ASSERT_TRUE(d.UserClick(IDC_MFCBUTTONPACK_LOAD_LAYOUT));
  }
  ASSERT_FALSE(fake.messages.empty());
  EXPECT_EQ(fake.messages.back().text, "out of memory: could not allocate " +
                                           std::to_string(std::filesystem::file_size(path)) + " bytes for reading " +
                                           path + "\r\n");
  // The failed read leaves nothing taken as loaded, so the second pick of the same path reads the
  // file anew instead of being skipped as unchanged.
  EXPECT_EQ(d.m_pPackOper->flashMapName, "");
  ASSERT_TRUE(d.UserClick(IDC_MFCBUTTONPACK_LOAD_LAYOUT));
  EXPECT_EQ(d.GetWindowText(IDC_COMBO_FLASH_SIZE), "8192KBytes");
  EXPECT_EQ(d.GetWindowText(IDC_MFCBUTTONPACK_LOAD_LAYOUT), "Load Layout\xE2\x88\x9A ");
  EXPECT_EQ(d.m_pPackOper->flashMapName, "flash.ini");
}

TEST_F(LayoutTest, ATickDuringACommandReloadsOnceAfterIt) {
  CQVXMPTessalyDlg& d = Start();
  const std::string path = WriteLayout("flash.ini", Layout("4096"));
  SetTime(path, 0);
  ASSERT_EQ(d.LoadLayout(path, 1), 0);
  WriteLayout("flash.ini", Layout("8192"));
  SetTime(path, 9);
  int ticks = 0;
  // whileOpen runs while Browse's chooser is open. The dialog is busy then, so both ticks are held
  // back and the changed file loads once after the click: one new header size, not two.
  fake.whileOpen = [&] {
    // Browse's chooser is open: two ticks arrive, neither reloads yet.
    fake.FireTimer(&d, 1);
    fake.FireTimer(&d, 1);
    ++ticks;
    EXPECT_TRUE(d.IsBusy());
    EXPECT_EQ(d.GetWindowText(IDC_COMBO_FLASH_SIZE), "4096KBytes");
  };
  const size_t loads = ota->headerSizes.size();
  ASSERT_TRUE(d.UserClick(IDC_BUTTON_BROWSE));
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(d.GetWindowText(IDC_COMBO_FLASH_SIZE), "8192KBytes");
  EXPECT_EQ(ota->headerSizes.size(), loads + 1);
}

TEST_F(LayoutTest, TheStoredLayoutLoadsAtTheStart) {
  const std::string path = WriteLayout("flash.ini", Layout("2048"));
  // InitDialog loads the path stored under PackFile and creates the generator for the chip;
  // Destroy later stops the watch timer.
  WriteSettings("[PackFile]\r\nIDC_MFCBUTTONPACK_LOAD_LAYOUT=" + path + "\r\n");
  CQVXMPTessalyDlg& d = Start();
  EXPECT_EQ(d.GetWindowText(IDC_COMBO_FLASH_SIZE), "2048KBytes");
  EXPECT_EQ(d.m_pPackOper->flashMapName, "flash.ini");
  EXPECT_EQ(Cell(RowOf("Bank0 APP Image"), 2), "0x00812000");
  EXPECT_EQ(ota->createdFor, 0x6093C);
  d.Destroy();
  EXPECT_FALSE(fake.IsTimerSet(&d, 1));
}

}  // namespace
}  // namespace tessaly::test
