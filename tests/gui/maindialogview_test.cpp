// The main dialog's view over a model on a scripted host, in a temporary
// working folder.
#include "gui/maindialogview.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QHelpEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <utility>

#include "app/aboutdlg.h"
#include "app/chipcontrols.h"
#include "app/qvxmptessaly.h"
#include "gui/aboutview.h"
#include "gui/drawnpicture.h"
#include "gui/editlistview.h"
#include "gui/qthost.h"
#include "gui/showflashview.h"
#include "gui/views.h"
#include "tests/app/maindlg_fixture.h"
#include "tests/gui/qtestapp.h"

namespace tessaly {
namespace {

void SaveShot(const QPixmap& shot, const char* name) {
  const std::filesystem::path dir = TESSALY_SCREENSHOT_DIR;
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(shot.save(QString::fromStdString((dir / name).string())));
}

template <class Widget>
Widget* TopLevel() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* found = qobject_cast<Widget*>(w); found && found->isVisible()) return found;
  return nullptr;
}

// The controls that take the focus from Tab in the window of MakeSmall()
// below, in their order: top to bottom, the options and commands before the
// log pane.
const std::vector<int32_t> kSmallTabOrder = {
    IDC_MFCBUTTON_RESET_TOOL, IDC_LIST_FILES,        IDC_BUTTON_BROWSE,         IDC_BUTTON_REMOVE_ROW,
    IDC_BUTTON_REMOVE_ALL,    IDC_BUTTON_SHOW_DETAIL, IDC_COMBO_FLASH_SIZE,     IDC_RADIO_PACK_FOR_MP,
    IDC_RADIO_PACK_FOR_OTA,   IDC_CHECK_PACK_RAW,     IDC_CHECK_PACK_COMPRESS,  IDC_CHECK_PACK_SAVE_PATH,
    IDC_CHECK_PACK_SAVE_NAME, IDC_CHECK_USER_DATA,    IDC_BUTTON_USER_DATA,
    IDC_MFCBUTTONPACK_LOAD_LAYOUT, IDC_SPLIT_GEN_OTA, IDC_BUTTON_UNPACK,        IDC_BUTTON_PACK,
    IDC_EDIT_LOG};

class MainViewTest : public test::MainDialogTest {
 protected:
  static void SetUpTestSuite() {
    test::EnsureQApplication();
  }
  // The view goes before the model.
  ~MainViewTest() override { view.reset(); }

  // Chip 0x6093C over a two-row layout.
  CQVXMPTessalyDlg& MakeSmall() {
    return Make(0x6093C, [](int32_t) -> std::unique_ptr<CBasePackOper> {
      return std::make_unique<test::TestPackOper>(std::initializer_list<test::TestPackOper::Row>{
          {.name = "Bank0 ROM Patch Image", .slot = 1, .defaultAddress = "0x00801000"},
          {.name = "Bank0 APP Image", .slot = 2, .defaultAddress = "0x00810000"}});
    });
  }
  // Starts the model and shows its view, active.
  CMainDialogView& Open(CQVXMPTessalyDlg& d) {
    view.reset();
    EXPECT_TRUE(d.InitDialog());
    view = std::make_unique<CMainDialogView>(d);
    view->show();
    view->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(view.get(), test::kWaitMs));
    return *view;
  }
  template <class Widget>
  Widget* Get(int32_t id) const {
    auto* w = qobject_cast<Widget*>(view->control(id));
    EXPECT_NE(w, nullptr) << id;
    return w;
  }
  // Opens the address cell's editor of `row` and types `text` over its text.
  QLineEdit* TypeAddress(int32_t row, const char* text) {
    QLineEdit* editor = OpenAddressEditor(row);
    if (!editor) return nullptr;
    editor->selectAll();
    QTest::keyClicks(editor, text);
    return editor;
  }
  // Opens the address cell's editor of `row` by a double click.
  QLineEdit* OpenAddressEditor(int32_t row) {
    CEditListView* list = view->list();
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {},
                       list->visualRect(list->model()->index(row, 2)).center());
    auto* editor = list->findChild<QLineEdit*>("plainEditor");
    EXPECT_TRUE(editor && editor->isVisible());
    return editor;
  }

  std::unique_ptr<CMainDialogView> view;
};

