/*
 * Tests the OTA header dialog against a fake host. Each test builds the dialog for a chip code
 * through Make, hands it image infos, and opens it with Run, whose session stands in for the user
 * while DoModal runs. The fixture moves the process into a temporary "work" folder and points the
 * executable folder at a temporary "exe" folder, so the settings file PackSetting.ini, the written
 * OTAHeader_ files and the key.switch marker all stay under the test's own folder. Tests cover the
 * chip factory, the list's rows and cell checks, the option controls and their stored settings,
 * and what Confirm writes or refuses.
 */
#include "app/otaheadrdlg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/exedir.h"
#include "ota/otaheaderfile.h"
#include "tests/support/fakehost.h"
#include "tests/support/tempdir.h"

namespace tessaly::test {
namespace {

using Dlg = COTAHeadrDlg;

// The dialog in a fresh working folder, with a folder of the test's own as
// the executable's (for dll/key.switch) and the settings in files.
class OtaHeadrDlgTest : public ::testing::Test {
 protected:
  // oldCwd_ is taken in the initializer list, before the body changes the current folder, so the
  // destructor can go back to where the test program started.
  OtaHeadrDlgTest() : oldCwd_(std::filesystem::current_path()) {
    std::filesystem::create_directories(dir.path() / "work");
    std::filesystem::create_directories(dir.path() / "exe" / "dll");
    // The folders must exist before the process moves into them; the relative PackSetting.ini and
    // the header files then land in "work".
    std::filesystem::current_path(dir.path() / "work");
    SetExecutableDirForTesting(dir.path() / "exe");
  }
  // The folder is left in the body, and members are destroyed only after the body, so the TempDir
  // removes a folder that is no longer the current one.
  ~OtaHeadrDlgTest() override {
    SetExecutableDirForTesting({});
    std::filesystem::current_path(oldCwd_);
  }

  // The tests treat only the file's presence as meaningful, so an empty file is enough; removing a
  // file that is not there returns false without throwing, so SetMarker(false) can run first.
  void SetMarker(bool present) {
    const auto marker = dir.path() / "exe" / "dll" / "key.switch";
    if (present) dir.WriteText("exe/dll/key.switch", "");
    else std::filesystem::remove(marker);
  }
  std::filesystem::path work() const { return dir.path() / "work"; }
  std::filesystem::path settingsFile() const { return work() / "PackSetting.ini"; }
  std::string SettingsText() const {
    std::error_code ec;
    if (!std::filesystem::exists(settingsFile(), ec)) return "<none>";
    const auto bytes = ReadAll(settingsFile());
    return std::string(bytes.begin(), bytes.end());
  }
  // Reads from the "OTAHeader" section; "<absent>" keeps a missing key apart from one stored
  // empty.
  std::string Stored(const std::string& key) const { return files.Read(settingsFile(), "OTAHeader", key, "<absent>"); }

  // Runs the dialog once; `session` acts as the user while it is open.
  int32_t Run(Dlg& d, std::function<void(Dlg&)> session = {}) {
    // The session is queued on the fake host and runs when DoModal opens the window; a session
    // that ends nothing lets the window close, which returns IDCANCEL.
    fake.modalSessions.push_back([session, &d](ModalDialog&) {
      if (session) session(d);
    });
    return d.DoModal();
  }
  // A Tirn2 dialog for a bank with one editable image info for "Bank<b> APP Image".
  Dlg& Make(int32_t chip = 0x6093C) {
    // Replaces any earlier dialog, so a Dlg& from an earlier Make must not be used after this
    // call.
    dlg = std::make_unique<Dlg>(host, files);
    dlg->CreateOTAGenOper(chip);
    return *dlg;
  }

  // Image infos for every bank-0 row of a Tirn2 dialog that Confirm accepts:
  // the boot loader fixed at 0x0080D000 + 0x1000, the ROM patch at
  // 0x00803000 and the APP at 0x0080E000 with their default sizes, the data
  // files with size 0. `skipFirst` leaves the boot loader without one.
  static void AddBank0Infos(Dlg& d, bool skipFirst = false) {
    // Fields: name, address, 0 for editable cells, and size, with 0xFFFFFFFF for the default. Only
    // the boot loader gets a fixed size of 0x1000.
    if (!skipFirst) d.AddImageInfo({"Bank0 Secure Boot Loader Image", 0x0080D000, 0, 0x1000});
    d.AddImageInfo({"Bank0 ROM Patch Image", 0x00803000, 0, 0xFFFFFFFF});
    d.AddImageInfo({"Bank0 APP Image", 0x0080E000, 0, 0xFFFFFFFF});
    // i = 1..6 gives 0x00826000 up to 0x0082B000 for Data6; with the three images above, that
    // makes nine infos.
    for (uint32_t i = 1; i <= 6; ++i)
      d.AddImageInfo({"Bank0 APP Data" + std::to_string(i) + " File", 0x00825000 + 0x1000 * i, 0, 0xFFFFFFFF});
  }

