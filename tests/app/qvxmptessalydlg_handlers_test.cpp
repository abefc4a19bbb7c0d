// The main dialog's option and small-button handlers.
#include <gtest/gtest.h>

#include <cstdio>

#include "app/aboutdlg.h"
#include "app/qvxmptessaly.h"
#include "platform/trace.h"
#include "tests/app/maindlg_fixture.h"

namespace tessaly::test {
namespace {

// Each test starts on a two-row test operator, so row names, slots and default addresses are known
// without a chip table.
class HandlersTest : public MainDialogTest {
 protected:
  // A dialog over a small test layout, started; `chip` decides the controls.
  CQVXMPTessalyDlg& Start(int32_t chip = 0x6093C) {
    CQVXMPTessalyDlg& d = Make(chip, [](int32_t) -> std::unique_ptr<CBasePackOper> {
      return std::make_unique<TestPackOper>(std::initializer_list<TestPackOper::Row>{
          {.name = "Bank0 ROM Patch Image", .slot = 1, .defaultAddress = "0x00801000"},
          {.name = "Bank0 APP Image", .slot = 2, .defaultAddress = "0x00810000"}});
    });
    EXPECT_TRUE(d.InitDialog());
    return d;
  }
  // Both helpers read the fake control state rather than a real window.
  bool Checked(int32_t id) const { return dlg->GetCheck(id) == BST_CHECKED; }
  std::string Text(int32_t id) const { return dlg->GetWindowText(id); }
};

// Show Detail toggles the map and the button caption. The map is 464 wide, its left edge at the
// placement's right value. Its height is MapHeight plus 80, centred on detailCentreY. With centre
// 300 and a map 400 high, half is 240, so the map spans y 60 to 540.
TEST_F(HandlersTest, ShowDetailPlacesTheFlashMapBesideTheDialog) {
  CQVXMPTessalyDlg& d = Start();
  CShowFlashDlg& map = *d.m_pShowFlashDlg;
  // Without a view (a job) the placement is 0 and 0.
  EXPECT_EQ(d.QueryPlacement().right, 0);
  EXPECT_EQ(d.QueryPlacement().detailCentreY, 0);
  // The placement comes from a callable, so the test can supply window geometry without a real
  // window.
  d.SetPlacementQuery([] { return CQVXMPTessalyDlg::WindowPlacement{1000, 300}; });

  ASSERT_TRUE(d.UserClick(IDC_BUTTON_SHOW_DETAIL));
  EXPECT_TRUE(map.IsWindowVisible());
  const int32_t half = (map.MapHeight() + 80) / 2;
  EXPECT_EQ(map.WindowRect(), (FlashRect{1000, 300 - half, 1000 + 464, 300 + half}));
  EXPECT_EQ(Text(IDC_BUTTON_SHOW_DETAIL), "Hide");
  ASSERT_TRUE(d.UserClick(IDC_BUTTON_SHOW_DETAIL));
  EXPECT_FALSE(map.IsWindowVisible());
  EXPECT_EQ(Text(IDC_BUTTON_SHOW_DETAIL), "Show Detail");

  // A new flash size leaves a hidden map alone ...
  const uint32_t before = map.FlashSize();
  // Index 4 of the size combo is 4096KBytes and index 5 is 8192KBytes, as FlashSize confirms
  // below.
  ASSERT_EQ(d.FindControl(IDC_COMBO_FLASH_SIZE)->items.at(4), "4096KBytes");
  ASSERT_TRUE(d.UserSelect(IDC_COMBO_FLASH_SIZE, 4));
  // A hidden map keeps its old size; the new size is applied when the map is next shown.
  EXPECT_EQ(map.FlashSize(), before);
  EXPECT_FALSE(map.IsWindowVisible());
  // ... and redraws a shown one for the new size, shown again where it was.
  ASSERT_TRUE(d.UserClick(IDC_BUTTON_SHOW_DETAIL));
  EXPECT_EQ(map.FlashSize(), 4096u * 1024);
  ASSERT_TRUE(d.UserSelect(IDC_COMBO_FLASH_SIZE, 5));
  EXPECT_EQ(map.FlashSize(), 8192u * 1024);
  EXPECT_TRUE(map.IsWindowVisible());
  const int32_t half8 = (map.MapHeight() + 80) / 2;
  EXPECT_EQ(map.WindowRect(), (FlashRect{1000, 300 - half8, 1000 + 464, 300 + half8}));
  EXPECT_EQ(Text(IDC_BUTTON_SHOW_DETAIL), "Hide");
}

// The User Data button runs the user-data dialog modally with the flash base, first free address
// and flash end. With no layout these are 0x00800000, 0x00800000 and 0xFFFFFFFF. A 4096 KB layout
// at 0x00800000 ends at 0x00C00000, and a non-empty APP_DS_ADDR becomes the first free address.
// The box ends up checked only on OK, whatever it was before.
TEST_F(HandlersTest, UserDataButtonRunsTheDialogOverTheLayoutsRange) {
  struct Range {
    uint32_t base, start, end;
    bool operator==(const Range&) const = default;
  };
  std::vector<Range> seen;
  // session queues one modal run that records the three addresses the dialog was given.
  auto session = [&](int32_t result) {
    fake.modalSessions.push_back([&seen, result](ModalDialog& m) {
      auto& ud = dynamic_cast<CUserDataDlg&>(m);
      seen.push_back({ud.FlashBase(), ud.FirstFreeAddress(), ud.FlashEnd()});
      if (result == IDOK) ud.EndDialog(IDOK);  // a Cancel leaves the run without OK
    });
  };
  struct Case {
    const char* what;
    std::string layoutExtra;  // [HighLevel] lines; no layout when "-"
    bool checkedBefore;
    int32_t result;
    Range range;
  };
  const Case cases[] = {
      {"no layout, OK", "-", false, IDOK, {0x00800000, 0x00800000, 0xFFFFFFFF}},
      {"no layout, Cancel", "-", true, IDCANCEL, {0x00800000, 0x00800000, 0xFFFFFFFF}},
      {"APP_DS_ADDR", "APP_DS_ADDR=0x00900000\r\n", false, IDOK, {0x00800000, 0x00900000, 0x00C00000}},
      {"APP_DS_ADDR empty", "APP_DS_ADDR=\r\n", true, IDCANCEL, {0x00800000, 0x00800000, 0x00C00000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.layoutExtra != "-") {
      const std::string layout =
          dir.WriteText("layout.ini", "[Property]\r\nFLASH_SIZE=4096\r\nFLASH_ADDR=0x00800000\r\n"
                                      "IMG_HDR_SIZE=512\r\n[HighLevel]\r\n" + c.layoutExtra)
              .string();
      // Pointing the settings at the layout makes Start's InitDialog load it.
      WriteSettings("[PackFile]\r\nIDC_MFCBUTTONPACK_LOAD_LAYOUT=" + layout + "\r\n");
    }
    CQVXMPTessalyDlg& d = Start();
    d.SetCheck(IDC_CHECK_USER_DATA, c.checkedBefore ? BST_CHECKED : BST_UNCHECKED);
    seen.clear();
    session(c.result);
    ASSERT_TRUE(d.UserClick(IDC_BUTTON_USER_DATA));
    EXPECT_EQ(seen, std::vector<Range>{c.range});
    EXPECT_EQ(Checked(IDC_CHECK_USER_DATA), c.result == IDOK);
  }

  // Without the dialog object: a trace line, nothing else.
  std::string traces;
  SetTraceSinkForTesting([&](std::string_view line) { traces += line; });
  CQVXMPTessalyDlg& d = Start();
  // With the user-data object released, the button only traces: the box keeps its state and the
  // queued session stays unused.
  d.m_pUserDataDlg.reset();
  d.SetCheck(IDC_CHECK_USER_DATA, BST_CHECKED);
  session(IDOK);
  ASSERT_TRUE(d.UserClick(IDC_BUTTON_USER_DATA));
  SetTraceSinkForTesting({});
  EXPECT_NE(traces.find("m_pUserDataDlg == NULL\n"), std::string::npos);
  EXPECT_TRUE(Checked(IDC_CHECK_USER_DATA));
  EXPECT_EQ(fake.modalSessions.size(), 1u);  // no dialog ran
}

// The saved-name edit drops characters a Windows file name cannot hold, whether typed, pasted or
// set from code. It puts the caret where the last removal happened, counted in UTF-16 units, and
// -1 means the caret was left alone. The hex edit keeps only the text before the first non-hex
// character, so x12 becomes empty.
TEST_F(HandlersTest, FiltersOfTheNameAndHexEdits) {
  CQVXMPTessalyDlg& d = Start();
  ASSERT_TRUE(d.UserClick(IDC_CHECK_PACK_SAVE_NAME));  // enables the name edit

  // Typed one character at a time.
  d.SetWindowText(IDC_EDIT_PACKET_SAVED_NAME, "");
  // Each character is a separate edit, so the filter runs on every change.
  for (const char c : std::string("a<b>c"))
    ASSERT_TRUE(d.UserEdit(IDC_EDIT_PACKET_SAVED_NAME, Text(IDC_EDIT_PACKET_SAVED_NAME) + c));
  EXPECT_EQ(Text(IDC_EDIT_PACKET_SAVED_NAME), "abc");

  struct Case {
    const char* what;
    int32_t id;
    std::string input;
    bool fromCode;
    std::string text;
    int32_t caret;
  };
  const Case cases[] = {
      {"pasted", IDC_EDIT_PACKET_SAVED_NAME, "x\\y/z:*?\"<>|w", false, "xyzw", 3},
      {"set from code (a job's name)", IDC_EDIT_PACKET_SAVED_NAME, "sub/dir:pkt", true, "subdirpkt", 6},
      {"nothing to remove", IDC_EDIT_PACKET_SAVED_NAME, "name.bin", false, "name.bin", -1},
      {"caret counts UTF-16 units", IDC_EDIT_PACKET_SAVED_NAME, "\xC3\xA9\xF0\x9F\x98\x80|x", false,
       "\xC3\xA9\xF0\x9F\x98\x80x", 3},
      {"hex cut", IDC_EDIT_HEX, "12G4", false, "12", -1},
      {"hex all good", IDC_EDIT_HEX, "aBc09F", false, "aBc09F", -1},
      {"hex from code", IDC_EDIT_HEX, "x12", true, "", -1},
  };
  d.ShowWindow(IDC_EDIT_HEX, true);  // no code shows it; a test types into it
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.fromCode) {
      d.SetWindowText(c.id, c.input);
    } else {
      ASSERT_TRUE(d.UserEdit(c.id, c.input));
    }
    EXPECT_EQ(Text(c.id), c.text);
    EXPECT_EQ(d.GetCaret(c.id), c.caret);
  }