TEST_F(MainViewTest, EveryChipShowsHidesAndEnablesAsTheModelSays) {
  // What the per-chip setup must leave visible and hidden, beyond the copy
  // of every state checked below.
  struct Expect {
    int32_t chip;
    std::vector<int32_t> shown;
    std::vector<int32_t> hidden;
  };
  const std::vector<Expect> expects = {
      {0x6093A, {IDC_BUTTON_PACK, IDC_BUTTON_UNPACK},
       {IDC_RADIO_PACK_FOR_MP, IDC_RADIO_PACK_FOR_OTA, IDC_RADIO_PACK_FOR_CFU, IDC_CHECK_PACK_RAW,
        IDC_CHECK_PACK_COMPRESS, IDC_SPLIT_GEN_OTA, IDC_MFCBUTTONPACK_LOAD_LAYOUT, IDC_BUTTON_BROWSE}},
      {0x6093C, {IDC_RADIO_PACK_FOR_MP, IDC_RADIO_PACK_FOR_OTA, IDC_CHECK_PACK_RAW, IDC_SPLIT_GEN_OTA},
       {IDC_RADIO_PACK_FOR_CFU, IDC_EDIT_HEX, IDC_CHECK_MERGE_OTA_BANK}},
      {0x6013F, {IDC_SPLIT_GEN_OTA}, {IDC_RADIO_PACK_FOR_CFU}},
      {0x609311, {IDC_RADIO_PACK_FOR_CFU}, {IDC_SPLIT_GEN_OTA}},
      {0x60130, {IDC_RADIO_PACK_FOR_CFU}, {IDC_SPLIT_GEN_OTA}},
  };
  for (const ChipControlSetup& setup : ChipControlSetups()) {
    SCOPED_TRACE(testing::Message() << std::hex << setup.chipCode);
    CQVXMPTessalyDlg& d = Make(setup.chipCode);
    Open(d);
    for (const auto& [id, state] : d.Controls()) {
      QWidget* w = view->control(id);
      ASSERT_NE(w, nullptr) << id;
      EXPECT_EQ(w->isVisible(), state.visible) << id;
      EXPECT_EQ(w->isEnabled(), state.enabled) << id;
      if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        EXPECT_EQ(button->text().toStdString(), state.text) << id;
        if (button->isCheckable()) {
          EXPECT_EQ(button->isChecked(), state.check == BST_CHECKED) << id;
        }
      }
    }
    auto* flashSize = Get<QComboBox>(IDC_COMBO_FLASH_SIZE);
    QStringList entries;
    for (int i = 0; i < flashSize->count(); ++i) entries << flashSize->itemText(i);
    QStringList wanted;
    for (const std::string& entry : FlashSizeEntries(setup)) wanted << QString::fromStdString(entry);
    EXPECT_EQ(entries, wanted);
    EXPECT_EQ(flashSize->currentIndex(), 0);
    EXPECT_EQ(Get<CDrawnPicture>(IDC_STATIC_LOGO)->Caption(), ChipLogoCaption(setup.chipCode));
    EXPECT_EQ(view->windowTitle(), "MP_Tessaly_v2.0.6.4");
    EXPECT_EQ(view->list()->model()->rowCount(), d.m_listCtrl.GetItemCount());
    for (const Expect& e : expects) {
      if (e.chip != setup.chipCode) continue;
      for (int32_t id : e.shown) EXPECT_TRUE(view->control(id)->isVisible()) << id;
      for (int32_t id : e.hidden) EXPECT_FALSE(view->control(id)->isVisible()) << id;
    }
    if (setup.chipCode == 0x6093A) {
      EXPECT_EQ(entries, QStringList{"256KBytes"});
      SaveShot(view->grab(), "maindialog_6093A.png");
    }
    if (setup.chipCode == 0x6093C) {
      // A long path keeps its start and its file name.
      d.m_listCtrl.SetItemText(4, 1, "/home/operator/projects/firmware/release/build-2026-12-14/Bank0_APP_Image_v1.2.3.bin");
      d.AppendLog("Bank0 APP Image: Check file success!\r\n");
      SaveShot(view->grab(), "maindialog_6093C.png");
    }
    view.reset();
  }
}

TEST_F(MainViewTest, ForCfuClickHidesRawAndCompressThroughTheModel) {
  Open(Make(0x6093E));
  QCheckBox* raw = Get<QCheckBox>(IDC_CHECK_PACK_RAW);
  QCheckBox* compress = Get<QCheckBox>(IDC_CHECK_PACK_COMPRESS);
  ASSERT_TRUE(raw->isVisible());
  ASSERT_TRUE(compress->isVisible());
  QTest::mouseClick(compress, Qt::LeftButton);
  ASSERT_EQ(dlg->GetCheck(IDC_CHECK_PACK_COMPRESS), BST_CHECKED);

  QTest::mouseClick(Get<QRadioButton>(IDC_RADIO_PACK_FOR_CFU), Qt::LeftButton);
  EXPECT_FALSE(raw->isVisible());
  EXPECT_FALSE(compress->isVisible());
  EXPECT_FALSE(compress->isChecked());
  EXPECT_TRUE(Get<QRadioButton>(IDC_RADIO_PACK_FOR_CFU)->isChecked());
  EXPECT_FALSE(Get<QRadioButton>(IDC_RADIO_PACK_FOR_MP)->isChecked());
  EXPECT_FALSE(Get<QRadioButton>(IDC_RADIO_PACK_FOR_OTA)->isChecked());

  QTest::mouseClick(Get<QRadioButton>(IDC_RADIO_PACK_FOR_MP), Qt::LeftButton);
  EXPECT_TRUE(raw->isVisible());
  EXPECT_TRUE(compress->isVisible());
  EXPECT_FALSE(Get<QRadioButton>(IDC_RADIO_PACK_FOR_CFU)->isChecked());

  // States set by code show and fire nothing: two radios both checked, and
  // "File Name" checked without its handler enabling the name edit.
  dlg->SetCheck(IDC_RADIO_PACK_FOR_OTA, BST_CHECKED);
  EXPECT_TRUE(Get<QRadioButton>(IDC_RADIO_PACK_FOR_MP)->isChecked());
  EXPECT_TRUE(Get<QRadioButton>(IDC_RADIO_PACK_FOR_OTA)->isChecked());
  dlg->SetCheck(IDC_CHECK_PACK_SAVE_NAME, BST_CHECKED);
  EXPECT_TRUE(Get<QCheckBox>(IDC_CHECK_PACK_SAVE_NAME)->isChecked());
  EXPECT_FALSE(Get<QLineEdit>(IDC_EDIT_PACKET_SAVED_NAME)->isEnabled());
  // A disabled check box ignores clicks.
  dlg->EnableWindow(IDC_CHECK_PACK_RAW, false);
  QTest::mouseClick(raw, Qt::LeftButton);
  EXPECT_EQ(dlg->GetCheck(IDC_CHECK_PACK_RAW), BST_UNCHECKED);
  EXPECT_FALSE(raw->isChecked());
}