  // Returns the first row whose column-0 text matches, or -1 when no row does.
  static int32_t RowOf(const Dlg& d, const std::string& name) {
    for (int32_t r = 0; r < d.m_listCtrl.GetItemCount(); ++r)
      if (d.m_listCtrl.GetItemText(r, 0) == name) return r;
    return -1;
  }
  static std::vector<std::string> Names(const Dlg& d) {
    std::vector<std::string> out;
    for (int32_t r = 0; r < d.m_listCtrl.GetItemCount(); ++r) out.push_back(d.m_listCtrl.GetItemText(r, 0));
    return out;
  }
  // The user edits a cell in place and leaves it.
  static void Type(Dlg& d, int32_t row, int32_t column, const std::string& text) {
    // An ASSERT in a void helper returns only from the helper; the caller's session goes on after
    // a failure.
    ASSERT_EQ(d.m_listCtrl.OnDoubleClick(row, column), DoubleClickResult::EditorOpened);
    d.m_listCtrl.EditorTyped(text);
    d.m_listCtrl.CommitEdit();
  }
  static std::string Cell(const Dlg& d, int32_t row, int32_t column) { return d.m_listCtrl.GetItemText(row, column); }
  static uint32_t Colour(const Dlg& d, int32_t row, int32_t column) { return d.m_listCtrl.GetCellColor(row, column, 1); }
  static bool Visible(const Dlg& d, int32_t id) { return d.FindControl(id)->visible; }
  // rfind(prefix, 0) == 0 is a starts-with test on the file name.
  std::vector<std::filesystem::path> HeaderFiles() const {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(work()))
      if (entry.path().filename().string().rfind("OTAHeader_", 0) == 0) out.push_back(entry.path());
    return out;
  }

  // Declaration order matters: fake exists before host is taken from it, and dlg, declared last,
  // is destroyed first, before the host and store it was built with.
  TempDir dir;
  FakeHost fake;
  Host host = fake.host();
  FileSettingsStore files;
  std::unique_ptr<Dlg> dlg;

 private:
  std::filesystem::path oldCwd_;
};

// Six chip codes get a generator with their IC type; the rest, including 0x609311 just past
// 0x609310, get none and a chip code of -1.
TEST_F(OtaHeadrDlgTest, TheFactoryGivesEachChipItsGeneratorAndICType) {
  const struct {
    int32_t chip;
    int icType;  // -1: no generator
  } cases[] = {{0x6093C, 5},  {0x6093D, 9},   {0x6093E, 12},  {0x6093F, 16}, {0x6013F, 14}, {0x609310, 15},
               {0x6093A, -1}, {0x60120, -1},  {0x60121, -1},  {0x60130, -1}, {0x609311, -1}, {0, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chip);
    Dlg& d = Make(c.chip);
    if (c.icType < 0) {
      EXPECT_EQ(d.generator(), nullptr);
      EXPECT_EQ(d.chipCode(), -1);
    } else {
      ASSERT_NE(d.generator(), nullptr);
      EXPECT_EQ(d.generator()->ICType(), c.icType);
      EXPECT_EQ(d.chipCode(), c.chip);
    }
  }
}

TEST_F(OtaHeadrDlgTest, WithoutGeneratorNothingIsShownOrTouched) {
  Dlg& d = Make(0x60121);
  EXPECT_EQ(d.generator(), nullptr);
  EXPECT_EQ(d.chipCode(), -1);
  std::string name = "kept";
  int32_t offset = 77;
  // Without a generator the lookup returns -1 and leaves both outputs as they were.
  EXPECT_EQ(d.GetOTAImageNameAndOffset(0, 0, name, offset), -1);
  EXPECT_EQ(name, "kept");
  EXPECT_EQ(offset, 77);

  d.SetOTABank(1, 0);
  EXPECT_EQ(d.bank(), 1);
  d.AddImageInfo({"Bank1 APP Image", 0x00900000, 0, 0xFFFFFFFF});
  fake.modalSessions.push_back([](ModalDialog&) { ADD_FAILURE() << "no window without a generator"; });
  // The queued session is still there afterwards, which shows that no window was opened. The image
  // infos are dropped all the same.
  EXPECT_EQ(d.DoModal(), IDCANCEL);
  EXPECT_EQ(fake.modalSessions.size(), 1u);
  EXPECT_TRUE(d.imageInfos().empty());
  EXPECT_EQ(d.GetOTAHeaderFilePath(), "");
  d.SetImageHeaderSize(512);
  EXPECT_EQ(d.imageHeaderSize(), 512);
}

// For chip 0x6093C, index 2 in bank 1 names the APP image; index 9 is out of range and returns -2
// with the outputs cleared to "" and 0.
TEST_F(OtaHeadrDlgTest, ImageNamesAndEntryOffsets) {
  Dlg& d = Make(0x6093C);
  std::string name = "x";
  int32_t offset = 5;
  EXPECT_EQ(d.GetOTAImageNameAndOffset(2, 1, name, offset), 0);
  EXPECT_EQ(name, "Bank1 APP Image");
  EXPECT_EQ(offset, 936);
  EXPECT_EQ(d.GetOTAImageNameAndOffset(9, 0, name, offset), -2);
  EXPECT_EQ(name, "");
  EXPECT_EQ(offset, 0);
}

// All cases run in order in one open dialog, so each typed text meets the cell as the case before
// left it: emptying the APP size after "1800" keeps red, after "2000" keeps black.
TEST_F(OtaHeadrDlgTest, AddressAndSizeCells) {
  Dlg& d = Make();
  d.AddImageInfo({"Bank0 APP Image", 0x0080E000, 0, 0xFFFFFFFF});
  Run(d, [&](Dlg& o) {
    const int32_t app = RowOf(o, "Bank0 APP Image");
    const int32_t other = RowOf(o, "Bank0 APP Data1 File");  // no image info
    struct Case {
      int32_t row, column;
      std::string typed, text;
      uint32_t colour;
    };
    // In these cases an accepted value is shown padded to eight hex digits in black, while a
    // refused one keeps the typed digits behind "0x" in red; "0x" alone reads as zero.
    const Case cases[] = {
        {other, 1, "800000", "0x00800000", kOtaCellBlack},
        {other, 1, "0x1000", "0x00001000", kOtaCellBlack},
        {other, 1, "1001", "0x1001", kOtaCellRed},
        {other, 1, "123456789", "0x123456789", kOtaCellRed},
        {other, 1, "0x7FFFF000", "0x7FFFF000", kOtaCellBlack},
        {other, 1, "80000000", "0x80000000", kOtaCellRed},  // reads as 0x7FFFFFFF
        {other, 1, "0x", "0x00000000", kOtaCellBlack},
        {other, 1, "", "", kOtaCellBlack},                  // no image info: stays empty
        {app, 1, "1001", "0x1001", kOtaCellRed},
        {app, 1, "", "0x0080E000", kOtaCellBlack},          // the handed-over address returns
        {app, 2, "1800", "0x1800", kOtaCellRed},
        {app, 2, "", "", kOtaCellRed},                      // emptied: the colour stays
        {app, 2, "2000", "0x2000", kOtaCellBlack},
        {app, 2, "", "", kOtaCellBlack},
        {app, 2, "0x123456789", "0x123456789", kOtaCellRed},  // no length limit; saturates
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.typed + " in column " + std::to_string(c.column));
      Type(o, c.row, c.column, c.typed);
      EXPECT_EQ(Cell(o, c.row, c.column), c.text);
      EXPECT_EQ(Colour(o, c.row, c.column), c.colour);
    }
  });
}

