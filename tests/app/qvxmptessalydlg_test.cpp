/*
 * Tests for the main packing dialog. Each test builds a dialog with the fixture's `Make` or
 * `MakeWith`, sets its inputs, calls `InitDialog`, and checks what it shows: controls per chip
 * code, list rows from the pack operator's file types, and settings restored from the settings
 * file. Calling `Destroy` writes the settings back, so several tests compare the whole settings
 * text afterwards. Other tests cover what an unknown chip code does, the log and job output, key
 * and command dispatch with deferred actions, and two static helpers.
 */
#include <gtest/gtest.h>

#include "app/chipcontrols.h"
#include "app/jobhost.h"
#include "core/jsonjob.h"
#include "operators/stirn2packoper.h"
#include "operators/tirn1packoper.h"
#include "operators/tirn2packoper.h"
#include "platform/trace.h"
#include "tests/app/maindlg_fixture.h"

namespace tessaly::test {
namespace {

// --- per-chip setup --------------------------------------------------------

struct ChipCase {
  // Chip code handed to `Make`. `firstSize` and `lastSize` are the expected ends of the
  // seven-entry flash-size list.
  int32_t code;
  const char* firstSize;
  const char* lastSize;
  bool cfu;     // ForCFU shown
  bool genOta;  // Gen OTA shown (without hand-over)
};

// Every chip gets the same controls from the table; a Tirn2 operator stands
// in for the generations whose operators are built elsewhere.
TEST_F(MainDialogTest, EveryChipCodeSetsUpItsControls) {
  // Each code is checked with hand-over off and on, so this table drives twenty dialog starts.
  const ChipCase cases[] = {
      {0x6093C, "256KBytes", "16384KBytes", false, true},  {0x6093D, "512KBytes", "32768KBytes", false, true},
      {0x6093E, "512KBytes", "32768KBytes", true, true},   {0x6093F, "512KBytes", "32768KBytes", true, false},
      {0x60121, "512KBytes", "32768KBytes", true, false},  {0x6013F, "512KBytes", "32768KBytes", false, true},
      {0x609310, "512KBytes", "32768KBytes", true, true},  {0x609311, "512KBytes", "32768KBytes", true, false},
      {0x60120, "512KBytes", "32768KBytes", true, false},  {0x60130, "512KBytes", "32768KBytes", true, false},
  };
  for (const ChipCase& c : cases) {
    // Hand-over hides the Gen OTA split, the reset-tool button and the logo, and disables the
    // layout button. It also moves the settings file under `./Tools`.
    for (const bool handOver : {false, true}) {
      SCOPED_TRACE(testing::Message() << std::hex << c.code << (handOver ? " hand-over" : ""));
      CQVXMPTessalyDlg& d = Make(c.code, [](int32_t) { return std::make_unique<CTirn2PackOper>(); });
      d.m_bHandOver = handOver;
      ASSERT_TRUE(d.InitDialog());
      const auto& sizes = d.FindControl(IDC_COMBO_FLASH_SIZE)->items;
      // Seven entries doubling from the first size: 256, 512, 1024, 2048, 4096, 8192, 16384 for a
      // 256KBytes start, or up to 32768 for a 512KBytes start.
      ASSERT_EQ(sizes.size(), 7u);
      EXPECT_EQ(sizes.front(), c.firstSize);
      EXPECT_EQ(sizes.back(), c.lastSize);
      EXPECT_EQ(d.GetCurSel(IDC_COMBO_FLASH_SIZE), 0);
      EXPECT_TRUE(Visible(IDC_RADIO_PACK_FOR_MP));
      EXPECT_TRUE(Visible(IDC_RADIO_PACK_FOR_OTA));
      EXPECT_EQ(Visible(IDC_RADIO_PACK_FOR_CFU), c.cfu);
      EXPECT_TRUE(Visible(IDC_CHECK_PACK_RAW));
      EXPECT_TRUE(Visible(IDC_CHECK_PACK_COMPRESS));
      EXPECT_EQ(d.GetCheck(IDC_CHECK_PACK_RAW), BST_UNCHECKED);
      // The split button appears only for chips whose table row allows it, and never under
      // hand-over.
      EXPECT_EQ(Visible(IDC_SPLIT_GEN_OTA), c.genOta && !handOver);
      EXPECT_EQ(Visible(IDC_MFCBUTTON_RESET_TOOL), !handOver);
      EXPECT_EQ(Visible(IDC_STATIC_LOGO), !handOver);
      EXPECT_TRUE(Visible(IDC_MFCBUTTONPACK_LOAD_LAYOUT));
      EXPECT_EQ(Enabled(IDC_MFCBUTTONPACK_LOAD_LAYOUT), !handOver);
      EXPECT_TRUE(Visible(IDC_BUTTON_BROWSE));
      EXPECT_FALSE(Visible(IDC_BUTTON_ADD_ROW));  // Tirn2 has no optional types
      EXPECT_EQ(d.m_strSettingPath, handOver ? "./Tools/PackSetting.ini" : "./PackSetting.ini");
      // `Destroy` saved this chip's settings. Removing the file lets the next iteration start from
      // defaults instead of the previous chip's state.
      d.Destroy();
      std::filesystem::remove(settingsFile());  // it holds this chip now
    }
  }
}

// Without a factory argument, `Make` builds the operator the chip code selects, so this also
// checks that the first generation gets a Tirn1 operator.
TEST_F(MainDialogTest, FirstGenerationHasOneFlashSizeAndNoPackModes) {
  for (const bool handOver : {false, true}) {
    CQVXMPTessalyDlg& d = Make(0x6093A);
    d.m_bHandOver = handOver;
    ASSERT_TRUE(d.InitDialog());
    EXPECT_NE(dynamic_cast<CTirn1PackOper*>(d.m_pPackOper.get()), nullptr);
    EXPECT_EQ(d.FindControl(IDC_COMBO_FLASH_SIZE)->items, std::vector<std::string>{"256KBytes"});
    // Every pack-mode control, the Gen OTA split, the layout button and browse stay hidden for
    // this chip.
    for (const int32_t id : {IDC_RADIO_PACK_FOR_MP, IDC_RADIO_PACK_FOR_OTA, IDC_RADIO_PACK_FOR_CFU,
                             IDC_CHECK_PACK_RAW, IDC_CHECK_PACK_COMPRESS, IDC_SPLIT_GEN_OTA,
                             IDC_MFCBUTTONPACK_LOAD_LAYOUT, IDC_BUTTON_BROWSE})
      EXPECT_FALSE(Visible(id)) << id;
    // The hand-over changes nothing for this chip.
    EXPECT_TRUE(Visible(IDC_MFCBUTTON_RESET_TOOL));
    EXPECT_TRUE(Enabled(IDC_MFCBUTTONPACK_LOAD_LAYOUT));
  }
}

// Each `Make` replaces the fixture's `dlg`, so each check reads the dialog just started.
TEST_F(MainDialogTest, BuiltChipsGetTheirOperatorClass) {
  Make(0x6093C).InitDialog();
  EXPECT_NE(dynamic_cast<CTirn2PackOper*>(dlg->m_pPackOper.get()), nullptr);
  Make(0x6093D).InitDialog();
  EXPECT_NE(dynamic_cast<CSTirn2PackOper*>(dlg->m_pPackOper.get()), nullptr);
  // The control setup found for a code also provides the flash-size list directly, without
  // starting a dialog.
  EXPECT_EQ(FlashSizeEntries(*FindChipControlSetup(0x6093D)).front(), "512KBytes");
  EXPECT_EQ(ChipLogoResource(0x6093C), 144);
  // A code missing from the setups still yields a logo resource, 137, rather than failing.
  EXPECT_EQ(ChipLogoResource(0x12345), 137);
  EXPECT_EQ(ChipControlSetups().size(), 11u);
}

// Covers four codes that give no operator: -1, 0, an unlisted code, and a code whose factory
// returns null. In each case the start fails and only the stored chip code is reset.
TEST_F(MainDialogTest, ChipWithoutOperatorEndsTheStartAndForgetsOnlyTheChip) {
  std::string trace;
  // Captures trace lines so the test can look for the error line the failed start writes.
  SetTraceSinkForTesting([&](std::string_view line) { trace += line; });
  // 0x6093E stands for a generation whose operator this build lacks.
  const Factory noTirn3 = [](int32_t code) -> std::unique_ptr<CBasePackOper> {
    return code == 0x6093E ? nullptr : CreatePackOperForChip(code);
  };
  for (const int32_t code : {-1, 0, 0x12345, 0x6093E}) {
    SCOPED_TRACE(code);
    const std::string stored = "; kept\r\n[PackFile]\r\nPACK_IC_TYPE=" + std::to_string(code) +
                               "\r\nPACK_FILE_NUM=1\r\nPACK_FILE_TYPE0=Bank0 APP Image\r\n"
                               "IDC_MFCBUTTONPACK_LOAD_LAYOUT=/x/flash.ini\r\n";
    // The stored file starts with a comment line and holds rows and a layout path. All of these
    // must survive `Destroy` unchanged.
    WriteSettings(stored);
    fake.messages.clear();
    trace.clear();
    // `Make` gets -1 here, so the code under test is the one in the stored `PACK_IC_TYPE` key.
    CQVXMPTessalyDlg& d = Make(-1, noTirn3);
    int ran = 0;
    d.MapCommand(IDC_BUTTON_REMOVE_ROW, BN_CLICKED, [&] { ++ran; });
    EXPECT_FALSE(d.InitDialog());
    // A second failed start does not raise a second message box; the count below stays at one.
    EXPECT_FALSE(d.InitDialog());
    ASSERT_EQ(fake.messages.size(), 1u);
    EXPECT_EQ(fake.messages[0].text, CQVXMPTessalyDlg::kUnknownChipText);
    EXPECT_EQ(fake.messages[0].caption, "QVXMPTessaly");
    EXPECT_NE(trace.find("ERROR IC TYPE!\n"), std::string::npos);
    EXPECT_EQ(d.m_pPackOper, nullptr);
    // The failed start ends the modal loop with `IDCANCEL`, so the dialog never runs
    // interactively.
    EXPECT_TRUE(d.ModalEnded());
    EXPECT_EQ(d.ModalResult(), IDCANCEL);
    // Delete is still consumed as handled, but the remove-row command it maps to must not run on a
    // dialog with no operator.
    EXPECT_TRUE(d.PreTranslateKeyDown(CQVXMPTessalyDlg::kVkDelete));
    d.UserClick(IDC_BUTTON_REMOVE_ROW);
    EXPECT_EQ(ran, 0);
    d.Destroy();
    std::string expected = stored;
    // 13 is the length of `"PACK_IC_TYPE="`. For code 0 the single character `"0"` is replaced,
    // giving `"PACK_IC_TYPE=-1"`. Every other byte of the stored text must match.
    expected.replace(expected.find("PACK_IC_TYPE=") + 13, std::to_string(code).size(), "-1");
    EXPECT_EQ(SettingsText(), expected);
  }
  SetTraceSinkForTesting({});
}

// In a job, the unknown-chip text goes to the output instead of a message box.
TEST_F(MainDialogTest, UnknownChipInAJobPrintsTheBoxText) {
  std::string out;
  JobHost job([&](std::string_view text) { out += text; });
  MemorySettingsStore store;
  CQVXMPTessalyDlg d(MainDialogEnv{job.host(), store, [&](std::string_view text) { out += text; }});
  // Setting `m_bCmdJob` and `m_nChipCode` directly starts the dialog as a job for an unlisted
  // chip.
  d.m_bCmdJob = 1;
  d.m_nChipCode = 0x12345;
  EXPECT_FALSE(d.InitDialog());
  // The output begins with the start line. Then come the box text and a line naming the icType
  // read from the job config.
  EXPECT_EQ(out, "Tessaly Ini\r\n" + std::string(CQVXMPTessalyDlg::kUnknownChipText) + "\r\nthe chip type \"" +
                     JsonReadConfig().icType + "\" names no chip this program can pack for\r\n");
  d.Destroy();
}

// --- rows at the start -------------------------------------------------------

TEST_F(MainDialogTest, Tirn2ListsItsTypesInSlotOrder) {
  // Tirn2 lists its file types in strictly increasing slot order. Column 0 is plain text, column 1
  // a path cell and column 2 a hex-filtered edit filled with the type's default address.
  CQVXMPTessalyDlg& d = Make(0x6093C);
  ASSERT_TRUE(d.InitDialog());
  EXPECT_EQ(d.m_nTypeCount, 24u);
  ASSERT_EQ(d.m_listCtrl.GetItemCount(), 24);
  const auto names = Column(0);
  EXPECT_EQ(names.front(), "System Config File");
  EXPECT_EQ(names.back(), "Bank1 APP Data6 File");
  // Starting below any slot lets the first row pass the strictly-increasing check.
  int32_t lastSlot = -1;
  for (int32_t r = 0; r < 24; ++r) {
    const FileTypeInfo* info = d.m_pPackOper->FindFileType(names[static_cast<size_t>(r)]);
    ASSERT_NE(info, nullptr);
    EXPECT_LT(lastSlot, info->slot);
    lastSlot = info->slot;
    EXPECT_EQ(d.m_listCtrl.GetItemText(r, 2), info->defaultAddress);
    EXPECT_EQ(d.m_listCtrl.FindCell(r, 1)->kind, kCellPath);
    EXPECT_EQ(d.m_listCtrl.FindCell(r, 2)->kind, kCellEdit);
    EXPECT_EQ(d.m_listCtrl.FindCell(r, 2)->inputFilter, kFilterHex);
    EXPECT_EQ(d.m_listCtrl.FindCell(r, 0), nullptr);
    // Every row gets fix info, and both addresses start at -1.
    const FileAddrFixInfo& fix = d.m_rowFixInfo.at(r);
    EXPECT_EQ(fix.otaBankAddress, -1);
    EXPECT_EQ(fix.imageHeaderAddress, -1);
  }
  EXPECT_FALSE(Visible(IDC_BUTTON_ADD_ROW));
  // Without optional types there is no add-row button and no auto-appended row.
  EXPECT_EQ(d.m_listCtrl.GetAutoAppendRow(), 0);
  EXPECT_EQ(d.m_listCtrl.GetColumnCount(), 5);
  EXPECT_EQ(d.Caption(), "MP_Tessaly_v2.0.6.4");
}

TEST_F(MainDialogTest, KeySwitchListsTheSocvConfigFileFirst) {
  // An empty `key.switch` file next to the executable adds the SOCV config type ahead of the
  // others. That makes 25 rows, and row 0 gets its own default address.
  dir.WriteText("exe/dll/key.switch", "");
  CQVXMPTessalyDlg& d = Make(0x6093C);
  ASSERT_TRUE(d.InitDialog());
  EXPECT_EQ(d.m_nTypeCount, 25u);
  ASSERT_EQ(d.m_listCtrl.GetItemCount(), 25);
  EXPECT_EQ(d.m_listCtrl.GetItemText(0, 0), "SOCV Config File");
  EXPECT_EQ(d.m_listCtrl.GetItemText(0, 2), "0x00800000");
}

// Beta and Alpha share slot 1 and are given out of name order. The two optional types have
// descending slot numbers. The hidden type never appears.
std::unique_ptr<TestPackOper> TiesAndOptionals() {
  return std::make_unique<TestPackOper>(std::initializer_list<TestPackOper::Row>{
      {.name = "Beta", .slot = 1, .defaultAddress = "0x00002000"},
      {.name = "Alpha", .slot = 1, .defaultAddress = "0x00001000"},
      {.name = "Zero", .slot = 0, .defaultAddress = "0x00000000"},
      {.name = "Opt B", .slot = 4, .defaultAddress = "0x00004000", .hidden = HiddenFlag::kOptional},
      {.name = "Opt A", .slot = 5, .defaultAddress = "0x00005000", .hidden = HiddenFlag::kOptional},
      {.name = "Hidden", .slot = 2, .defaultAddress = "0x00003000", .hidden = HiddenFlag::kHidden}});
}

// Five non-hidden types make `m_nTypeCount` 5. The first five stored rows are type rows whatever
// their stored name, so the empty rows 3 and 4 get no cell. Rows 5 and 6 are added rows.
TEST_F(MainDialogTest, EqualSlotsListInNameOrderAndAddedRowsOfferTheOptionalTypes) {
  // Seven stored rows: the type rows and two added rows stay as stored.
  std::string ini = "[PackFile]\r\nPACK_FILE_NUM=7\r\n";
  const char* types[] = {"Zero", "Alpha", "Beta", "", "", "Opt A", "Opt B"};
  for (int i = 0; i < 7; ++i) ini += "PACK_FILE_TYPE" + std::to_string(i) + "=" + types[i] + "\r\n";
  WriteSettings(ini);
  CQVXMPTessalyDlg& d = MakeWith(TiesAndOptionals);
  ASSERT_TRUE(d.InitDialog());
  EXPECT_EQ(d.m_nTypeCount, 5u);
  EXPECT_EQ(d.m_bOptionalTypes, 1);
  EXPECT_TRUE(Visible(IDC_BUTTON_ADD_ROW));
  ASSERT_EQ(d.m_listCtrl.GetItemCount(), 7);
  for (int32_t r = 0; r < 5; ++r) EXPECT_EQ(d.m_listCtrl.FindCell(r, 0), nullptr) << r;
  for (int32_t r = 5; r < 7; ++r) {
    const ListCtrlCellInfo* cell = d.m_listCtrl.FindCell(r, 0);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->kind, kCellDropDown);
    // The drop-down lists the optional types by name, not by slot: Opt A has slot 5 and Opt B slot
    // 4, yet Opt A comes first.
    EXPECT_EQ(cell->options, (std::vector<std::string>{"Opt A", "Opt B"}));
  }
  EXPECT_EQ(d.m_rowFixInfo.size(), 7u);