TEST_F(MainViewTest, EnterInAnEmptyFileNamePacksOnceAndStopsForTheName) {
  Open(MakeSmall());
  QTest::mouseClick(Get<QCheckBox>(IDC_CHECK_PACK_SAVE_NAME), Qt::LeftButton);
  QLineEdit* name = Get<QLineEdit>(IDC_EDIT_PACKET_SAVED_NAME);
  ASSERT_TRUE(name->isEnabled());
  EXPECT_EQ(name->text(), "ImgPacketFile.bin");
  name->setFocus();
  name->selectAll();
  QTest::keyClick(name, Qt::Key_Backspace);
  ASSERT_EQ(dlg->GetWindowText(IDC_EDIT_PACKET_SAVED_NAME), "");

  QTest::keyClick(name, Qt::Key_Return);
  ASSERT_EQ(fake.messages.size(), 1u);
  EXPECT_EQ(fake.messages[0].text, "Please set file name\r\n");
  // The keypad's Enter is Enter too.
  QTest::keyClick(name, Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(fake.messages.size(), 2u);
}

TEST_F(MainViewTest, EnterCommitsTheOpenAddressEditorBeforeThePack) {
  Open(MakeSmall());
  QLineEdit* editor = TypeAddress(0, "1000");
  ASSERT_NE(editor, nullptr);
  std::string cellWhenPacking;
  fake.whileOpen = [&] { cellWhenPacking = Cell(0, 2); };
  QTest::keyClick(editor, Qt::Key_Return);
  EXPECT_EQ(Cell(0, 2), "0x00001000");
  // The pack ran (it stopped with a box) and saw the committed address.
  ASSERT_FALSE(fake.messages.empty());
  EXPECT_EQ(cellWhenPacking, "0x00001000");
  EXPECT_FALSE(editor->isVisible());
  // The closed editor's focus went to the list, not to the next control.
  EXPECT_TRUE(view->list()->hasFocus()) << QApplication::focusWidget()->objectName().toStdString();
}

TEST_F(MainViewTest, DeleteRemovesTheSelectedRowsFileButEditsTextFields) {
  Open(MakeSmall());
  dlg->m_listCtrl.SetItemText(0, 1, "first.bin");
  view->list()->setFocus();
  view->list()->selectRow(0);
  ASSERT_EQ(dlg->m_listCtrl.GetNextSelectedItem(-1), 0);
  QTest::keyClick(view->list(), Qt::Key_Delete);
  EXPECT_EQ(Cell(0, 1), "");

  // In the file-name edit Delete removes the character after the caret.
  dlg->m_listCtrl.SetItemText(0, 1, "first.bin");
  view->list()->selectRow(0);
  QTest::mouseClick(Get<QCheckBox>(IDC_CHECK_PACK_SAVE_NAME), Qt::LeftButton);
  QLineEdit* name = Get<QLineEdit>(IDC_EDIT_PACKET_SAVED_NAME);
  name->setFocus();
  name->setCursorPosition(0);
  QTest::keyClick(name, Qt::Key_Delete);
  EXPECT_EQ(name->text(), "mgPacketFile.bin");
  EXPECT_EQ(dlg->GetWindowText(IDC_EDIT_PACKET_SAVED_NAME), "mgPacketFile.bin");
  EXPECT_EQ(Cell(0, 1), "first.bin");

  // So does it in the output-folder edit and in an open cell editor.
  QTest::mouseClick(Get<QCheckBox>(IDC_CHECK_PACK_SAVE_PATH), Qt::LeftButton);
  QLineEdit* folder = Get<QLineEdit>(IDC_EDIT_PACKET_SAVED_PATH);
  folder->setFocus();
  QTest::keyClicks(folder, "ab");
  folder->setCursorPosition(0);
  QTest::keyClick(folder, Qt::Key_Delete);
  EXPECT_EQ(dlg->GetWindowText(IDC_EDIT_PACKET_SAVED_PATH), "b");
  QLineEdit* editor = OpenAddressEditor(0);
  ASSERT_NE(editor, nullptr);
  editor->setCursorPosition(2);
  QTest::keyClick(editor, Qt::Key_Delete);
  EXPECT_EQ(editor->text(), "0x0801000");
  EXPECT_EQ(Cell(0, 1), "first.bin");
  EXPECT_EQ(dlg->m_listCtrl.GetItemCount(), 2);
}

TEST_F(MainViewTest, BankMenuSetsTheCaptionAndClicksGenOtaOnce) {
  withFakeOta = true;
  Open(MakeSmall());
  auto* genOta = Get<QToolButton>(IDC_SPLIT_GEN_OTA);
  EXPECT_EQ(genOta->popupMode(), QToolButton::MenuButtonPopup);
  QMenu* menu = view->bankMenu();
  EXPECT_EQ(menu->title(), "Bank Select");
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->text(), "Bank 0");
  EXPECT_EQ(menu->actions()[1]->text(), "Bank 1");

  menu->actions()[1]->trigger();
  EXPECT_EQ(genOta->text(), "Gen OTA Bank1");
  ASSERT_NE(ota, nullptr);
  EXPECT_EQ(ota->modalRuns, 1);
  ASSERT_EQ(ota->banks.size(), 1u);
  EXPECT_EQ(ota->banks[0].first, 1);

  // The face is the click alone, for the bank its caption names.
  QTest::mouseClick(genOta, Qt::LeftButton, {}, QPoint(8, genOta->height() / 2));
  EXPECT_EQ(ota->modalRuns, 2);
  EXPECT_EQ(ota->banks.back().first, 1);
  menu->actions()[0]->trigger();
  EXPECT_EQ(genOta->text(), "Gen OTA Bank0");
  EXPECT_EQ(ota->modalRuns, 3);
}