// An address that fails the check when handed over is red at once; emptying the cell brings it
// back, still red, and Confirm shows one box and leaves the window open.
TEST_F(OtaHeadrDlgTest, ARestoredAddressKeepsTheColourOfItsCheck) {
  Dlg& d = Make();
  d.AddImageInfo({"Bank0 APP Image", 0x0080E004, 0, 0xFFFFFFFF});
  // These add a second "Bank0 APP Image" at 0x0080E000, but only the first info for a name fills
  // its row.
  AddBank0Infos(d);  // their APP image comes second and does not count
  Run(d, [&](Dlg& o) {
    const int32_t app = RowOf(o, "Bank0 APP Image");
    EXPECT_EQ(Cell(o, app, 1), "0x0080E004");
    EXPECT_EQ(Colour(o, app, 1), kOtaCellRed);
    // Emptying an address cell restores the handed-over value instead of leaving it blank.
    Type(o, app, 1, "");
    EXPECT_EQ(Cell(o, app, 1), "0x0080E004");
    EXPECT_EQ(Colour(o, app, 1), kOtaCellRed);  // still refused by Confirm
    o.UserClick(IDOK);
    EXPECT_FALSE(o.ModalEnded());
  });
  ASSERT_EQ(fake.messages.size(), 1u);
  EXPECT_EQ(fake.messages[0].text, "Bank0 APP Image: Address Setting is not correct!");
}