  // Without stored rows the defaults list only the fixed types: slot order,
  // equal slots by name.
  std::filesystem::remove(settingsFile());
  MakeWith(TiesAndOptionals).InitDialog();
  EXPECT_EQ(Column(0), (std::vector<std::string>{"Zero", "Alpha", "Beta"}));
  EXPECT_EQ(Column(2), (std::vector<std::string>{"0x00000000", "0x00001000", "0x00002000"}));
}

// --- settings ------------------------------------------------------------

TEST_F(MainDialogTest, SettingsRestoreCases) {
  // Each case writes a `[PackFile]` section, starts a Tirn2 dialog and runs its checks on the
  // result.
  struct Case {
    const char* name;
    std::string ini;
    std::function<void(CQVXMPTessalyDlg&)> check;
  };
  const Case cases[] = {
      {"CFU", "IDC_RADIO_PACK_FOR_TYPE=CFU\r\nIDC_CHECK_PACK_RAW=1\r\nIDC_COMBO_FLASH_SIZE=3\r\n",
       [&](CQVXMPTessalyDlg& d) {
         // The stored mode CFU checks the CFU radio. Raw stays unchecked and shown even though the
         // stored raw flag is 1.
         EXPECT_EQ(d.GetCheck(IDC_RADIO_PACK_FOR_CFU), BST_CHECKED);
         EXPECT_EQ(d.GetCheck(IDC_RADIO_PACK_FOR_MP), BST_UNCHECKED);
         EXPECT_EQ(d.GetCheck(IDC_CHECK_PACK_RAW), BST_UNCHECKED);
         EXPECT_TRUE(Visible(IDC_CHECK_PACK_RAW));
         EXPECT_TRUE(Visible(IDC_CHECK_PACK_COMPRESS));
         // Index 3 of 256, 512, 1024, 2048… is 2048KBytes.
         EXPECT_EQ(d.GetWindowText(IDC_COMBO_FLASH_SIZE), "2048KBytes");
       }},
      {"defaults", "",
       [&](CQVXMPTessalyDlg& d) {
         EXPECT_EQ(d.GetCheck(IDC_RADIO_PACK_FOR_MP), BST_CHECKED);
         EXPECT_EQ(d.GetCurSel(IDC_COMBO_FLASH_SIZE), 0);
         EXPECT_FALSE(Enabled(IDC_EDIT_PACKET_SAVED_PATH));
         EXPECT_EQ(d.m_strLog, "");
       }},
      {"odd mode and size", "IDC_RADIO_PACK_FOR_TYPE=mp\r\nIDC_COMBO_FLASH_SIZE=9\r\n",
       [&](CQVXMPTessalyDlg& d) {
         // Mode names match case-sensitively: `"mp"` checks no radio.
         for (int32_t id : {IDC_RADIO_PACK_FOR_MP, IDC_RADIO_PACK_FOR_OTA, IDC_RADIO_PACK_FOR_CFU})
           EXPECT_EQ(d.GetCheck(id), BST_UNCHECKED);
         // Index 9 is past the seven entries, so the combo is left with no selection.
         EXPECT_EQ(d.GetCurSel(IDC_COMBO_FLASH_SIZE), -1);
       }},
      {"save path without value", "IDC_CHECK_PACK_SAVE_PATH=1\r\nIDC_CHECK_PACK_SAVE_NAME=1\r\n"
                                  "IDC_EDIT_PACKET_SAVED_NAME=pkt.bin\r\nIDC_CHECK_USER_DATA=1\r\n",
       [&](CQVXMPTessalyDlg& d) {
         EXPECT_EQ(d.GetWindowText(IDC_EDIT_PACKET_SAVED_PATH), "1");
         EXPECT_TRUE(Enabled(IDC_EDIT_PACKET_SAVED_PATH));
         EXPECT_TRUE(Enabled(IDC_BUTTON_SAVE_PATH));
         EXPECT_EQ(d.GetCheck(IDC_CHECK_PACK_SAVE_PATH), BST_CHECKED);
         EXPECT_EQ(d.GetWindowText(IDC_EDIT_PACKET_SAVED_NAME), "pkt.bin");
         EXPECT_TRUE(Enabled(IDC_EDIT_PACKET_SAVED_NAME));
         EXPECT_EQ(d.GetCheck(IDC_CHECK_USER_DATA), BST_CHECKED);
       }},
      {"reset run", "PACK_RESET=1\r\nIDC_RADIO_PACK_FOR_TYPE=OTA\r\nIDC_CHECK_PACK_SAVE_PATH=1\r\n"
                    "IDC_COMBO_FLASH_SIZE=2\r\nIDC_MFCBUTTONPACK_LOAD_LAYOUT=/x.ini\r\nPACK_FILE_NUM=24\r\n",
       [&](CQVXMPTessalyDlg& d) {
         // With `PACK_RESET=1` the stored mode, save-path flag, size, layout and row count are all
         // ignored, so the defaults come back.
         EXPECT_EQ(d.GetCheck(IDC_RADIO_PACK_FOR_MP), BST_CHECKED);
         EXPECT_EQ(d.GetCheck(IDC_RADIO_PACK_FOR_OTA), BST_UNCHECKED);
         EXPECT_EQ(d.GetCheck(IDC_CHECK_PACK_SAVE_PATH), BST_UNCHECKED);
         EXPECT_EQ(d.GetCurSel(IDC_COMBO_FLASH_SIZE), 0);
         EXPECT_EQ(d.m_strLayoutPath, "");
         EXPECT_EQ(d.m_listCtrl.GetItemText(0, 0), "System Config File");
       }},
      {"missing layout", "IDC_MFCBUTTONPACK_LOAD_LAYOUT=/x/flash map.ini\r\n",
       [&](CQVXMPTessalyDlg& d) {
         // Restored, then found missing by the start's load: cleared without a box.
         EXPECT_EQ(d.m_strLayoutPath, "");
         // The cleared layout path is written to the file during the start itself, before any
         // `Destroy`.
         EXPECT_EQ(files.Read(settingsFile(), "PackFile", "IDC_MFCBUTTONPACK_LOAD_LAYOUT", "?"), "");
         EXPECT_TRUE(fake.messages.empty());
       }},
      {"no rows", "PACK_FILE_NUM=0\r\n",
       [&](CQVXMPTessalyDlg& d) {
         EXPECT_EQ(d.m_strLog, "");
         // A count of zero is not an error: no log line, and the default rows.
         EXPECT_EQ(d.m_listCtrl.GetItemCount(), 24);
       }},
      {"too few rows", "PACK_FILE_NUM=3\r\nPACK_FILE_TYPE0=Bank0 APP Image\r\n",
       [&](CQVXMPTessalyDlg& d) {
         // A count of 3 with only one stored type is an error. The log starts with the
         // time-stamped error line and the defaults are used.
         EXPECT_EQ(d.m_strLog.rfind("[10:20:30]Setting file error\r\n", 0), 0u) << d.m_strLog;
         EXPECT_EQ(d.m_listCtrl.GetItemCount(), 24);
         EXPECT_EQ(d.m_listCtrl.GetItemText(0, 0), "System Config File");
       }},
      {"negative count", "PACK_FILE_NUM=-5\r\n",
       [&](CQVXMPTessalyDlg& d) {
         EXPECT_EQ(d.m_strLog, "[10:20:30]Setting file error\r\n");
         EXPECT_EQ(d.m_listCtrl.GetItemCount(), 24);
       }},
      {"huge count", "PACK_FILE_NUM=5000\r\n",
       [&](CQVXMPTessalyDlg& d) {
         EXPECT_EQ(d.m_strLog, "[10:20:30]Setting file error\r\n");
         EXPECT_EQ(d.m_listCtrl.GetItemCount(), 24);
       }},
      {"count without digits", "PACK_FILE_NUM=abc\r\n",
       [&](CQVXMPTessalyDlg& d) {
         // A count with no digits behaves like zero: no error line, and the defaults.
         EXPECT_EQ(d.m_strLog, "");
         EXPECT_EQ(d.m_listCtrl.GetItemCount(), 24);
       }},
  };
  // A fixed clock makes the log's `[10:20:30]` prefix predictable.
  fake.now.hour = 10;
  fake.now.minute = 20;
  fake.now.second = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSettings("[PackFile]\r\n" + c.ini);
    CQVXMPTessalyDlg& d = Make(0x6093C);
    ASSERT_TRUE(d.InitDialog());
    c.check(d);
  }
}