// The keyboard alone makes a header of either bank: Tab to the split
// button, Alt+Down or F4 opens its menu as they open a drop-down list, and
// the menu's arrow keys and Enter choose. Space clicks the face.
TEST_F(MainViewTest, BankMenuOpensFromTheKeyboardAndChoosesWithArrowsAndEnter) {
  withFakeOta = true;
  Open(MakeSmall());
  auto* genOta = Get<QToolButton>(IDC_SPLIT_GEN_OTA);
  QMenu* menu = view->bankMenu();
  view->control(IDC_MFCBUTTONPACK_LOAD_LAYOUT)->setFocus(Qt::TabFocusReason);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_TRUE(genOta->hasFocus());

  struct Case {
    const char* label;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int downs;  // Down presses in the menu before Enter
    int bank;
  };
  const Case cases[] = {{"Alt+Down, Bank 1", Qt::Key_Down, Qt::AltModifier, 2, 1},
                        {"F4, Bank 0", Qt::Key_F4, Qt::NoModifier, 1, 0},
                        {"F4, Bank 1", Qt::Key_F4, Qt::NoModifier, 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const int32_t runs = ota->modalRuns;
    // The menu runs its own loop: the keys go to it once it is shown and
    // the window system has given it the keyboard.
    bool opened = false;
    QTimer chooser;
    QObject::connect(&chooser, &QTimer::timeout, [&] {
      if (!menu->isVisible() || QGuiApplication::focusWindow() != menu->windowHandle()) return;
      chooser.stop();
      opened = true;
      for (int i = 0; i < c.downs; ++i) QTest::keyClick(menu, Qt::Key_Down);
      QTest::keyClick(menu, Qt::Key_Return);
    });
    chooser.start(10);
    QTest::keyClick(genOta, c.key, c.modifiers);
    chooser.stop();
    ASSERT_TRUE(opened);
    EXPECT_FALSE(menu->isVisible());
    EXPECT_EQ(genOta->text(), c.bank == 1 ? "Gen OTA Bank1" : "Gen OTA Bank0");
    EXPECT_EQ(ota->modalRuns, runs + 1);
    ASSERT_FALSE(ota->banks.empty());
    EXPECT_EQ(ota->banks.back().first, c.bank);
    EXPECT_TRUE(QTest::qWaitFor([&] { return genOta->hasFocus(); }, test::kWaitMs));
  }

  // Space is the face's click, for the bank its caption names; no menu.
  const int32_t runs = ota->modalRuns;
  QTest::keyClick(genOta, Qt::Key_Space);
  EXPECT_EQ(ota->modalRuns, runs + 1);
  EXPECT_EQ(ota->banks.back().first, 1);
  EXPECT_FALSE(menu->isVisible());
}

TEST_F(MainViewTest, ContextMenuOpensTheAboutBoxOnce) {
  Open(MakeSmall());
  int aboutRuns = 0;
  fake.modalSessions.push_back([&](ModalDialog& d) {
    if (auto* about = dynamic_cast<CAboutDlg*>(&d)) {
      ++aboutRuns;
      EXPECT_EQ(about->Version(), "2.0.6.4");
      about->UserClick(IDOK);
    }
  });
  const QPoint corner(3, 3);
  QContextMenuEvent press(QContextMenuEvent::Mouse, corner, view->mapToGlobal(corner));
  QApplication::sendEvent(view.get(), &press);
  QMenu* menu = view->contextMenu();
  ASSERT_TRUE(menu->isVisible());
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text(), QString::fromUtf8("About QVXMPTessaly\u2026"));
  menu->actions()[0]->trigger();
  menu->hide();
  EXPECT_EQ(aboutRuns, 1);
  EXPECT_TRUE(fake.modalSessions.empty());
  EXPECT_FALSE(dlg->ModalEnded());
}

TEST_F(MainViewTest, EscapeAndCloseEachEndTheDialogOnceWithIdcancel) {
  enum class How { Escape, Close, AltF4 };
  for (const How how : {How::Escape, How::Close, How::AltF4}) {
    SCOPED_TRACE(static_cast<int>(how));
    CQVXMPTessalyDlg& d = MakeSmall();
    QtHostUi ui;
    RegisterViews(ui);
    int ends = 0;
    bool viewShown = false;
    QTimer::singleShot(0, [&] {
      auto* v = TopLevel<CMainDialogView>();
      ASSERT_NE(v, nullptr);
      viewShown = true;
      // The view came before the dialog's start made the columns.
      EXPECT_EQ(v->list()->columnWidth(1), v->list()->viewport()->width() * 58 / 100);
      d.SetModalEndCallback([&d, &ends, v] {
        ++ends;
        v->done(d.ModalResult());
      });
      for (int twice = 0; twice < 2; ++twice) {
        if (how == How::Escape) QTest::keyClick(v->list(), Qt::Key_Escape);
        if (how == How::Close) v->close();
        if (how == How::AltF4) QTest::keyClick(v->list(), Qt::Key_F4, Qt::AltModifier);
      }
    });
    EXPECT_EQ(ui.RunModal(d), IDCANCEL);
    EXPECT_TRUE(viewShown);
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(CQVXMPTessalyApp::CloseMainDialog(d));
    EXPECT_NE(SettingsText().find("PACK_RESET=0\r\n"), std::string::npos) << SettingsText();
    EXPECT_EQ(fake.restarts, 0);
    std::filesystem::remove(settingsFile());
  }
}