// Bank 1 always shows the same nine rows in the generator's order. An info with 1 in the third
// field fills both cells grey with no editor; a size of 0xFFFFFFFF shows the default 0x00015000.
// Infos for bank 0 or with other letter case fill nothing.
TEST_F(OtaHeadrDlgTest, RowsFollowTheGeneratorAndTheImageInfos) {
  Dlg& d = Make();
  d.SetOTABank(1, 1);
  d.AddImageInfo({"Bank1 ROM Patch Image", 0x00900000, 1, 0x8000});      // both fixed
  d.AddImageInfo({"Bank1 APP Image", 0x00910000, 0, 0xFFFFFFFF});        // editable, default size
  d.AddImageInfo({"Bank1 APP Image", 0x00990000, 1, 0x1000});            // a second one does not count
  d.AddImageInfo({"Bank0 APP Image", 0x0080E000, 1, 0x1000});            // not a row of bank 1
  d.AddImageInfo({"bank1 app data1 file", 0x00920000, 1, 0x1000});      // names match exactly
  Run(d, [&](Dlg& o) {
    EXPECT_EQ(Names(o), (std::vector<std::string>{
                            "Bank1 Secure Boot Loader Image", "Bank1 ROM Patch Image", "Bank1 APP Image",
                            "Bank1 APP Data1 File", "Bank1 APP Data2 File", "Bank1 APP Data3 File",
                            "Bank1 APP Data4 File", "Bank1 APP Data5 File", "Bank1 APP Data6 File"}));
    const int32_t rom = RowOf(o, "Bank1 ROM Patch Image");
    EXPECT_EQ(Cell(o, rom, 1), "0x00900000");
    EXPECT_EQ(Colour(o, rom, 1), kOtaCellGrey);
    EXPECT_EQ(o.m_listCtrl.FindCell(rom, 1)->kind, kCellNoEditor);
    EXPECT_EQ(Cell(o, rom, 2), "0x00008000");
    EXPECT_EQ(Colour(o, rom, 2), kOtaCellGrey);
    EXPECT_EQ(o.m_listCtrl.FindCell(rom, 2)->kind, kCellNoEditor);

    const int32_t app = RowOf(o, "Bank1 APP Image");
    EXPECT_EQ(Cell(o, app, 1), "0x00910000");
    EXPECT_EQ(Colour(o, app, 1), kOtaCellBlack);
    EXPECT_EQ(Cell(o, app, 2), "0x00015000");
    EXPECT_EQ(Colour(o, app, 2), kOtaCellBlack);
    for (const int32_t column : {1, 2}) {
      EXPECT_EQ(o.m_listCtrl.FindCell(app, column)->kind, kCellEdit);
      EXPECT_EQ(o.m_listCtrl.FindCell(app, column)->inputFilter, kFilterHex);
    }
    const int32_t data1 = RowOf(o, "Bank1 APP Data1 File");
    EXPECT_EQ(Cell(o, data1, 1), "");
    EXPECT_EQ(Cell(o, data1, 2), "");
    EXPECT_EQ(o.m_listCtrl.FindCell(data1, 1)->kind, kCellEdit);
    EXPECT_EQ(o.m_listCtrl.Columns().size(), 3u);
    EXPECT_EQ(o.m_listCtrl.Columns()[0].heading, "File Type");
    EXPECT_EQ(o.m_listCtrl.GetAutoAppendRow(), 0);
    o.UserClick(IDCANCEL);
  });
  // The next run shows only what is handed over for it.
  d.AddImageInfo({"Bank1 APP Image", 0x00950000, 0, 0xFFFFFFFF});
  // The first run used up its infos, so the ROM patch row is empty and editable again, and the APP
  // row shows only the newly handed address.
  Run(d, [&](Dlg& o) {
    EXPECT_EQ(Cell(o, RowOf(o, "Bank1 ROM Patch Image"), 1), "");
    EXPECT_EQ(Colour(o, RowOf(o, "Bank1 ROM Patch Image"), 1), kOtaCellBlack);
    EXPECT_EQ(o.m_listCtrl.FindCell(RowOf(o, "Bank1 ROM Patch Image"), 1)->kind, kCellEdit);
    EXPECT_EQ(Cell(o, RowOf(o, "Bank1 APP Image"), 1), "0x00950000");
  });
}

// For chip 0x609310 either bank lists 14 rows, all with that bank's prefix and starting with the
// secure patch; the five image kinds below are never rows.
TEST_F(OtaHeadrDlgTest, Tirn4LeavesOutTheImagesConfirmEntersItself) {
  for (const int32_t bank : {0, 1}) {
    Dlg& d = Make(0x609310);
    d.SetOTABank(bank, 1);
    Run(d, [&](Dlg& o) {
      const std::vector<std::string> names = Names(o);
      EXPECT_EQ(names.size(), 14u);
      const std::string prefix = bank == 0 ? "Bank0 " : "Bank1 ";
      for (const char* fixed : {"PMC Patch Image", "BT System Patch Image", "DSP Patch Image", "DSP APP Image",
                                "DSP Data"}) {
        EXPECT_EQ(std::count(names.begin(), names.end(), "Bank0 " + std::string(fixed)), 0);
        EXPECT_EQ(std::count(names.begin(), names.end(), "Bank1 " + std::string(fixed)), 0);
      }
      for (const std::string& name : names) EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
      EXPECT_EQ(names.front(), prefix + "Secure Patch Image");
    });
  }
}