// Row order, paths and addresses saved by `Destroy` are restored by the next start.
TEST_F(MainDialogTest, StoredRowsComeBackAsSaved) {
  CQVXMPTessalyDlg& first = Make(0x6093C);
  ASSERT_TRUE(first.InitDialog());
  first.m_listCtrl.SetItemText(3, 1, "/img/app.bin");
  first.m_listCtrl.SetItemText(3, 2, "0x00812000");
  const auto names = Column(0);
  first.Destroy();

  CQVXMPTessalyDlg& second = Make(0x6093C);
  ASSERT_TRUE(second.InitDialog());
  EXPECT_EQ(Column(0), names);
  EXPECT_EQ(second.m_listCtrl.GetItemText(3, 1), "/img/app.bin");
  EXPECT_EQ(second.m_listCtrl.GetItemText(3, 2), "0x00812000");
}

std::unique_ptr<TestPackOper> TwoTypes() {
  return std::make_unique<TestPackOper>(std::initializer_list<TestPackOper::Row>{
      {.name = "Alpha", .slot = 0, .defaultAddress = "0x00001000"},
      {.name = "Beta", .slot = 1, .defaultAddress = "0x00002000"}});
}

// Changes the save-path check, path, user-data flag, mode, raw flag, size and one row path, then
// compares the exact saved text.
TEST_F(MainDialogTest, SaveSettingsWritesTheKeysInOrder) {
  CQVXMPTessalyDlg& d = MakeWith(TwoTypes);
  ASSERT_TRUE(d.InitDialog());
  // A click toggles the check. The edit still has to be enabled by hand before its text is set.
  d.UserClick(IDC_CHECK_PACK_SAVE_PATH);
  d.EnableWindow(IDC_EDIT_PACKET_SAVED_PATH, true);
  d.SetWindowText(IDC_EDIT_PACKET_SAVED_PATH, "/out");
  d.SetCheck(IDC_CHECK_USER_DATA, BST_CHECKED);
  d.CheckRadioButton(IDC_RADIO_PACK_FOR_MP, IDC_RADIO_PACK_FOR_CFU, IDC_RADIO_PACK_FOR_OTA);
  d.SetCheck(IDC_CHECK_PACK_RAW, BST_CHECKED);
  d.SetCurSel(IDC_COMBO_FLASH_SIZE, 2);
  d.m_listCtrl.SetItemText(1, 1, "/img/b.bin");
  d.Destroy();
  // A second `Destroy` writes nothing more; the text below holds each key once.
  d.Destroy();  // once only
  // `PACK_FILE_NUM` follows the rows, and `PACK_RESET=0` comes last. The layout key is not written
  // in a normal run.
  EXPECT_EQ(SettingsText(),
            "[PackFile]\r\n"
            "PACK_IC_TYPE=395580\r\n"
            "IDC_COMBO_FLASH_SIZE=2\r\n"
            "IDC_CHECK_PACK_SAVE_PATH=1\r\n"
            "IDC_CHECK_PACK_SAVE_NAME=0\r\n"
            "IDC_CHECK_USER_DATA=1\r\n"
            "IDC_RADIO_PACK_FOR_TYPE=OTA\r\n"
            "IDC_CHECK_PACK_RAW=1\r\n"
            "IDC_EDIT_PACKET_SAVED_PATH=/out\r\n"
            "IDC_EDIT_PACKET_SAVED_NAME=\r\n"
            "PACK_FILE_TYPE0=Alpha\r\n"
            "PACK_FILE_PATH0=\r\n"
            "PACK_FILE_ADDR0=0x00001000\r\n"
            "PACK_FILE_TYPE1=Beta\r\n"
            "PACK_FILE_PATH1=/img/b.bin\r\n"
            "PACK_FILE_ADDR1=0x00002000\r\n"
            "PACK_FILE_NUM=2\r\n"
            "PACK_RESET=0\r\n");
  // `Destroy` also releases the pack operator and the OTA header dialog.
  EXPECT_EQ(d.m_pPackOper, nullptr);
  EXPECT_EQ(d.m_pOTAHeadrDlg, nullptr);
}