  // A long pasted run of forbidden characters goes without nesting a run
  // of the filter per character.
  ASSERT_TRUE(d.UserEdit(IDC_EDIT_PACKET_SAVED_NAME, std::string(5000, '/') + "ok"));
  // All 5000 slashes are removed in one pass, leaving the caret at 0 where they stood.
  EXPECT_EQ(Text(IDC_EDIT_PACKET_SAVED_NAME), "ok");
  EXPECT_EQ(d.GetCaret(IDC_EDIT_PACKET_SAVED_NAME), 0);
}

// In OTA mode, Compress and RAW exclude each other: checking one disables its partner, and
// unchecking it enables the partner again. MP allows both boxes. CFU unchecks and hides both.
// Leaving CFU shows them again, unchecked and enabled.
TEST_F(HandlersTest, PackModesAndTheRawCompressRules) {
  enum Action { kMp, kOta, kCfu, kRaw, kCompress };
  struct Case {
    const char* what;
    std::vector<Action> clicks;
    bool rawChecked, rawEnabled, rawVisible;
    bool compressChecked, compressEnabled, compressVisible;
  };
  const Case cases[] = {
      {"OTA, Compress", {kOta, kCompress}, false, false, true, true, true, true},
      {"OTA, Compress on and off", {kOta, kCompress, kCompress}, false, true, true, false, true, true},
      {"OTA, RAW", {kOta, kRaw}, true, true, true, false, false, true},
      {"MP with Compress and RAW", {kMp, kCompress, kRaw}, true, true, true, true, true, true},
      {"CFU after both", {kMp, kCompress, kRaw, kCfu}, false, true, false, false, true, false},
      {"CFU, then MP", {kCfu, kMp}, false, true, true, false, true, true},
      {"CFU, then OTA with RAW before", {kMp, kRaw, kCfu, kOta}, false, true, true, false, true, true},
      // Kept as the mode click does it: a box the OTA rule disabled stays
      // disabled until its partner is clicked.
      {"OTA, Compress, then MP", {kOta, kCompress, kMp}, false, false, true, true, true, true},
  };
  const int32_t ids[] = {IDC_RADIO_PACK_FOR_MP, IDC_RADIO_PACK_FOR_OTA, IDC_RADIO_PACK_FOR_CFU,
                         IDC_CHECK_PACK_RAW, IDC_CHECK_PACK_COMPRESS};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CQVXMPTessalyDlg& d = Start(0x6093E);  // a chip with ForCFU
    // ids is indexed by Action, so the array must follow the enum's order.
    for (const Action a : c.clicks) ASSERT_TRUE(d.UserClick(ids[a]));
    EXPECT_EQ(Checked(IDC_CHECK_PACK_RAW), c.rawChecked);
    EXPECT_EQ(Enabled(IDC_CHECK_PACK_RAW), c.rawEnabled);
    EXPECT_EQ(Visible(IDC_CHECK_PACK_RAW), c.rawVisible);
    EXPECT_EQ(Checked(IDC_CHECK_PACK_COMPRESS), c.compressChecked);
    EXPECT_EQ(Enabled(IDC_CHECK_PACK_COMPRESS), c.compressEnabled);
    EXPECT_EQ(Visible(IDC_CHECK_PACK_COMPRESS), c.compressVisible);
  }
}