// The marker chooses between the RSA key controls and the check radios. With it, the stored key
// path is shown and the hidden "no check" radio is selected. Without it, SHA256 is selected and
// the key edit stays empty despite the stored value.
TEST_F(OtaHeadrDlgTest, ControlsWithAndWithoutTheKeyMarker) {
  files.Write(settingsFile(), "OTAHeader", "IDC_EDIT_RSA_KEY", "/keys/private.pem");
  files.Write(settingsFile(), "OTAHeader", "IDC_CHECK_OTA_AUTO_ENTER_DFU", "1");
  for (const bool marker : {false, true}) {
    SCOPED_TRACE(marker ? "marker" : "no marker");
    SetMarker(marker);
    Dlg& d = Make();
    Run(d, [&](Dlg& o) {
      EXPECT_EQ(o.Caption(), "Gen OTA Header");
      for (const int32_t id : {Dlg::IDC_STATIC_RSA_KEY, Dlg::IDC_EDIT_RSA_KEY, Dlg::IDC_BUTTON_RSA_KEY_BROWSE})
        EXPECT_EQ(Visible(o, id), marker) << id;
      // Only the marker decides whether the stored key is shown; the file holds it in both runs.
      EXPECT_EQ(o.GetWindowText(Dlg::IDC_EDIT_RSA_KEY), marker ? "/keys/private.pem" : "");
      for (const int32_t id : {Dlg::IDC_STATIC_CHECK, Dlg::IDC_RADIO_OTA_CRC, Dlg::IDC_RADIO_OTA_SHA256})
        EXPECT_EQ(Visible(o, id), !marker) << id;
      EXPECT_FALSE(Visible(o, Dlg::IDC_RADIO_OTA_NO_CHECK));
      EXPECT_EQ(o.GetCheck(Dlg::IDC_RADIO_OTA_CRC), BST_UNCHECKED);
      // The stored "auto enter DFU" value of 1 is not restored: the box below still starts
      // unchecked.
      EXPECT_EQ(o.GetCheck(Dlg::IDC_RADIO_OTA_SHA256), marker ? BST_UNCHECKED : BST_CHECKED);
      EXPECT_EQ(o.GetCheck(Dlg::IDC_RADIO_OTA_NO_CHECK), marker ? BST_CHECKED : BST_UNCHECKED);
      // "auto enter DFU" starts unchecked and hidden; the header size list too.
      EXPECT_FALSE(Visible(o, Dlg::IDC_CHECK_OTA_AUTO_ENTER_DFU));
      EXPECT_EQ(o.GetCheck(Dlg::IDC_CHECK_OTA_AUTO_ENTER_DFU), BST_UNCHECKED);
      EXPECT_FALSE(Visible(o, Dlg::IDC_STATIC_HEADER_SIZE));
      EXPECT_FALSE(Visible(o, Dlg::IDC_COMBO_OTA_SIZE));
      EXPECT_EQ(o.GetCurSel(Dlg::IDC_COMBO_OTA_SIZE), 0);
      EXPECT_EQ(o.FindControl(Dlg::IDC_COMBO_OTA_SIZE)->items,
                (std::vector<std::string>{"1024", "2048", "3072", "4096", "8192"}));
      EXPECT_TRUE(Visible(o, Dlg::IDC_CHECK_OTA_SINGLE_BANK_OTA));
    });
  }
}