// With the reset flag stored, no radio checked and `m_bResetTool` set, saving changes as shown
// below.
TEST_F(MainDialogTest, ResetRunSavesTheResetKeysAndNoModeWhenNoneIsChecked) {
  WriteSettings("[PackFile]\r\nPACK_RESET=1\r\n");
  CQVXMPTessalyDlg& d = MakeWith(TwoTypes);
  ASSERT_TRUE(d.InitDialog());
  d.SetCheck(IDC_RADIO_PACK_FOR_MP, BST_UNCHECKED);
  d.m_bResetTool = 1;
  d.Destroy();
  // The stored `PACK_RESET=1` keeps its place, and no mode key is written. The layout key is
  // written empty, and a `[FileSelect]` section with a zero count is added.
  EXPECT_EQ(SettingsText(),
            "[PackFile]\r\n"
            "PACK_RESET=1\r\n"
            "PACK_IC_TYPE=-1\r\n"
            "IDC_COMBO_FLASH_SIZE=0\r\n"
            "IDC_CHECK_PACK_SAVE_PATH=0\r\n"
            "IDC_CHECK_PACK_SAVE_NAME=0\r\n"
            "IDC_CHECK_USER_DATA=0\r\n"
            "IDC_CHECK_PACK_RAW=0\r\n"
            "IDC_EDIT_PACKET_SAVED_PATH=\r\n"
            "IDC_EDIT_PACKET_SAVED_NAME=\r\n"
            "PACK_FILE_TYPE0=Alpha\r\n"
            "PACK_FILE_PATH0=\r\n"
            "PACK_FILE_ADDR0=0x00001000\r\n"
            "PACK_FILE_TYPE1=Beta\r\n"
            "PACK_FILE_PATH1=\r\n"
            "PACK_FILE_ADDR1=0x00002000\r\n"
            "PACK_FILE_NUM=2\r\n"
            "IDC_MFCBUTTONPACK_LOAD_LAYOUT=\r\n"
            "[FileSelect]\r\n"
            "UIS_EXTFLASH_FILE_NUM=0\r\n");
}