// Turning File Name on proposes ImgPacketFile plus a _Patch_ part and an _App_ part, each from the
// version column 4 of its row and only when non-empty, then .bin. Turning it off empties and
// disables the edit.
TEST_F(HandlersTest, FileNameProposalAndSavePath) {
  struct Case {
    const char* what;
    std::string patchVersion, appVersion;
    bool on;
    std::string name;
  };
  const Case cases[] = {
      {"patch only", "1.2.3.4", "", true, "ImgPacketFile_Patch_1.2.3.4.bin"},
      {"patch and app", "1.2.3.4", "5.6", true, "ImgPacketFile_Patch_1.2.3.4_App_5.6.bin"},
      {"app only", "", "5.6", true, "ImgPacketFile_App_5.6.bin"},
      {"no versions", "", "", true, "ImgPacketFile.bin"},
      {"File Name off", "1.2.3.4", "5.6", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CQVXMPTessalyDlg& d = Start();
    d.m_listCtrl.SetItemText(RowOf("Bank0 ROM Patch Image"), 4, c.patchVersion);
    d.m_listCtrl.SetItemText(RowOf("Bank0 APP Image"), 4, c.appVersion);
    ASSERT_TRUE(d.UserClick(IDC_CHECK_PACK_SAVE_NAME));
    if (!c.on) {
      ASSERT_TRUE(d.UserClick(IDC_CHECK_PACK_SAVE_NAME));
    }
    EXPECT_EQ(Text(IDC_EDIT_PACKET_SAVED_NAME), c.name);
    EXPECT_EQ(Enabled(IDC_EDIT_PACKET_SAVED_NAME), c.on);
  }

  // A version text with a character a file name cannot hold loses it.
  CQVXMPTessalyDlg& d = Start();
  d.m_listCtrl.SetItemText(RowOf("Bank0 APP Image"), 4, "5/6");
  ASSERT_TRUE(d.UserClick(IDC_CHECK_PACK_SAVE_NAME));
  // The slash is dropped, leaving 56.
  EXPECT_EQ(Text(IDC_EDIT_PACKET_SAVED_NAME), "ImgPacketFile_App_56.bin");

  // Save Path: on enables the folder edit and its button; off empties and
  // disables them.
  ASSERT_TRUE(d.UserClick(IDC_CHECK_PACK_SAVE_PATH));
  EXPECT_TRUE(Enabled(IDC_EDIT_PACKET_SAVED_PATH));
  EXPECT_TRUE(Enabled(IDC_BUTTON_SAVE_PATH));
  d.SetWindowText(IDC_EDIT_PACKET_SAVED_PATH, "/out");
  ASSERT_TRUE(d.UserClick(IDC_CHECK_PACK_SAVE_PATH));
  EXPECT_EQ(Text(IDC_EDIT_PACKET_SAVED_PATH), "");
  EXPECT_FALSE(Enabled(IDC_EDIT_PACKET_SAVED_PATH));
  EXPECT_FALSE(Enabled(IDC_BUTTON_SAVE_PATH));
  ASSERT_TRUE(d.UserClick(IDC_CHECK_PACK_SAVE_PATH));
  EXPECT_TRUE(Enabled(IDC_EDIT_PACKET_SAVED_PATH));
  EXPECT_TRUE(Enabled(IDC_BUTTON_SAVE_PATH));
}

// Picking a bank from the split button's menu sets the caption first and then sends a Gen OTA
// click, so the click handler already sees the new caption. The hot-item notification is handled
// with no effect.
TEST_F(HandlersTest, BankMenuSetsTheCaptionThenClicksGenOta) {
  CQVXMPTessalyDlg& d = Start();
  std::vector<std::string> captionsSeen;
  // This handler records the caption that each Gen OTA click sees.
  d.OnCommand(IDC_SPLIT_GEN_OTA, BN_CLICKED, [&] { captionsSeen.push_back(Text(IDC_SPLIT_GEN_OTA)); });
  EXPECT_TRUE(d.SendCommand(ID_BANK_SELECT_BANK1, BN_CLICKED));
  EXPECT_EQ(Text(IDC_SPLIT_GEN_OTA), "Gen OTA Bank1");
  EXPECT_EQ(captionsSeen, std::vector<std::string>{"Gen OTA Bank1"});
  EXPECT_TRUE(d.SendCommand(ID_BANK_SELECT_BANK0, BN_CLICKED));
  EXPECT_EQ(captionsSeen, (std::vector<std::string>{"Gen OTA Bank1", "Gen OTA Bank0"}));
  // The hot-item notification is answered and changes nothing.
  EXPECT_TRUE(d.SendCommand(IDC_SPLIT_GEN_OTA, BCN_HOTITEMCHANGE));
  EXPECT_EQ(Text(IDC_SPLIT_GEN_OTA), "Gen OTA Bank0");
  EXPECT_EQ(captionsSeen.size(), 2u);
}

// OnSysCommand compares the command with its low four bits masked off, so only the first two calls
// open the about box. Three sessions are queued, so the one left over proves exactly two ran, and
// the main dialog stays open.
TEST_F(HandlersTest, AboutCommandRunsTheAboutBoxModally) {
  CQVXMPTessalyDlg& d = Start();
  std::vector<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    fake.modalSessions.push_back([&](ModalDialog& m) {
      auto* about = dynamic_cast<CAboutDlg*>(&m);
      ASSERT_NE(about, nullptr);
      seen.push_back(about->ProgramName() + " " + about->Version());
      about->UserClick(IDOK);
    });
  }
  d.OnSysCommand(IDM_ABOUTBOX);
  d.OnSysCommand(IDM_ABOUTBOX | 0x3);  // the low four bits are the system's
  d.OnSysCommand(0xF060);              // closing the window is not this entry's
  d.OnSysCommand(32);
  EXPECT_EQ(seen, (std::vector<std::string>{"MP_Tessaly 2.0.6.4", "MP_Tessaly 2.0.6.4"}));
  EXPECT_EQ(fake.modalSessions.size(), 1u);
  EXPECT_FALSE(d.ModalEnded());
}