// Each version part keeps its low 8 bits: 258 is 0x102, giving 2, and -1 gives 255. With a file
// present, missing parts read 0; with no file the version is 1.0.0.1. PACK_RESET=1 hides the
// stored key, single-bank flag and version, showing 0.0.0.1.
TEST_F(OtaHeadrDlgTest, RestoredSettings) {
  SetMarker(true);
  const struct {
    const char* label;
    const char* settings;  // null: no settings file
    const char* version;
    int32_t singleBank;
    const char* key;
  } cases[] = {
      {"no file", nullptr, "1.0.0.1", BST_UNCHECKED, ""},
      {"stored",
       "[OTAHeader]\r\nIDC_EDIT_RSA_KEY=/k.pem\r\nOTA_BIN_VER1=3\r\nOTA_BIN_VER2=4\r\nOTA_BIN_VER3=5\r\n"
       "OTA_BIN_VER4=6\r\nIDC_CHECK_OTA_SINGLE_BANK_OTA=1\r\n",
       "3.4.5.6", BST_CHECKED, "/k.pem"},
      {"low 8 bits", "[OTAHeader]\r\nOTA_BIN_VER1=258\r\nOTA_BIN_VER4=-1\r\n", "2.0.0.255", BST_UNCHECKED, ""},
      {"reset", "[PackFile]\r\nPACK_RESET=1\r\n[OTAHeader]\r\nIDC_EDIT_RSA_KEY=/k.pem\r\nOTA_BIN_VER1=3\r\n"
                "IDC_CHECK_OTA_SINGLE_BANK_OTA=1\r\n",
       "0.0.0.1", BST_UNCHECKED, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Removed before each case, so the "no file" case really has none, whatever an earlier case
    // wrote.
    std::filesystem::remove(settingsFile());
    if (c.settings) dir.WriteText("work/PackSetting.ini", c.settings);
    Dlg& d = Make();
    Run(d, [&](Dlg& o) {
      EXPECT_EQ(o.GetWindowText(Dlg::IDC_IPADDRESS_OTA_VERSION), c.version);
      EXPECT_EQ(o.GetCheck(Dlg::IDC_CHECK_OTA_SINGLE_BANK_OTA), c.singleBank);
      EXPECT_EQ(o.GetWindowText(Dlg::IDC_EDIT_RSA_KEY), c.key);
    });
  }
}

// Each toggle of "Single Bank OTA" sets the hidden "auto enter DFU" to the same state.
TEST_F(OtaHeadrDlgTest, SmallHandlers) {
  Dlg& d = Make();
  Run(d, [&](Dlg& o) {
    // "Single Bank OTA" drives the hidden "auto enter DFU".
    ASSERT_TRUE(o.UserClick(Dlg::IDC_CHECK_OTA_SINGLE_BANK_OTA));
    EXPECT_EQ(o.GetCheck(Dlg::IDC_CHECK_OTA_AUTO_ENTER_DFU), BST_CHECKED);
    ASSERT_TRUE(o.UserClick(Dlg::IDC_CHECK_OTA_SINGLE_BANK_OTA));
    EXPECT_EQ(o.GetCheck(Dlg::IDC_CHECK_OTA_AUTO_ENTER_DFU), BST_UNCHECKED);
    // "auto enter DFU" turned off turns "Single Bank OTA" off; on leaves it.
    o.UserClick(Dlg::IDC_CHECK_OTA_SINGLE_BANK_OTA);
    // SetCheck and then BN_CLICKED act like a click that has already toggled the box; the handler
    // reads the new state, turning "Single Bank OTA" off only when the box is unchecked.
    o.SetCheck(Dlg::IDC_CHECK_OTA_AUTO_ENTER_DFU, BST_CHECKED);
    o.SendCommand(Dlg::IDC_CHECK_OTA_AUTO_ENTER_DFU, BN_CLICKED);
    EXPECT_EQ(o.GetCheck(Dlg::IDC_CHECK_OTA_SINGLE_BANK_OTA), BST_CHECKED);
    o.SetCheck(Dlg::IDC_CHECK_OTA_AUTO_ENTER_DFU, BST_UNCHECKED);
    o.SendCommand(Dlg::IDC_CHECK_OTA_AUTO_ENTER_DFU, BN_CLICKED);
    EXPECT_EQ(o.GetCheck(Dlg::IDC_CHECK_OTA_SINGLE_BANK_OTA), BST_UNCHECKED);

    // Leaving the version fields writes them back: empty is 0, more than 255 is 255.
    o.UserEdit(Dlg::IDC_IPADDRESS_OTA_VERSION, "1..300.7");
    o.SendCommand(Dlg::IDC_IPADDRESS_OTA_VERSION, EN_KILLFOCUS);
    EXPECT_EQ(o.GetWindowText(Dlg::IDC_IPADDRESS_OTA_VERSION), "1.0.255.7");
  });

  // Browse, with the key controls shown: a choice fills the edit, a
  // cancelled chooser leaves it empty.
  SetMarker(true);
  // Each browse uses one queued choice in order; the empty one acts as a cancelled chooser and
  // clears the edit.
  fake.fileChoices = {{"/keys/a.pem"}, {}};
  Run(d, [&](Dlg& o) {
    ASSERT_TRUE(o.UserClick(Dlg::IDC_BUTTON_RSA_KEY_BROWSE));
    EXPECT_EQ(o.GetWindowText(Dlg::IDC_EDIT_RSA_KEY), "/keys/a.pem");
    ASSERT_TRUE(o.UserClick(Dlg::IDC_BUTTON_RSA_KEY_BROWSE));
    EXPECT_EQ(o.GetWindowText(Dlg::IDC_EDIT_RSA_KEY), "");
  });
  ASSERT_EQ(fake.fileChoosers.size(), 2u);
  EXPECT_EQ(fake.fileChoosers[0].filter, "Key Files (*.pem)|*.pem|All Files (*.*)|*.*||");
  EXPECT_FALSE(fake.fileChoosers[0].save);
}

// A field takes an empty text or up to three digits worth at most 255, with leading zeros allowed;
// four digits, larger values, letters, signs and spaces are refused.
TEST_F(OtaHeadrDlgTest, VersionFieldsTakeWhatTheUserTypesOneByOne) {
  const struct {
    const char* text;
    bool taken;
  } fieldTexts[] = {{"", true},     {"0", true},     {"255", true},  {"007", true}, {"256", false},
                    {"999", false}, {"1000", false}, {"12a", false}, {"-1", false}, {" 1", false}};
  for (const auto& c : fieldTexts) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Dlg::IsVersionFieldText(c.text), c.taken);
  }

  Dlg& d = Make();
  Run(d, [&](Dlg& o) {
    using Fields = std::array<std::string, 4>;
    EXPECT_EQ(o.VersionFieldTexts(), (Fields{"1", "0", "0", "1"}));
    // An emptied field stays empty while the user types; refused texts and
    // fields change nothing.
    ASSERT_TRUE(o.UserEditVersionField(1, ""));
    ASSERT_TRUE(o.UserEditVersionField(3, "42"));
    EXPECT_FALSE(o.UserEditVersionField(0, "256"));
    // Only field indices 0 to 3 exist; others are refused and change nothing.
    EXPECT_FALSE(o.UserEditVersionField(4, "1"));
    EXPECT_FALSE(o.UserEditVersionField(-1, "1"));
    EXPECT_EQ(o.GetWindowText(Dlg::IDC_IPADDRESS_OTA_VERSION), "1..0.42");
    EXPECT_EQ(o.VersionFieldTexts(), (Fields{"1", "", "0", "42"}));
    // Leaving the fields shows the empty one as 0.
    o.SendCommand(Dlg::IDC_IPADDRESS_OTA_VERSION, EN_KILLFOCUS);
    EXPECT_EQ(o.VersionFieldTexts(), (Fields{"1", "0", "0", "42"}));
    // A hidden control takes no typing.
    o.ShowWindow(Dlg::IDC_IPADDRESS_OTA_VERSION, false);
    EXPECT_FALSE(o.UserEditVersionField(2, "9"));
  });
}