// --- log -----------------------------------------------------------------

TEST_F(MainDialogTest, LogLinesCarryTheLocalTime) {
  // Single-digit fields are zero-padded, giving `[09:05:07]`.
  fake.now.hour = 9;
  fake.now.minute = 5;
  fake.now.second = 7;
  CQVXMPTessalyDlg& d = Make(0x6093C);
  ASSERT_TRUE(d.InitDialog());
  d.AppendLog("a.bin: File Check OK \r\n");
  // `false` appends without a time stamp, continuing the previous line.
  d.AppendLog("100% done", false);
  EXPECT_EQ(d.m_strLog, "[09:05:07]a.bin: File Check OK \r\n100% done");
  EXPECT_EQ(d.GetWindowText(IDC_EDIT_LOG), d.m_strLog);
  // Interactive: only the start line reaches the output.
  EXPECT_EQ(output, "Tessaly Ini\r\n");
}

TEST_F(MainDialogTest, AJobWritesItsLinesToTheOutputAndLeavesTheSettingsFileAlone) {
  // The stored chip code differs from the job's. The job must use its own code and must leave the
  // file byte for byte as it was, or still absent.
  const std::string stored = "[PackFile]\r\nPACK_IC_TYPE=395581\r\nPACK_FILE_NUM=3\r\n";
  for (const bool existing : {true, false}) {
    if (existing) WriteSettings(stored);
    else std::filesystem::remove(settingsFile());
    fake.now = LocalTime{.hour = 23, .minute = 59, .second = 1};
    output.clear();
    CQVXMPTessalyDlg& d = Make(0x6093C, {}, /*job=*/true);
    ASSERT_TRUE(d.InitDialog());
    EXPECT_NE(dynamic_cast<CTirn2PackOper*>(d.m_pPackOper.get()), nullptr);  // the job's chip, not the file's
    d.AppendLog("100% done\r\n");
    d.AppendLog("tail", false);
    EXPECT_EQ(output, "Tessaly Ini\r\n[23:59:01]100% done\r\ntail");
    EXPECT_EQ(d.m_strLog, "[23:59:01]100% done\r\ntail");
    d.m_bResetTool = 1;
    d.Destroy();
    EXPECT_EQ(SettingsText(), existing ? stored : "<none>");
    // The job's settings go to the in-memory store under the plain path instead, with all 24
    // default rows.
    EXPECT_EQ(memory.Read("./PackSetting.ini", "PackFile", "PACK_FILE_NUM", ""), "24");
  }
}