// Reset Tool changes the button's look and ends the modal loop with IDCANCEL. The restart waits
// until CloseMainDialog, by which time the settings already hold PACK_IC_TYPE=-1 and PACK_RESET=1.
TEST_F(HandlersTest, ResetRestartsOnlyAfterTheSettingsAreSaved) {
  CQVXMPTessalyDlg& d = Start();
  const ControlState& reset = *d.FindControl(IDC_MFCBUTTON_RESET_TOOL);
  EXPECT_EQ(reset.faceColor, RGB(240, 240, 240));
  EXPECT_EQ(reset.hoverTextColor, RGB(255, 0, 0));
  EXPECT_FALSE(reset.sunken);

  std::string seenByRestart;
  // onRestart snapshots the settings file at the moment of the restart.
  fake.onRestart = [&] { seenByRestart = SettingsText(); };
  ASSERT_TRUE(d.UserClick(IDC_MFCBUTTON_RESET_TOOL));
  EXPECT_EQ(reset.faceColor, RGB(255, 170, 0));
  EXPECT_EQ(reset.hoverTextColor, RGB(0, 0, 0));
  EXPECT_TRUE(reset.sunken);
  EXPECT_TRUE(d.ModalEnded());
  EXPECT_EQ(d.ModalResult(), IDCANCEL);
  EXPECT_EQ(fake.restarts, 0);  // not before the window is destroyed

  EXPECT_TRUE(CQVXMPTessalyApp::CloseMainDialog(d));
  EXPECT_EQ(fake.restarts, 1);
  EXPECT_NE(seenByRestart.find("PACK_IC_TYPE=-1\r\n"), std::string::npos) << seenByRestart;
  EXPECT_NE(seenByRestart.find("PACK_RESET=1\r\n"), std::string::npos) << seenByRestart;
}

