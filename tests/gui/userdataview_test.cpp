/*
 * Tests the user-data dialog's Qt view through QtHostUi::RunModal, which blocks until the view
 * closes. Each test therefore queues a zero-delay timer callback before the run. That callback
 * runs inside the modal loop, finds the shown view, drives it with clicks and keys, and ends the
 * run. Afterwards the test checks the returned code, the fake host's recorded messages and the
 * settings store.
 */
#include "gui/userdataview.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <tuple>

#include "gui/editlistview.h"
#include "gui/qthost.h"
#include "tests/gui/qtestapp.h"
#include "tests/support/fakehost.h"
#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

class UserDataViewTest : public ::testing::Test {
 protected:
  // The QApplication must exist before any widget of the suite is built.
  static void SetUpTestSuite() {
    test::EnsureQApplication();
  }
};

// Returns the first visible CUserDataView among top-level windows, or nullptr if none is shown; it
// is only useful from inside a running modal loop.
CUserDataView* OpenView() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* view = qobject_cast<CUserDataView*>(w); view && view->isVisible()) return view;
  return nullptr;
}

// A user-data dialog over an empty list whose browse button picks one
// 16-byte file, a.bin, with its view registered.
struct OneFileRun {
  // Members initialise in declaration order, so dir precedes a, and fake precedes host.
  test::TempDir dir;
  std::string a = dir.Write("a.bin", std::vector<uint8_t>(16, 1)).string();
  MemorySettingsStore store;
  test::FakeHost fake;
  // ChooseOnce queues a.bin as the one file choice before the host is taken, so the view's browse
  // button picks it.
  Host host = ChooseOnce(fake, a);
  CUserDataDlg model{host, store, false};
  QtHostUi ui;

  OneFileRun() {
    model.SetAddressRange(0x00800000, 0x00800000, 0xFFFFFFFF);
    RegisterUserDataView(ui);
  }
  // std::tie yields references, so a test's structured bindings alias run's members and run must
  // outlive them.
  auto Parts() { return std::tie(a, store, fake, model, ui); }

 private:
  static Host ChooseOnce(test::FakeHost& fake, const std::string& file) {
    fake.fileChoices.push_back({file});
    return fake.host();
  }
};

TEST_F(UserDataViewTest, OverlappingRowsKeepTheViewOpen) {
  test::TempDir dir;
  // a spans 0x00801000..0x00802000 inclusive (0x1001 bytes), and b starts at 0x00802000, so the
  // two rows share one byte.
  const std::string a = dir.Write("a.bin", std::vector<uint8_t>(0x1001, 1)).string();
  const std::string b = dir.Write("b.bin", std::vector<uint8_t>(0x1000, 2)).string();
  MemorySettingsStore store;
  const char* ini = CUserDataDlg::kSettingsPath;
  // The preloaded settings make the model open with two rows.
  store.Write(ini, "FileSelect", "UIS_EXTFLASH_FILE_NUM", "2");
  store.Write(ini, "FileSelect", "UIS_EXTFLASH_ADDR0", "0x00801000");
  store.Write(ini, "FileSelect", "UIS_EXTFLASH_PATH0", a);
  store.Write(ini, "FileSelect", "UIS_EXTFLASH_ADDR1", "0x00802000");
  store.Write(ini, "FileSelect", "UIS_EXTFLASH_PATH1", b);

  test::FakeHost fake;  // records the model's boxes
  Host host = fake.host();
  CUserDataDlg model(host, store, false);
  model.SetAddressRange(0x00800000, 0x00800000, 0xFFFFFFFF);
  QtHostUi ui;
  RegisterUserDataView(ui);

  bool stillOpen = false;
  int columnPath = 0, listWidth = 0;
  QTimer::singleShot(0, [&] {
    CUserDataView* view = OpenView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->windowTitle(), "UserData");
    // Three rows: the two stored ones and one more; row 1's size column shows b's 0x1000.
    EXPECT_EQ(view->list()->model()->rowCount(), 3);
    EXPECT_EQ(view->list()->model()->index(1, 3).data().toString(), "0x1000");
    listWidth = view->list()->viewport()->width();
    columnPath = view->list()->columnWidth(CUserDataDlg::kColumnPath);
    // Confirming with the overlap records one message box and must leave the view open; stillOpen
    // captures that after events are processed.
    QTest::mouseClick(view->button(IDOK), Qt::LeftButton);
    QApplication::processEvents();
    stillOpen = view->isVisible();
    const std::filesystem::path shots = TESSALY_SCREENSHOT_DIR;
    std::filesystem::create_directories(shots);
    EXPECT_TRUE(view->grab().save(QString::fromStdString((shots / "userdata.png").string())));
    QTest::mouseClick(view->button(IDCANCEL), Qt::LeftButton);
  });
  EXPECT_EQ(ui.RunModal(model), IDCANCEL);
  EXPECT_TRUE(stillOpen);
  ASSERT_EQ(fake.messages.size(), 1u);
  EXPECT_EQ(fake.messages[0].text, "Overlapping Exists!");
  // The path column gets 60% of the list's viewport, e.g. 300 px of 500.
  EXPECT_EQ(columnPath, listWidth * 60 / 100);
}