// Escape while a cell editor is open drops the half-typed text: the cell,
// and so the saved settings, keep the address, and the dialog stays. The
// next Escape ends it as always.
TEST_F(MainViewTest, EscapeInACellEditorAbandonsTheEditAndKeepsTheDialog) {
  CQVXMPTessalyDlg& d = MakeSmall();
  QtHostUi ui;
  RegisterViews(ui);
  int ends = 0;
  QTimer::singleShot(0, [&] {
    auto* v = TopLevel<CMainDialogView>();
    ASSERT_NE(v, nullptr);
    d.SetModalEndCallback([&d, &ends, v] {
      ++ends;
      v->done(d.ModalResult());
    });
    CEditListView* list = v->list();
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 2)).center());
    auto* editor = list->findChild<QLineEdit*>("plainEditor");
    ASSERT_TRUE(editor && editor->isVisible());
    QTest::keyClicks(editor, "12");
    ASSERT_EQ(editor->text(), "0x0080100012");
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(Cell(0, 2), "0x00801000");
    EXPECT_EQ(d.m_listCtrl.GetCellColor(0, 2, 1), 0u);  // not marked as an error
    EXPECT_FALSE(d.ModalEnded());
    EXPECT_TRUE(v->isVisible());
    EXPECT_EQ(ends, 0);
    QTest::keyClick(list, Qt::Key_Escape);
  });
  EXPECT_EQ(ui.RunModal(d), IDCANCEL);
  EXPECT_EQ(ends, 1);
  EXPECT_TRUE(CQVXMPTessalyApp::CloseMainDialog(d));
  const std::string saved = SettingsText();
  EXPECT_NE(saved.find("PACK_FILE_ADDR0=0x00801000\r\n"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("0x0080100012"), std::string::npos) << saved;
}

// Cut cells of the image list show their whole text as a tooltip: a path
// elided in the middle, a version wider than its narrow column.
TEST_F(MainViewTest, CutImageCellsShowTheirWholeText) {
  Open(MakeSmall());
  CEditListView* list = view->list();
  const std::string path = "/home/operator/projects/firmware/release/build-2026-12-14/Bank0_APP_Image_v1.2.3.bin";
  dlg->m_listCtrl.SetItemText(1, 1, path);
  dlg->m_listCtrl.SetItemText(1, 4, "4.48.100.2000");
  dlg->m_listCtrl.SetItemText(0, 4, "1");
  auto index = [&](int row, int column) { return list->model()->index(row, column); };
  auto hover = [&](int row, int column) {
    const QPoint at = list->visualRect(index(row, column)).center();
    QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &help);
    return QToolTip::isVisible() ? QToolTip::text().toStdString() : std::string();
  };
  EXPECT_TRUE(list->IsCellTextCut(index(1, 1)));
  EXPECT_TRUE(list->IsCellTextCut(index(1, 4)));
  EXPECT_FALSE(list->IsCellTextCut(index(0, 4)));
  EXPECT_EQ(hover(1, 1), path);
  EXPECT_EQ(hover(1, 4), "4.48.100.2000");
  // The narrow version cell keeps its text on one line, as the path cell
  // does: wrapped at its dots it would show "4." over a cut "48.100...".
  auto lineHeight = [&](int row, int column) {
    QStyleOptionViewItem option;
    option.initFrom(list->viewport());
    option.features |= QStyleOptionViewItem::WrapText;  // as the list asks
    option.rect = list->visualRect(index(row, column));
    return list->itemDelegateForIndex(index(row, column))->sizeHint(option, index(row, column)).height();
  };
  EXPECT_EQ(lineHeight(1, 4), lineHeight(0, 4));
  EXPECT_EQ(lineHeight(1, 1), lineHeight(0, 4));
  SaveShot(list->grab(), "imagelist_version.png");
  QToolTip::hideText();
  EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, test::kWaitMs));
  EXPECT_EQ(hover(0, 4), "");
}