// Closing with no reset pending starts nothing. With m_bResetTool already 1, a click sets it to 0
// and restores the normal look. When the restart then fails, CloseMainDialog returns false and
// PACK_RESET=0 is saved.
TEST_F(HandlersTest, ClosingWithoutResetStartsNothingAndAFailedStartIsReported) {
  {
    CQVXMPTessalyDlg& d = Start();
    EXPECT_TRUE(CQVXMPTessalyApp::CloseMainDialog(d));
    EXPECT_EQ(fake.restarts, 0);
  }
  CQVXMPTessalyDlg& d = Start();
  // A second click flips the look back; the restart still follows.
  d.m_bResetTool = 1;
  ASSERT_TRUE(d.SendCommand(IDC_MFCBUTTON_RESET_TOOL, BN_CLICKED));
  EXPECT_EQ(d.m_bResetTool, 0);
  EXPECT_EQ(d.FindControl(IDC_MFCBUTTON_RESET_TOOL)->faceColor, RGB(240, 240, 240));
  EXPECT_FALSE(d.FindControl(IDC_MFCBUTTON_RESET_TOOL)->sunken);
  fake.restartSucceeds = false;
  EXPECT_FALSE(CQVXMPTessalyApp::CloseMainDialog(d));
  EXPECT_EQ(fake.restarts, 1);
  EXPECT_NE(SettingsText().find("PACK_RESET=0\r\n"), std::string::npos);
}

