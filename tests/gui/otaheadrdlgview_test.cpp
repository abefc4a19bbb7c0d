/*
 * Tests that drive the Qt view of the OTA header dialog through real modal runs and check that the
 * widgets mirror the model and feed user input back into it. Each fixture moves the process into a
 * fresh working folder and points the executable folder at a temporary one, so a test can toggle
 * the key.switch marker. Message boxes and choosers go to a scripted fake, while DoModal runs
 * through the registered Qt view. Run queues the user's session on a zero-delay timer so it
 * executes inside the modal loop. Afterwards, results are checked against the model, the fake's
 * recorded messages and the settings file.
 */
#include "gui/otaheadrdlgview.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>

#include "gui/editlistview.h"
#include "gui/qthost.h"
#include "platform/exedir.h"
#include "tests/gui/qtestapp.h"
#include "tests/support/fakehost.h"
#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

using Dlg = COTAHeadrDlg;
using View = COTAHeadrDlgView;

// The model's host: boxes and choosers scripted, modal runs through the
// registered Qt views.
struct ViewHostUi : HostUi {
  ViewHostUi(test::FakeHost& f, QtHostUi& q) : fake(f), qt(q) {}
  int32_t ShowMessage(std::string_view text, std::string_view caption, MsgIcon icon, MsgButtons buttons) override {
    return fake.ShowMessage(text, caption, icon, buttons);
  }
  std::vector<std::string> ChooseFiles(const FileChooser& chooser) override { return fake.ChooseFiles(chooser); }
  std::optional<std::string> ChooseFolder(std::string_view title, std::string_view initialFolder) override {
    return fake.ChooseFolder(title, initialFolder);
  }
  int32_t RunModal(ModalDialog& dialog) override { return qt.RunModal(dialog); }
  test::FakeHost& fake;
  QtHostUi& qt;
};

// A Tirn2 dialog run through its view in a fresh working folder, with a
// folder of the test's own as the executable's (for dll/key.switch).
class OtaHeadrDlgViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::EnsureQApplication(); }

  // oldCwd_ is captured in the initializer list, before the body changes the working folder, so
  // the destructor can restore it.
  OtaHeadrDlgViewTest() : oldCwd_(std::filesystem::current_path()) {
    std::filesystem::create_directories(dir.path() / "work");
    std::filesystem::create_directories(dir.path() / "exe" / "dll");
    std::filesystem::current_path(dir.path() / "work");
    // The marker written by SetMarker lands where the model looks for the executable's folder; the
    // destructor clears this with an empty path.
    SetExecutableDirForTesting(dir.path() / "exe");
    model.CreateOTAGenOper(0x6093C);
    // The view must be registered before any Run, since RunModal on the Qt host shows the
    // registered view for the model.
    RegisterOTAHeadrDlgView(ui);
  }
  ~OtaHeadrDlgViewTest() override {
    SetExecutableDirForTesting({});
    std::filesystem::current_path(oldCwd_);
  }

  void SetMarker(bool present) {
    // Only the marker's presence matters, so an empty file suffices; removing an absent file just
    // returns false.
    if (present) dir.WriteText("exe/dll/key.switch", "");
    else std::filesystem::remove(dir.path() / "exe" / "dll" / "key.switch");
  }

  // An image info for every bank-0 row, 256 KiB apart, that Confirm
  // accepts: fixed sizes, but the APP's default size and its address editable.
  void AddInfos() {
    std::string name;
    int32_t offset = 0;
    // Rows are enumerated until GetOTAImageNameAndOffset returns nonzero; row i gets address
    // 0x00900000 + 0x40000*i, so row 2 gets 0x00980000.
    for (int32_t i = 0; model.GetOTAImageNameAndOffset(i, 0, name, offset) == 0; ++i)
      model.AddImageInfo({name, 0x00900000u + 0x40000u * static_cast<uint32_t>(i), 0,
                          name == kApp ? 0xFFFFFFFFu : 0x1000u});
  }

  // Runs the dialog; `session` acts as the user on the shown view. Whatever
  // the session leaves open is cancelled, so that a failed check cannot hang.
  int32_t Run(std::function<void(View&)> session) {
    // The single shot is queued before DoModal starts its event loop, so it fires once the modal
    // loop runs and the view is up; the last visible top-level View is taken.
    QTimer::singleShot(0, [&] {
      View* view = nullptr;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* v = qobject_cast<View*>(w); v && v->isVisible()) view = v;
      ++sessions;
      ASSERT_NE(view, nullptr);
      view->activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowActive(view, test::kWaitMs));
      session(*view);
      // Rejecting ends the modal loop so DoModal returns even when the session leaves the dialog
      // open.
      if (view->isVisible()) view->reject();
    });
    const int32_t before = sessions;
    const int32_t result = model.DoModal();
    // The session counter shows whether the timer ran during this DoModal, which means the view
    // was actually shown.
    EXPECT_EQ(sessions, before + 1) << "the view was not shown";
    return result;
  }

  static int32_t RowOf(const Dlg& d, const std::string& name) {
    for (int32_t r = 0; r < d.m_listCtrl.GetItemCount(); ++r)
      if (d.m_listCtrl.GetItemText(r, Dlg::kColumnName) == name) return r;
    // -1 means no row carries that name.
    return -1;
  }

  // The user opens the editor of a cell and types into it.
  static QLineEdit* TypeInCell(View& view, int32_t row, int32_t column, const QString& text) {
    CEditListView* list = view.list();
    const QPoint at = list->visualRect(list->model()->index(row, column)).center();
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    // The double-click opens the cell's editor, found by its object name; nullptr tells the caller
    // the edit did not open.
    auto* editor = list->viewport()->findChild<QLineEdit*>("plainEditor");
    if (!editor || !editor->isVisible()) return nullptr;
    // Selecting all first makes the typed text replace the cell's contents rather than extend
    // them.
    editor->selectAll();
    QTest::keyClicks(editor, text);
    return editor;
  }

  // A point of the dialog's own background.
  static QPoint Background(View& view) {
    const QPoint corner(3, 3);
    // The corner must hold no child widget, so a click there lands on the dialog itself and takes
    // focus away from editors and fields.
    EXPECT_EQ(view.childAt(corner), nullptr);
    return corner;
  }

  static constexpr const char* kApp = "Bank0 APP Image";

  test::TempDir dir;
  test::FakeHost fake;  // the model's boxes and choosers
  QtHostUi ui;
  // Declaration order matters: viewUi, host and model each refer to members declared above them,
  // which are constructed first.
  ViewHostUi viewUi{fake, ui};
  Host host{viewUi, fake, fake, fake};
  FileSettingsStore files;
  Dlg model{host, files};
  int32_t sessions = 0;

 private:
  std::filesystem::path oldCwd_;
};