TEST_F(MainViewTest, OpeningSizeTabOrderLinesAndResizing) {
  Open(MakeSmall());
  CEditListView* list = view->list();
  auto columnsKeepTheirShares = [&] {
    const int width = list->viewport()->width();
    const int percent[] = {15, 58, 10, 8, 7};
    int sum = 0;
    for (int c = 0; c < 5; ++c) {
      EXPECT_EQ(list->columnWidth(c), width * percent[c] / 100) << c;
      sum += list->columnWidth(c);
    }
    EXPECT_LE(sum, width);
  };
  // Five columns and about twelve rows at the opening.
  const int rows = list->viewport()->height() / list->verticalHeader()->defaultSectionSize();
  EXPECT_GE(rows, 11);
  EXPECT_LE(rows, 14);
  columnsKeepTheirShares();
  // "Reset Tessaly" wears the model's look: its face and its red hover text.
  const QString resetLook = Get<QPushButton>(IDC_MFCBUTTON_RESET_TOOL)->styleSheet();
  EXPECT_NE(resetLook.indexOf("#f0f0f0"), -1) << resetLook.toStdString();
  EXPECT_NE(resetLook.indexOf("#ff0000"), -1) << resetLook.toStdString();
  EXPECT_TRUE(view->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(view->windowFlags() & Qt::WindowMaximizeButtonHint);

  // Tab order: top to bottom, the options and commands before the log pane.
  std::map<QWidget*, int32_t> ids;
  for (const auto& [id, state] : dlg->Controls()) ids[view->control(id)] = id;
  std::vector<int32_t> chain;
  QWidget* w = view->control(IDC_MFCBUTTON_RESET_TOOL);
  do {
    if (ids.count(w) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) chain.push_back(ids[w]);
    w = w->nextInFocusChain();
  } while (w != view->control(IDC_MFCBUTTON_RESET_TOOL));
  EXPECT_EQ(chain, kSmallTabOrder);

  // The orange lines lie in the gaps the layout leaves for them.
  auto inView = [&](QWidget* c) { return QRect(c->mapTo(view.get(), QPoint(0, 0)), c->size()); };
  const QPoint corner = view->SeparatorCorner();
  QWidget* log = view->control(IDC_EDIT_LOG);
  QWidget* confirm = view->control(IDC_BUTTON_PACK);
  EXPECT_GT(corner.y(), inView(view->control(IDC_BUTTON_SHOW_DETAIL)).bottom());
  EXPECT_LT(corner.y(), inView(log).top());
  EXPECT_GT(corner.x(), inView(confirm).right());
  EXPECT_LT(corner.x(), inView(log).left());
  const QImage shot = view->grab().toImage();
  const QColor orange(255, 170, 0);
  EXPECT_EQ(shot.pixelColor(2, corner.y()), orange);
  EXPECT_EQ(shot.pixelColor(view->width() - 3, corner.y()), orange);
  EXPECT_EQ(shot.pixelColor(corner.x(), view->height() - 3), orange);

  view->resize(1000, 700);
  QApplication::processEvents();
  ASSERT_EQ(view->size(), QSize(1000, 700));
  const QSize listBefore = list->size();
  const QSize logBefore = log->size();
  const QSize confirmBefore = confirm->size();
  view->resize(1400, 900);
  QApplication::processEvents();
  EXPECT_GT(list->width(), listBefore.width());
  EXPECT_GT(log->width(), logBefore.width());
  EXPECT_GT(log->height(), logBefore.height());
  EXPECT_EQ(confirm->size(), confirmBefore);
  columnsKeepTheirShares();
}

// Tab walks the window's order with real key presses, through the image
// list and out of it, and Shift+Tab walks it back; in the list the arrow
// keys move, and Tab or Shift+Tab from an open cell editor commits it and
// leaves the list.
TEST_F(MainViewTest, TabAndShiftTabWalkTheOrderInAndOutOfTheImageList) {
  Open(MakeSmall());
  std::map<QWidget*, int32_t> ids;
  for (const auto& [id, state] : dlg->Controls()) ids[view->control(id)] = id;
  auto walk = [&](int32_t from, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    view->control(from)->setFocus(Qt::OtherFocusReason);
    std::vector<int32_t> seen = {from};
    while (seen.size() < kSmallTabOrder.size()) {
      QTest::keyClick(QApplication::focusWidget(), key, modifiers);
      const auto found = ids.find(QApplication::focusWidget());
      seen.push_back(found == ids.end() ? -1 : found->second);
    }
    return seen;
  };
  EXPECT_EQ(walk(IDC_MFCBUTTON_RESET_TOOL, Qt::Key_Tab, {}), kSmallTabOrder);
  EXPECT_EQ(walk(IDC_EDIT_LOG, Qt::Key_Backtab, Qt::ShiftModifier),
            std::vector<int32_t>(kSmallTabOrder.rbegin(), kSmallTabOrder.rend()));
  // The order is a ring: Tab goes on from the log pane to the first
  // control, Shift+Tab back.
  view->control(IDC_EDIT_LOG)->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(view->control(IDC_EDIT_LOG), Qt::Key_Tab);
  EXPECT_TRUE(view->control(IDC_MFCBUTTON_RESET_TOOL)->hasFocus());
  QTest::keyClick(view->control(IDC_MFCBUTTON_RESET_TOOL), Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_TRUE(view->control(IDC_EDIT_LOG)->hasFocus());

  CEditListView* list = view->list();
  list->setFocus(Qt::TabFocusReason);
  list->setCurrentIndex(list->model()->index(0, 2));
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(list->currentIndex(), list->model()->index(1, 2));
  EXPECT_TRUE(list->hasFocus());

  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int32_t reached;
  } presses[] = {{Qt::Key_Tab, {}, IDC_BUTTON_BROWSE}, {Qt::Key_Backtab, Qt::ShiftModifier, IDC_MFCBUTTON_RESET_TOOL}};
  for (const auto& press : presses) {
    SCOPED_TRACE(press.reached);
    QLineEdit* editor = TypeAddress(1, "3000");
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, press.key, press.modifiers);
    EXPECT_EQ(Cell(1, 2), "0x00003000");
    EXPECT_FALSE(editor->isVisible());
    EXPECT_TRUE(view->control(press.reached)->hasFocus());
    dlg->m_listCtrl.SetItemText(1, 2, "0x00810000");
  }
  EXPECT_TRUE(fake.messages.empty());  // Tab packs nothing
}