// An operator with two layout tables, as the Merge OTA Bank Mode chips have.
class TwoTableOper : public TestPackOper {
 public:
  TwoTableOper()
      : TestPackOper({{.name = "A Image", .slot = 1, .defaultAddress = "0x00801000", .addressKey = "A_ADDR",
                       .sizeKey = "A_SIZE"},
                      {.name = "B Image", .slot = 2, .defaultAddress = "0x00802000", .addressKey = "B_ADDR",
                       .sizeKey = "B_SIZE"}}) {
    // Only the fileTypeMap of a temporary operator is kept. It holds three rows, and the last has
    // no layout keys.
    other_ = TestPackOper({{.name = "C Image", .slot = 1, .defaultAddress = "0x00803000", .addressKey = "C_ADDR",
                            .sizeKey = "C_SIZE"},
                           {.name = "D Image", .slot = 2, .defaultAddress = "0x00804000", .addressKey = "D_ADDR",
                            .sizeKey = "D_SIZE"},
                           {.name = "E Image", .slot = 3, .defaultAddress = "0x00805000"}})
                 .fileTypeMap;
  }
  void SelectLayoutMap(bool merge) override {
    // Swapping only when the flag changes keeps repeated calls with the same flag from toggling
    // back.
    if (merge != merged_) std::swap(fileTypeMap, other_);
    merged_ = merge;
  }