TEST_F(UserDataViewTest, ConfirmEndsTheRunAndEscapeCancels) {
  OneFileRun run;
  auto [a, store, fake, model, ui] = run.Parts();

  QTimer::singleShot(0, [&] {
    CUserDataView* view = OpenView();
    ASSERT_NE(view, nullptr);
    // Browse fills row 0 with a.bin at the range's start set by SetAddressRange.
    QTest::mouseClick(view->button(CUserDataDlg::IDC_BUTTON_BROWSE), Qt::LeftButton);
    EXPECT_EQ(view->list()->model()->index(0, 2).data().toString(), "0x00800000");
    QTest::mouseClick(view->button(IDOK), Qt::LeftButton);
  });
  EXPECT_EQ(ui.RunModal(model), IDOK);
  // A confirmed run writes the chosen path to the settings store.
  EXPECT_EQ(store.Read(CUserDataDlg::kSettingsPath, "FileSelect", "UIS_EXTFLASH_PATH0", ""), a);

  QTimer::singleShot(0, [&] {
    CUserDataView* view = OpenView();
    ASSERT_NE(view, nullptr);
    QTest::keyClick(view, Qt::Key_Escape);
  });
  // The same model runs a second time; Escape ends it with IDCANCEL and no message box.
  EXPECT_EQ(ui.RunModal(model), IDCANCEL);
  EXPECT_TRUE(fake.messages.empty());
}

// Tab and Shift+Tab leave the list for the buttons around it (the order
// wraps from the first control to the last); the arrow keys move within it.
TEST_F(UserDataViewTest, TabLeavesTheListAndArrowsMoveWithin) {
  OneFileRun run;
  auto [a, store, fake, model, ui] = run.Parts();

  bool checked = false;
  QTimer::singleShot(0, [&] {
    CUserDataView* view = OpenView();
    ASSERT_NE(view, nullptr);
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view, test::kWaitMs));
    CEditListView* list = view->list();
    list->setFocus(Qt::TabFocusReason);
    list->setCurrentIndex(list->model()->index(0, CUserDataDlg::kColumnPath));
    // Right moves from the path column to the address column, so focus stays inside the list.
    QTest::keyClick(list, Qt::Key_Right);
    EXPECT_EQ(list->currentIndex(), list->model()->index(0, CUserDataDlg::kColumnAddress));
    QTest::keyClick(list, Qt::Key_Tab);
    EXPECT_TRUE(view->button(CUserDataDlg::IDC_BUTTON_BROWSE)->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(list->hasFocus());
    // From the list, Shift+Tab wraps past the first control to Cancel.
    QTest::keyClick(list, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(view->button(IDCANCEL)->hasFocus());
    checked = true;
    // reject ends the run with IDCANCEL, so the test's result does not hang on a key.
    view->reject();
  });
  EXPECT_EQ(ui.RunModal(model), IDCANCEL);
  EXPECT_TRUE(checked);
}

// Escape in an open cell editor abandons the edit and leaves the dialog
// open; the next Escape cancels the dialog.
TEST_F(UserDataViewTest, EscapeInACellEditorKeepsTheDialog) {
  OneFileRun run;
  auto [a, store, fake, model, ui] = run.Parts();

  bool stayed = false;
  QTimer::singleShot(0, [&] {
    CUserDataView* view = OpenView();
    ASSERT_NE(view, nullptr);
    QTest::mouseClick(view->button(CUserDataDlg::IDC_BUTTON_BROWSE), Qt::LeftButton);
    CEditListView* list = view->list();
    const QModelIndex address = list->model()->index(0, CUserDataDlg::kColumnAddress);
    ASSERT_EQ(address.data().toString(), "0x00800000");
    // A double-click on the address cell opens the line editor named "plainEditor".
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(address).center());
    auto* editor = list->findChild<QLineEdit*>("plainEditor");
    ASSERT_TRUE(editor && editor->isVisible());
    QTest::keyClicks(editor, "12");
    QTest::keyClick(editor, Qt::Key_Escape);
    QApplication::processEvents();
    // Both the view still showing and the model's modal run not ended are needed to count as
    // staying.
    stayed = view->isVisible() && !model.ModalEnded();
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(address.data().toString(), "0x00800000");
    QTest::keyClick(list, Qt::Key_Escape);
  });
  EXPECT_EQ(ui.RunModal(model), IDCANCEL);
  EXPECT_TRUE(stayed);
  EXPECT_TRUE(fake.messages.empty());
  // An empty ADDR0 shows the cancelled run saved nothing.
  EXPECT_EQ(store.Read(CUserDataDlg::kSettingsPath, "FileSelect", "UIS_EXTFLASH_ADDR0", ""), "");
}

}  // namespace
}  // namespace tessaly