TEST_F(OtaHeadrDlgViewTest, ControlsAreDrawnAsTheModelSaysWithAndWithoutTheKeyMarker) {
  const struct {
    bool marker;
    const char* screenshot;
  } cases[] = {{false, "otaheadrdlg.png"}, {true, "otaheadrdlg_key.png"}};
  // The settings file uses CRLF lines; the key path should appear only when the marker is present,
  // and OTA_BIN_VER1=2 supplies the first version field.
  dir.WriteText("work/PackSetting.ini", "[OTAHeader]\r\nIDC_EDIT_RSA_KEY=/keys/ota_private.pem\r\nOTA_BIN_VER1=2\r\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.screenshot);
    SetMarker(c.marker);
    AddInfos();
    Run([&](View& view) {
      EXPECT_EQ(view.windowTitle(), "Gen OTA Header");
      // Every control of the model has its widget, shown, checked and
      // captioned as its state says.
      for (const auto& [id, state] : model.Controls()) {
        SCOPED_TRACE(id);
        QWidget* w = view.control(id);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->objectName(), QStringLiteral("control%1").arg(id));
        EXPECT_EQ(w->isHidden(), !state.visible);
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
          EXPECT_EQ(b->text().toStdString(), state.text);
          if (b->isCheckable()) {
            EXPECT_EQ(b->isChecked(), state.check == BST_CHECKED);
          }
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
          EXPECT_EQ(l->text().toStdString(), state.text);
        } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
          EXPECT_EQ(e->text().toStdString(), state.text);
        }
      }
      // Without the marker nothing is signed: no key row, SHA256 chosen;
      // with it the key row and no check type.
      for (const int32_t id : {Dlg::IDC_STATIC_RSA_KEY, Dlg::IDC_EDIT_RSA_KEY, Dlg::IDC_BUTTON_RSA_KEY_BROWSE})
        EXPECT_EQ(view.control(id)->isVisible(), c.marker);
      for (const int32_t id : {Dlg::IDC_STATIC_CHECK, Dlg::IDC_RADIO_OTA_CRC, Dlg::IDC_RADIO_OTA_SHA256})
        EXPECT_EQ(view.control(id)->isVisible(), !c.marker);
      EXPECT_EQ(static_cast<QLineEdit*>(view.control(Dlg::IDC_EDIT_RSA_KEY))->text(),
                c.marker ? "/keys/ota_private.pem" : "");
      EXPECT_FALSE(view.control(Dlg::IDC_COMBO_OTA_SIZE)->isVisible());
      // OK is the default button, so Enter in the dialog reaches Confirm.
      EXPECT_TRUE(static_cast<QPushButton*>(view.control(IDOK))->isDefault());
      // The version fields read 2, 0, 0, 1: the first comes from OTA_BIN_VER1 in the settings
      // file.
      for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(view.versionField(i)->text(), QString("2001").mid(i, 1));

      // The rows, and three equal columns over the list's width.
      CEditListView* list = view.list();
      ASSERT_EQ(list->model()->rowCount(), model.m_listCtrl.GetItemCount());
      const int32_t app = RowOf(model, kApp);
      // The APP is row 2, so its address is 0x00900000 + 2*0x40000 = 0x00980000, shown zero-padded
      // to eight hex digits.
      EXPECT_EQ(list->model()->index(app, Dlg::kColumnAddress).data().toString(), "0x00980000");
      // Although AddInfos gives the APP size 0xFFFFFFFF, the list is expected to show 0x00015000.
      EXPECT_EQ(list->model()->index(app, Dlg::kColumnSize).data().toString(), "0x00015000");
      const int width = list->viewport()->width();
      // With a viewport 600 pixels wide, each column should be 200, within 2 pixels either way.
      for (int32_t column = 0; column < 3; ++column) EXPECT_NEAR(list->columnWidth(column), width / 3, 2);

      const std::filesystem::path shots = TESSALY_SCREENSHOT_DIR;
      std::filesystem::create_directories(shots);
      // Screenshots go to the build-defined screenshot folder, one per marker case.
      EXPECT_TRUE(view.grab().save(QString::fromStdString((shots / c.screenshot).string())));
    });
  }
}