TEST_F(MainViewTest, ShowDetailPlacesTheFlashMapBesideTheWindow) {
  Open(Make(0x6093C));
  CShowFlashView* map = view->flashView();
  ASSERT_NE(map, nullptr);
  EXPECT_FALSE(map->isVisible());
  EXPECT_TRUE(map->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(map->parentWidget(), view.get());

  QTest::mouseClick(Get<QPushButton>(IDC_BUTTON_SHOW_DETAIL), Qt::LeftButton);
  ASSERT_TRUE(map->isVisible());
  EXPECT_EQ(Get<QPushButton>(IDC_BUTTON_SHOW_DETAIL)->text(), "Hide");
  const CQVXMPTessalyDlg::WindowPlacement at = view->Placement();
  EXPECT_EQ(at.right, view->frameGeometry().x() + view->frameGeometry().width());
  QWidget* detail = view->control(IDC_BUTTON_SHOW_DETAIL);
  EXPECT_EQ(at.detailCentreY, detail->mapToGlobal(QPoint(0, detail->height() / 2)).y());
  // Beside the window where the screen has room for it, else moved onto the
  // screen off the toggle and the log's newest lines; the window, its caption
  // included, centred on the toggle's height.
  const QRect available = view->screen()->availableGeometry();
  const int mapTop = at.detailCentreY - dlg->m_pShowFlashDlg->WindowHeight() / 2 - CShowFlashView::kCaptionHeight / 2;
  const QRect wanted(at.right, mapTop, map->width(), map->height());
  const std::vector<QRect> keep = view->FlashMapKeepClear();
  ASSERT_EQ(keep.size(), 4u);
  EXPECT_EQ(keep[0], QRect(detail->mapToGlobal(QPoint(0, 0)), detail->size()));
  // The last message's lines, the pane below them, the pane: one in the next.
  EXPECT_TRUE(keep[2].contains(keep[1]) && keep[3].contains(keep[2]));
  EXPECT_EQ(map->pos(), PlaceFlashMap(wanted, view->frameGeometry(), available, keep));
  EXPECT_TRUE(available.contains(map->geometry()) || map->width() > available.width() ||
              map->height() > available.height());
  if (available.contains(wanted)) {
    EXPECT_EQ(map->x(), at.right);
    EXPECT_LE(std::abs(map->y() + map->height() / 2 - at.detailCentreY), 1);
  }

  // The window and its map side by side.
  const QPixmap main = view->grab();
  const QPixmap side = map->grab();
  QPixmap both(main.width() + side.width(), std::max(main.height(), side.height()));
  both.fill(Qt::white);
  QPainter painter(&both);
  painter.drawPixmap(0, 0, main);
  painter.drawPixmap(main.width(), std::max(0, at.detailCentreY - view->y() - side.height() / 2), side);
  painter.end();
  SaveShot(both, "maindialog_flashmap.png");

  QTest::mouseClick(Get<QPushButton>(IDC_BUTTON_SHOW_DETAIL), Qt::LeftButton);
  EXPECT_FALSE(map->isVisible());
  EXPECT_EQ(Get<QPushButton>(IDC_BUTTON_SHOW_DETAIL)->text(), "Show Detail");
}

// The flash map window, opened from the keyboard and closed with its own
// button: the main window is active again with the focus on "Show Detail",
// so its keys act at once, with no click on it first. On X without a window
// manager the press on the button activates the map only after the release
// has hidden it, and then no window is active: the click comes here when
// the platform has made no window active (the map active, as a window
// manager makes it, and the main window still active are cases too).
TEST_F(MainViewTest, ClosingTheFlashMapHandsTheFocusBackToTheMainWindow) {
  Open(MakeSmall());
  CShowFlashView* map = view->flashView();
  QWidget* detail = view->control(IDC_BUTTON_SHOW_DETAIL);
  view->control(IDC_BUTTON_REMOVE_ALL)->setFocus(Qt::TabFocusReason);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_TRUE(detail->hasFocus());
  // A window of no owner that goes away while active leaves none active.
  QWidget elsewhere;
  elsewhere.setObjectName("elsewhere");
  const std::pair<const char*, std::function<void()>> actives[] = {
      {"none", [&] {
         elsewhere.show();
         elsewhere.activateWindow();
         ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere, test::kWaitMs));
         elsewhere.hide();
         ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activeWindow() == nullptr; }, test::kWaitMs));
       }},
      {"the map", [&] {
         map->activateWindow();
         ASSERT_TRUE(QTest::qWaitForWindowActive(map, test::kWaitMs));
       }},
      {"the main window", [&] {
         view->activateWindow();
         ASSERT_TRUE(QTest::qWaitForWindowActive(view.get(), test::kWaitMs));
       }},
  };
  for (const auto& [active, activate] : actives) {
    SCOPED_TRACE(active);
    QTest::keyClick(detail, Qt::Key_Space);
    ASSERT_TRUE(map->isVisible());
    activate();
    QTest::mouseClick(map->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(map->isVisible());
    EXPECT_EQ(Get<QPushButton>(IDC_BUTTON_SHOW_DETAIL)->text(), "Show Detail");
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == view.get() && detail->hasFocus(); },
                                test::kWaitMs));
  }
  // Tab goes on from there.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_TRUE(view->control(IDC_COMBO_FLASH_SIZE)->hasFocus());
}