// One dialog serves all three runs; the nine infos added before each run are gone after it,
// whether it ends by Confirm, Cancel or closing.
TEST_F(OtaHeadrDlgTest, ImageInfosLastOneRunHoweverItEnds) {
  Dlg& d = Make();
  const struct {
    const char* label;
    std::function<void(Dlg&)> session;
    int32_t result;
  } cases[] = {
      {"Confirm", [](Dlg& o) { o.UserClick(IDOK); }, IDOK},
      {"Cancel", [](Dlg& o) { o.UserClick(IDCANCEL); }, IDCANCEL},
      {"window closed", [](Dlg&) {}, IDCANCEL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    AddBank0Infos(d);
    EXPECT_EQ(d.imageInfos().size(), 9u);
    EXPECT_EQ(Run(d, c.session), c.result);
    EXPECT_TRUE(d.imageInfos().empty());
  }
}

// A good Confirm writes one 1536-byte header named after its own MD5 and the bank, equal to
// headerBuffer, and saves each row under its index: 0 is the boot loader, 2 the APP, 8 the sixth
// data file, and there is no 9. The ROM patch's default size is stored as 0x0000A000.
TEST_F(OtaHeadrDlgTest, ConfirmWritesTheHeaderAndSavesTheSettings) {
  Dlg& d = Make();
  d.SetOTABank(0, 1);
  AddBank0Infos(d);
  EXPECT_EQ(Run(d, [](Dlg& o) {
              o.UserEdit(Dlg::IDC_IPADDRESS_OTA_VERSION, "2.3.4.5");
              o.UserClick(Dlg::IDC_CHECK_OTA_SINGLE_BANK_OTA);
              o.UserClick(IDOK);
            }),
            IDOK);
  EXPECT_TRUE(fake.messages.empty());
  const auto headers = HeaderFiles();
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(d.GetOTAHeaderFilePath(), headers[0].string());
  const std::vector<uint8_t> bytes = ReadAll(headers[0]);
  EXPECT_EQ(bytes.size(), 1536u);
  // md5sum prints the hex digest before the file name, so the first 32 characters are the digest
  // alone.
  const std::string md5 = RunCommand("md5sum " + ShellQuote(headers[0].string())).substr(0, 32);
  EXPECT_EQ(headers[0].filename().string(), "OTAHeader_Bank0-" + md5 + ".bin");
  EXPECT_EQ(std::vector<uint8_t>(d.headerBuffer().begin(), d.headerBuffer().end()), bytes);

  // The settings: every row's cells, the version, the options.
  EXPECT_EQ(Stored("IDC_EDIT_RSA_KEY"), "");
  EXPECT_EQ(Stored("OTA_BIN_Addr1"), "0x00803000");
  EXPECT_EQ(Stored("OTA_BIN_SIZE1"), "0x0000A000");
  EXPECT_EQ(Stored("OTA_BIN_Addr2"), "0x0080E000");
  EXPECT_EQ(Stored("OTA_BIN_SIZE2"), "0x00015000");
  EXPECT_EQ(Stored("OTA_BIN_Addr0"), "0x0080D000");
  EXPECT_EQ(Stored("OTA_BIN_SIZE0"), "0x00001000");
  EXPECT_EQ(Stored("OTA_BIN_Addr8"), "0x0082B000");
  EXPECT_EQ(Stored("OTA_BIN_SIZE8"), "0x00000000");
  EXPECT_EQ(Stored("OTA_BIN_Addr9"), "<absent>");
  EXPECT_EQ(Stored("OTA_BIN_VER1"), "2");
  EXPECT_EQ(Stored("OTA_BIN_VER4"), "5");
  EXPECT_EQ(Stored("IDC_COMBO_OTA_SIZE"), "0");
  EXPECT_EQ(Stored("IDC_CHECK_OTA_SINGLE_BANK_OTA"), "1");
  // Stored as 1 because the single-bank click checked it, yet the next run starts with it
  // unchecked, as in the marker test.
  EXPECT_EQ(Stored("IDC_CHECK_OTA_AUTO_ENTER_DFU"), "1");
  const std::string text = SettingsText();
  EXPECT_LT(text.find("IDC_EDIT_RSA_KEY"), text.find("OTA_BIN_Addr0"));
  EXPECT_LT(text.find("OTA_BIN_SIZE8"), text.find("OTA_BIN_VER1"));

  // ... and come back in the next run.
  Run(d, [](Dlg& o) {
    EXPECT_EQ(o.GetWindowText(Dlg::IDC_IPADDRESS_OTA_VERSION), "2.3.4.5");
    EXPECT_EQ(o.GetCheck(Dlg::IDC_CHECK_OTA_SINGLE_BANK_OTA), BST_CHECKED);
    EXPECT_EQ(o.GetCheck(Dlg::IDC_CHECK_OTA_AUTO_ENTER_DFU), BST_UNCHECKED);
    o.UserClick(IDCANCEL);
  });
  // A cancelled run keeps the path of the last header.
  EXPECT_EQ(d.GetOTAHeaderFilePath(), headers[0].string());
}

// Each case starts from the same settings text and a new dialog. A refused Confirm shows one OK
// box, leaves the window open for Cancel, and changes neither the settings file nor the folder.
// "overlap" moves the APP to 0x00805000, inside the ROM patch's 0x00803000 + 0xA000.
TEST_F(OtaHeadrDlgTest, ConfirmFailuresKeepTheDialogOpenAndTheSettings) {
  const std::string before = "[OTAHeader]\r\nOTA_BIN_VER1=7\r\n";
  const struct {
    const char* label;
    bool marker;
    std::function<void(Dlg&)> prepare;
    std::string message;
  } cases[] = {
      {"no key", true, [](Dlg&) {}, "Please load Rsa Key first!"},
      {"missing key file", true,
       [](Dlg& o) { o.SetWindowText(Dlg::IDC_EDIT_RSA_KEY, "/nowhere/key.pem"); },
       "Generate OTA Header file failed."},
      {"size empty", false, [](Dlg&) {},
       "Bank0 Secure Boot Loader Image: Size is empty!"},
      {"red address", false, [](Dlg& o) { Type(o, RowOf(o, "Bank0 APP Image"), 1, "1001"); },
       "Bank0 APP Image: Address Setting is not correct!"},
      {"red size", false, [](Dlg& o) { Type(o, RowOf(o, "Bank0 APP Image"), 2, "1001"); },
       "Bank0 APP Image: Size Setting is not correct!"},
      {"overlap", false, [](Dlg& o) { Type(o, RowOf(o, "Bank0 APP Image"), 1, "0x00805000"); },
       "Flash Layout Overlapped !"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SetMarker(c.marker);
    dir.WriteText("work/PackSetting.ini", before);
    fake.messages.clear();
    Dlg& d = Make();
    // Only the "size empty" case leaves out the boot loader info, so its size cell is empty.
    AddBank0Infos(d, std::string(c.label) == "size empty");
    const int32_t result = Run(d, [&](Dlg& o) {
      c.prepare(o);
      o.UserClick(IDOK);
      EXPECT_FALSE(o.ModalEnded());
      o.UserClick(IDCANCEL);
    });
    EXPECT_EQ(result, IDCANCEL);
    ASSERT_EQ(fake.messages.size(), 1u);
    // Only the message's start is compared; what follows it is not checked.
    EXPECT_EQ(fake.messages[0].text.substr(0, c.message.size()), c.message);
    EXPECT_EQ(fake.messages[0].caption, "QVXMPTessaly");
    EXPECT_EQ(fake.messages[0].buttons, MsgButtons::Ok);
    EXPECT_EQ(SettingsText(), before);
    EXPECT_TRUE(HeaderFiles().empty());
  }
}

// Enter sends IDOK while the editor is open; the typed size is committed first and then refused as
// 0x1800, so one box appears and the window stays.
TEST_F(OtaHeadrDlgTest, EnterWithAnOpenCellEditorConfirmsTheTypedText) {
  Dlg& d = Make();
  AddBank0Infos(d);
  Run(d, [](Dlg& o) {
    const int32_t app = RowOf(o, "Bank0 APP Image");
    ASSERT_EQ(o.m_listCtrl.OnDoubleClick(app, 2), DoubleClickResult::EditorOpened);
    o.m_listCtrl.EditorTyped("1800");
    o.SendCommand(IDOK, BN_CLICKED);  // Enter: no focus change first
    EXPECT_FALSE(o.m_listCtrl.IsEditing());
    EXPECT_EQ(Cell(o, app, 2), "0x1800");
    EXPECT_FALSE(o.ModalEnded());
  });
  ASSERT_EQ(fake.messages.size(), 1u);
  EXPECT_EQ(fake.messages[0].text, "Bank0 APP Image: Size Setting is not correct!");

  // A press on the background commits an open editor too.
  Run(d, [](Dlg& o) {
    // Row 1 has no info in this run, as the first run used them up; "800000" is accepted and
    // padded as in the cell test.
    ASSERT_EQ(o.m_listCtrl.OnDoubleClick(1, 1), DoubleClickResult::EditorOpened);
    o.m_listCtrl.EditorTyped("800000");
    o.OnLButtonDown();
    EXPECT_FALSE(o.m_listCtrl.IsEditing());
    EXPECT_EQ(Cell(o, 1, 1), "0x00800000");
  });
}

// The first Confirm names the file after its content; with the same infos and version the second
// would use the same name, and a folder of that name blocks the write.
TEST_F(OtaHeadrDlgTest, AFileThatCannotBeWrittenKeepsItsNameAndTheDialogOpen) {
  Dlg& d = Make();
  AddBank0Infos(d);
  ASSERT_EQ(Run(d, [](Dlg& o) { o.UserClick(IDOK); }), IDOK);
  const std::string path = d.GetOTAHeaderFilePath();
  // The same content gives the same name; a folder of that name stands in
  // the way of the second write.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  // The settings text is taken after this write, so the comparison below checks only that the
  // failing Confirm saves nothing.
  files.Write(settingsFile(), "OTAHeader", "OTA_BIN_VER1", "1");
  const std::string settings = SettingsText();
  AddBank0Infos(d);
  EXPECT_EQ(Run(d, [&](Dlg& o) {
              o.UserClick(IDOK);
              EXPECT_FALSE(o.ModalEnded());
            }),
            IDCANCEL);
  ASSERT_EQ(fake.messages.size(), 1u);
  EXPECT_EQ(fake.messages[0].text.rfind("Generate OTA Header file failed.", 0), 0u);
  EXPECT_EQ(d.GetOTAHeaderFilePath(), path);
  EXPECT_EQ(SettingsText(), settings);
}

}  // namespace
}  // namespace tessaly::test