// --- command scope, keys and small handlers --------------------------------

TEST_F(MainDialogTest, DeferredActionsRunOnceAfterTheOutermostCommand) {
  // Return sends the pack command. A command sent from inside a handler runs at once, nested.
  CQVXMPTessalyDlg& d = Make(0x6093C);
  ASSERT_TRUE(d.InitDialog());
  std::vector<std::string> trail;
  d.MapCommand(IDC_BUTTON_PACK, BN_CLICKED, [&] {
    trail.push_back("pack start");
    EXPECT_TRUE(d.IsBusy());
    // Deferred actions wait until the outermost command returns. A second deferral with the same
    // key 1 is dropped, so only "reload" runs.
    d.DeferUntilIdle([&] { trail.push_back("reload"); }, 1);
    d.SendCommand(IDC_BUTTON_REMOVE_ROW, BN_CLICKED);  // a nested entry
    d.DeferUntilIdle([&] { trail.push_back("reload again"); }, 1);
    trail.push_back("pack end");
  });
  d.MapCommand(IDC_BUTTON_REMOVE_ROW, BN_CLICKED, [&] { trail.push_back("remove"); });
  EXPECT_TRUE(d.PreTranslateKeyDown(CQVXMPTessalyDlg::kVkReturn));
  EXPECT_EQ(trail, (std::vector<std::string>{"pack start", "remove", "pack end", "reload"}));
  EXPECT_FALSE(d.IsBusy());
  trail.clear();
  EXPECT_TRUE(d.PreTranslateKeyDown(CQVXMPTessalyDlg::kVkDelete));
  EXPECT_FALSE(d.PreTranslateKeyDown('A'));
  // Deferring while idle runs the action immediately.
  d.DeferUntilIdle([&] { trail.push_back("now"); });
  EXPECT_EQ(trail, (std::vector<std::string>{"remove", "now"}));
  d.Destroy();
  // After `Destroy` the key is still reported handled, but no command runs.
  EXPECT_TRUE(d.PreTranslateKeyDown(CQVXMPTessalyDlg::kVkDelete));
  EXPECT_EQ(trail.size(), 2u);  // nothing runs once destroyed
}