// A cell editor open when the flash map's close button is clicked: the edit
// goes in, and the focus the editor had goes to the image list, on the
// edited cell, never to the next control of the window's order. The editor
// may close before the click, as its window stops being active (a window
// manager activating the map, or the press leaving no window active), or
// under the click, while its window still is.
TEST_F(MainViewTest, ClosingTheFlashMapOverAnOpenCellEditorHandsTheFocusToTheList) {
  Open(MakeSmall());
  CShowFlashView* map = view->flashView();
  CEditListView* list = view->list();
  QWidget elsewhere;
  elsewhere.setObjectName("elsewhere");
  struct Case {
    const char* active;
    const char* typed;
    const char* cell;
    std::function<void()> activate;
  };
  const Case cases[] = {
      {"none", "2000", "0x00002000",
       [&] {
         elsewhere.show();
         elsewhere.activateWindow();
         ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere, test::kWaitMs));
         elsewhere.hide();
         ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activeWindow() == nullptr; }, test::kWaitMs));
       }},
      {"the map", "3000", "0x00003000",
       [&] {
         map->activateWindow();
         ASSERT_TRUE(QTest::qWaitForWindowActive(map, test::kWaitMs));
       }},
      {"the main window", "4000", "0x00004000", [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.active);
    QTest::mouseClick(Get<QPushButton>(IDC_BUTTON_SHOW_DETAIL), Qt::LeftButton);
    ASSERT_TRUE(map->isVisible());
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get(), test::kWaitMs));
    // The press of a double click makes its cell current.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(1, 2)).center());
    QLineEdit* editor = TypeAddress(1, c.typed);
    ASSERT_TRUE(editor && editor->hasFocus());
    c.activate();
    QTest::mouseClick(map->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(map->isVisible());
    EXPECT_EQ(Cell(1, 2), c.cell);
    EXPECT_FALSE(editor->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == view.get(); }, test::kWaitMs));
    EXPECT_TRUE(list->hasFocus()) << "the focus is on "
                                  << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                                                  : std::string("nothing"));
    EXPECT_EQ(list->currentIndex(), list->model()->index(1, 2));
    // The list's keys act at once: Up moves to the row above.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    EXPECT_EQ(list->currentIndex(), list->model()->index(0, 2));
  }
}

TEST_F(MainViewTest, PressOnTheBackgroundCommitsTheEditorAndFocusesConfirm) {
  Open(MakeSmall());
  QLineEdit* editor = TypeAddress(1, "2000");
  ASSERT_NE(editor, nullptr);
  QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(3, view->height() - 3));
  EXPECT_EQ(Cell(1, 2), "0x00002000");
  EXPECT_FALSE(editor->isVisible());
  EXPECT_TRUE(view->control(IDC_BUTTON_PACK)->hasFocus());
  EXPECT_TRUE(fake.messages.empty());  // a press packs nothing
}

TEST_F(MainViewTest, LogPaneShowsTheModelsLogInAFixedFont) {
  Open(MakeSmall());
  auto* log = Get<QPlainTextEdit>(IDC_EDIT_LOG);
  EXPECT_TRUE(log->isReadOnly());
  // Fixed-pitch whatever fonts are installed: the flag and the glyphs agree.
  const QFontInfo shown(log->font());
  EXPECT_TRUE(shown.fixedPitch()) << shown.family().toStdString();
  EXPECT_TRUE(QFontDatabase::isFixedPitch(shown.family())) << shown.family().toStdString();
  const QFontMetrics metrics(log->font());
  EXPECT_EQ(metrics.horizontalAdvance("iiii:.."), metrics.horizontalAdvance("WWWW0MM"));
  dlg->AppendLog("first line\r\n");
  dlg->AppendLog("second line\r\n");
  EXPECT_TRUE(log->toPlainText().endsWith("first line\n[00:00:00]second line\n")) << log->toPlainText().toStdString();
}

TEST_F(MainViewTest, AboutViewShowsNameAndVersionAndEndsWithOkOrEscape) {
  CAboutDlg about(CQVXMPTessalyDlg::kCaption);
  QtHostUi ui;
  RegisterViews(ui);
  QTimer::singleShot(0, [&] {
    auto* v = TopLevel<CAboutView>();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->windowTitle(), "About QVXMPTessaly");
    EXPECT_EQ(qobject_cast<QLabel*>(v->control(CAboutDlg::IDC_STATIC_NAME))->text(), "MP_Tessaly");
    EXPECT_EQ(qobject_cast<QLabel*>(v->control(CAboutDlg::IDC_STATIC_VERSION))->text(), "Version 2.0.6.4");
    SaveShot(v->grab(), "about.png");
    QTest::mouseClick(qobject_cast<QPushButton*>(v->control(IDOK)), Qt::LeftButton);
  });
  EXPECT_EQ(ui.RunModal(about), IDOK);
  QTimer::singleShot(0, [&] {
    auto* v = TopLevel<CAboutView>();
    ASSERT_NE(v, nullptr);
    QTest::keyClick(v, Qt::Key_Escape);
  });
  EXPECT_EQ(ui.RunModal(about), IDCANCEL);
}

}  // namespace
}  // namespace tessaly