// Tab and Shift+Tab leave the image list for the controls below and above
// it (without the key row, the order wraps to the last control); the arrow
// keys move within it.
TEST_F(OtaHeadrDlgViewTest, TabLeavesTheImageListAndArrowsMoveWithin) {
  AddInfos();
  Run([&](View& view) {
    CEditListView* list = view.list();
    list->setFocus(Qt::TabFocusReason);
    // Focus starts on row 0, so the Down key should move to row 1 without leaving the list.
    list->setCurrentIndex(list->model()->index(0, 0));
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(list->currentIndex(), list->model()->index(1, 0));
    QTest::keyClick(list, Qt::Key_Tab);
    EXPECT_TRUE(view.control(Dlg::IDC_RADIO_OTA_CRC)->hasFocus());
    // Shift+Tab from the first control below the list brings focus back into it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(list->hasFocus());
    QTest::keyClick(list, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(view.control(IDCANCEL)->hasFocus());
  });
}

TEST_F(OtaHeadrDlgViewTest, ATypedAddressIsCheckedWhenThePressOnTheBackgroundEndsTheEdit) {
  const struct {
    const char* typed;
    const char* shown;
    QColor colour;
  } cases[] = {{"1001", "0x1001", QColor(255, 0, 0)}, {"C00000", "0x00C00000", QColor(0, 0, 0)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    AddInfos();
    Run([&](View& view) {
      const int32_t app = RowOf(model, kApp);
      QLineEdit* editor = TypeInCell(view, app, Dlg::kColumnAddress, c.typed);
      ASSERT_NE(editor, nullptr);
      QTest::mouseClick(&view, Qt::LeftButton, {}, Background(view));
      EXPECT_FALSE(editor->isVisible());
      EXPECT_FALSE(model.m_listCtrl.IsEditing());
      const QModelIndex cell = view.list()->model()->index(app, Dlg::kColumnAddress);
      EXPECT_EQ(cell.data().toString(), c.shown);
      EXPECT_EQ(cell.data(Qt::ForegroundRole).value<QBrush>().color(), c.colour);
    });
  }
}

// Enter reaches Confirm while the cell editor still holds the typed text:
// the text counts, and Confirm runs once.
TEST_F(OtaHeadrDlgViewTest, EnterWithAnOpenCellEditorCommitsItThenConfirmsOnce) {
  const struct {
    const char* typed;
    int32_t result;
    int messages;
  } cases[] = {{"1001", IDCANCEL, 1}, {"C00000", IDOK, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    fake.messages.clear();
    AddInfos();
    bool openAfterEnter = false;
    const int32_t result = Run([&](View& view) {
      QLineEdit* editor = TypeInCell(view, RowOf(model, kApp), Dlg::kColumnAddress, c.typed);
      ASSERT_NE(editor, nullptr);
      // Return goes to the open editor, not the dialog; the edit must commit first and then reach
      // Confirm.
      QTest::keyClick(editor, Qt::Key_Return);
      openAfterEnter = view.isVisible();
    });
    EXPECT_EQ(result, c.result);
    // A rejected address leaves the view open after its message box, and Run's reject then yields
    // IDCANCEL.
    EXPECT_EQ(openAfterEnter, c.result != IDOK);
    ASSERT_EQ(fake.messages.size(), static_cast<size_t>(c.messages));
    if (c.messages) {
      EXPECT_EQ(fake.messages[0].text, "Bank0 APP Image: Address Setting is not correct!");
    }
  }
  // The accepted address is saved under OTA_BIN_Addr2, the key matching the APP's row index 2.
  EXPECT_EQ(files.Read(Dlg::kSettingsPath, Dlg::kSection, "OTA_BIN_Addr2", ""), "0x00C00000");
  EXPECT_FALSE(model.GetOTAHeaderFilePath().empty());
}

TEST_F(OtaHeadrDlgViewTest, EscapeCancelAndTheCloseButtonEndTheRunOnceWithCancel) {
  int cancels = 0;
  // The replacement cancel handler counts calls, so each way of closing must reach it exactly
  // once.
  model.OnCommand(IDCANCEL, BN_CLICKED, [&] {
    ++cancels;
    model.EndDialog(IDCANCEL);
  });
  const struct {
    const char* label;
    std::function<void(View&)> end;
  } cases[] = {
      {"Escape", [](View& v) { QTest::keyClick(&v, Qt::Key_Escape); }},
      {"Escape in a cell editor, then Escape", [this](View& v) {
         const int32_t row = RowOf(model, kApp);
         const std::string before = model.m_listCtrl.GetItemText(row, Dlg::kColumnAddress);
         QLineEdit* editor = TypeInCell(v, row, Dlg::kColumnAddress, "1");
         ASSERT_NE(editor, nullptr);
         // The first Escape only abandons the edit.
         QTest::keyClick(editor, Qt::Key_Escape);
         EXPECT_FALSE(editor->isVisible());
         EXPECT_EQ(model.m_listCtrl.GetItemText(row, Dlg::kColumnAddress), before);
         EXPECT_FALSE(model.ModalEnded());
         EXPECT_TRUE(v.isVisible());
         // With the edit gone, a second Escape on the list must close the dialog.
         QTest::keyClick(v.list(), Qt::Key_Escape);
       }},
      {"Cancel", [](View& v) { QTest::mouseClick(static_cast<QPushButton*>(v.control(IDCANCEL)), Qt::LeftButton); }},
      {"close button", [](View& v) { v.close(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The model is reused across cases, so the count is reset and infos are added again for each
    // run.
    cancels = 0;
    AddInfos();
    bool open = true;
    EXPECT_EQ(Run([&](View& v) {
                c.end(v);
                open = v.isVisible();
              }),
              IDCANCEL);
    EXPECT_FALSE(open);
    EXPECT_EQ(cancels, 1);
  }
  // No path through Cancel may raise a message box.
  EXPECT_TRUE(fake.messages.empty());
}

TEST_F(OtaHeadrDlgViewTest, VersionFieldsTakeBytesAndMoveOnWithDotOrTab) {
  Run([&](View& view) {
    auto version = [&] { return model.GetWindowText(Dlg::IDC_IPADDRESS_OTA_VERSION); };
    QLineEdit* first = view.versionField(0);
    first->setFocus(Qt::TabFocusReason);
    first->selectAll();
    // 7 replaces the selected first field, and the dot is taken as a move to the next field rather
    // than as text.
    QTest::keyClicks(first, "7.");  // typed, then '.' moves on
    EXPECT_EQ(version(), "7.0.0.1");
    ASSERT_TRUE(view.versionField(1)->hasFocus());
    // The second field ends up as 25, not 025.
    QTest::keyClicks(view.versionField(1), "25");
    QTest::keyClick(view.versionField(1), Qt::Key_Tab);
    ASSERT_TRUE(view.versionField(2)->hasFocus());
    // Backspace leaves the field empty, and the model's text keeps that gap between the dots.
    QTest::keyClick(view.versionField(2), Qt::Key_Backspace);  // emptied
    EXPECT_EQ(version(), "7.25..1");
    EXPECT_EQ(view.versionField(2)->text(), "");
    QTest::keyClick(view.versionField(2), '.');
    // A field takes no more than 255, and '.' is never typed.
    QLineEdit* last = view.versionField(3);
    // The digits 2 and 5 are accepted, but 6 would make 256 and is refused; the dot on the last
    // field keeps focus there.
    QTest::keyClicks(last, "256.");
    EXPECT_EQ(last->text(), "25");
    EXPECT_TRUE(last->hasFocus());
    EXPECT_EQ(version(), "7.25..25");
    // Leaving the fields: the empty one shows 0.
    QTest::mouseClick(&view, Qt::LeftButton, {}, Background(view));
    EXPECT_FALSE(last->hasFocus());
    EXPECT_EQ(version(), "7.25.0.25");
    EXPECT_EQ(view.versionField(2)->text(), "0");
  });
}

}  // namespace
}  // namespace tessaly