TEST_F(MainDialogTest, OutputFolderButtonTakesTheChosenFolder) {
  CQVXMPTessalyDlg& d = Make(0x6093C);
  ASSERT_TRUE(d.InitDialog());
  d.UserClick(IDC_CHECK_PACK_SAVE_PATH);
  d.EnableWindow(IDC_BUTTON_SAVE_PATH, true);
  // Queued folder choices are consumed one per click. `nullopt` stands for a cancelled picker and
  // leaves the edit as it was.
  fake.folderChoices.push_back("/data/out");
  fake.folderChoices.push_back(std::nullopt);
  EXPECT_TRUE(d.UserClick(IDC_BUTTON_SAVE_PATH));
  EXPECT_EQ(d.GetWindowText(IDC_EDIT_PACKET_SAVED_PATH), "/data/out");
  EXPECT_TRUE(d.UserClick(IDC_BUTTON_SAVE_PATH));
  EXPECT_EQ(d.GetWindowText(IDC_EDIT_PACKET_SAVED_PATH), "/data/out");
}

TEST_F(MainDialogTest, ForMpAndForOtaClicksShowRawAndCompressUnchecked) {
  // 0x6093E shows the CFU radio. Clicking OTA or MP must re-show raw and compress and clear raw,
  // whatever their state before.
  CQVXMPTessalyDlg& d = Make(0x6093E, [](int32_t) { return std::make_unique<CTirn2PackOper>(); });
  ASSERT_TRUE(d.InitDialog());
  for (const int32_t radio : {IDC_RADIO_PACK_FOR_OTA, IDC_RADIO_PACK_FOR_MP}) {
    d.ShowWindow(IDC_CHECK_PACK_RAW, false);
    d.ShowWindow(IDC_CHECK_PACK_COMPRESS, false);
    d.SetCheck(IDC_CHECK_PACK_RAW, BST_CHECKED);
    ASSERT_TRUE(d.UserClick(radio));
    EXPECT_EQ(d.GetCheck(IDC_CHECK_PACK_RAW), BST_UNCHECKED);
    EXPECT_TRUE(Visible(IDC_CHECK_PACK_RAW));
    EXPECT_TRUE(Visible(IDC_CHECK_PACK_COMPRESS));
  }
}