 private:
  std::map<std::string, FileTypeInfo> other_;
  bool merged_ = false;
};

// Toggling the merge box rebuilds the list from the other table. Rows with layout keys take their
// address from the layout and show it grey. A row without keys keeps its default address in black.
// m_nTypeCount follows the row count, and m_rowFixInfo ends with two entries, matching the first
// table.
TEST_F(HandlersTest, MergeOtaBankModeRebuildsRowsWithTheirOwnLayoutFacts) {
  const std::string layout = dir.WriteText("layout.ini",
                                           "[Property]\r\nFLASH_SIZE=4096\r\nFLASH_ADDR=0x00800000\r\n"
                                           "IMG_HDR_SIZE=512\r\n[HighLevel]\r\n"
                                           "A_ADDR=0x00810000\r\nA_SIZE=0x1000\r\nB_ADDR=0x00820000\r\nB_SIZE=0x1000\r\n"
                                           "C_ADDR=0x00830000\r\nC_SIZE=0x1000\r\nD_ADDR=0x00840000\r\nD_SIZE=0x1000\r\n")
                                 .string();
  WriteSettings("[PackFile]\r\nIDC_MFCBUTTONPACK_LOAD_LAYOUT=" + layout + "\r\n");
  CQVXMPTessalyDlg& d =
      Make(0x6093C, [](int32_t) -> std::unique_ptr<CBasePackOper> { return std::make_unique<TwoTableOper>(); });
  ASSERT_TRUE(d.InitDialog());
  ASSERT_EQ(d.m_strLayoutPath, layout);

  struct Expected {
    std::vector<std::string> types;
    std::vector<std::string> addresses;
    std::vector<uint32_t> colors;
  };
  auto check = [&](const Expected& e) {
    EXPECT_EQ(Column(0), e.types);
    EXPECT_EQ(Column(2), e.addresses);
    for (size_t r = 0; r < e.colors.size(); ++r) EXPECT_EQ(TextColor(static_cast<int32_t>(r), 2), e.colors[r]) << r;
    EXPECT_EQ(d.m_nTypeCount, e.types.size());
  };
  const Expected first{{"A Image", "B Image"}, {"0x00810000", "0x00820000"}, {kCellGrey, kCellGrey}};
  const Expected merged{{"C Image", "D Image", "E Image"},
                        {"0x00830000", "0x00840000", "0x00805000"},
                        {kCellGrey, kCellGrey, kCellBlack}};
  check(first);
  d.SetCheck(IDC_CHECK_MERGE_OTA_BANK, BST_CHECKED);  // the box is never shown
  // SendCommand delivers the click without toggling the box, which is why the check state is set
  // by hand first.
  ASSERT_TRUE(d.SendCommand(IDC_CHECK_MERGE_OTA_BANK, BN_CLICKED));
  {
    SCOPED_TRACE("merged");
    check(merged);
  }
  d.SetCheck(IDC_CHECK_MERGE_OTA_BANK, BST_UNCHECKED);
  ASSERT_TRUE(d.SendCommand(IDC_CHECK_MERGE_OTA_BANK, BN_CLICKED));
  {
    SCOPED_TRACE("back");
    check(first);
  }
  EXPECT_EQ(d.m_rowFixInfo.size(), 2u);
}

}  // namespace
}  // namespace tessaly::test