// --- helpers ---------------------------------------------------------------

TEST_F(MainDialogTest, Md5OfBuffersMatchesMd5sum) {
  // Covers an empty buffer, one byte and a large one. The bytes follow `i * 7 + 3`, truncated to 8
  // bits.
  for (const size_t size : {size_t{0}, size_t{1}, size_t{1000000}}) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    const auto file = dir.Write("md5-" + std::to_string(size), data);
    std::string md5 = "name-";
    // The digest is appended to the string passed in, so the `"name-"` prefix must survive. The
    // return is 0 on success.
    EXPECT_EQ(CQVXMPTessalyDlg::CalculateFileMD5(data.data(), static_cast<uint32_t>(size), md5), 0);
    // `md5sum` prints 32 hex digits before the file name, and that prefix must match.
    EXPECT_EQ(md5, "name-" + RunCommand("md5sum " + ShellQuote(file.string())).substr(0, 32)) << size;
  }
  std::string untouched = "x";
  // A null buffer returns -4 and leaves the string untouched.
  EXPECT_EQ(CQVXMPTessalyDlg::CalculateFileMD5(nullptr, 4, untouched), -4);
  EXPECT_EQ(untouched, "x");
}

TEST(MainDialogHelpers, FileNameOfPath) {
  // Both `/` and `\` split paths, the last of either wins, and a trailing separator gives an empty
  // name.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"ud.bin", "ud.bin"},
      {"/a/b/ud.bin", "ud.bin"},
      {"C:\\img\\app.bin", "app.bin"},
      {"C:\\img/sub\\app.bin", "app.bin"},
      {"/a\\b/c.bin", "c.bin"},
      {"folder/", ""},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(CQVXMPTessalyDlg::GetFileNameOfPath(path), name) << path;
}

}  // namespace
}  // namespace tessaly::test
