#include "gui/editlistview.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QHelpEvent>
#include <QImage>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <filesystem>
#include <functional>
#include <utility>

#include "app/dialogmodel.h"
#include "gui/qthost.h"
#include "tests/gui/qtestapp.h"
#include "tests/support/fakehost.h"

namespace tessaly {
namespace {

constexpr uint32_t kRed = 255;

class GuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::EnsureQApplication();
  }
};

// A window as the dialogs have it: the list and another control that can
// take the focus.
struct Window {
  explicit Window(CEditListCtrl& list, HostUi& ui) {
    auto* layout = new QVBoxLayout(&top);
    view = new CEditListView(list, ui);
    other = new QLineEdit;
    layout->addWidget(view);
    layout->addWidget(other);
    top.resize(560, 220);
    top.show();
    top.activateWindow();
  }
  QWidget top;
  CEditListView* view;
  QLineEdit* other;
};

void FillImageRows(CEditListCtrl& list) {
  list.InsertColumn(0, "File Type", LVCFMT_CENTER, 150);
  list.InsertColumn(1, "File Path", LVCFMT_LEFT, 200);
  list.InsertColumn(2, "Address", LVCFMT_CENTER, 100);
  list.InsertColumn(3, "Size", LVCFMT_CENTER, 80);
  list.SetAutoAppendRow(0);
  list.InsertItem(0, "System Config File");
  list.InsertItem(1, "Bank0 APP Image");
  list.InsertItem(2, "Bank1 OTA Header File");
  list.SetItemText(0, 2, "0x00801000");
}

// The image rows in an active window, their notifications recorded.
struct ShownImageRows {
  ShownImageRows() {
    FillImageRows(list);
    list.SetNotifyHandler([this](const EditListNotify& n) { notes.push_back(n); });
  }
  test::FakeHost host;
  CEditListCtrl list{1045};
  std::vector<EditListNotify> notes;
  Window window{list, host};
};

TEST_F(GuiTest, TypingIntoHexCellNotifiesOnceWithFilteredText) {
  ShownImageRows shown;
  CEditListCtrl& list = shown.list;
  const std::vector<EditListNotify>& notes = shown.notes;
  Window& w = shown.window;
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w.top, test::kWaitMs));

  const QRect cell = w.view->visualRect(w.view->model()->index(1, 2));
  QTest::mouseDClick(w.view->viewport(), Qt::LeftButton, {}, cell.center());
  auto* editor = w.view->findChild<QLineEdit*>("plainEditor");
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(editor->isVisible());
  ASSERT_TRUE(editor->hasFocus());
  QTest::keyClicks(editor, "0xa1g2");
  EXPECT_EQ(editor->text(), "0xA12");
  EXPECT_TRUE(notes.empty());

  // Another control takes the focus: the editor commits once.
  w.other->setFocus(Qt::MouseFocusReason);
  QApplication::processEvents();
  EXPECT_FALSE(editor->isVisible());
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].row, 1);
  EXPECT_EQ(notes[0].column, 2);
  EXPECT_EQ(list.GetItemText(1, 2), "0xA12");
  EXPECT_EQ(w.view->model()->index(1, 2).data().toString(), "0xA12");

  // Opened and left without a change: nothing more.
  QTest::mouseDClick(w.view->viewport(), Qt::LeftButton, {}, cell.center());
  ASSERT_TRUE(editor->hasFocus());
  w.other->setFocus(Qt::MouseFocusReason);
  QApplication::processEvents();
  EXPECT_EQ(notes.size(), 1u);
}

TEST_F(GuiTest, ScrollingCommitsTheOpenEditor) {
  test::FakeHost host;
  CEditListCtrl list(1045);
  FillImageRows(list);
  for (int i = 0; i < 30; ++i) list.InsertItem(list.GetItemCount(), "Row " + std::to_string(i));
  int notes = 0;
  list.SetNotifyHandler([&](const EditListNotify&) { ++notes; });
  Window w(list, host);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w.top, test::kWaitMs));
  QTest::mouseDClick(w.view->viewport(), Qt::LeftButton, {},
                     w.view->visualRect(w.view->model()->index(0, 2)).center());
  auto* editor = w.view->findChild<QLineEdit*>("plainEditor");
  ASSERT_NE(editor, nullptr);
  QTest::keyClicks(editor, "5");
  w.view->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(notes, 1);
  EXPECT_EQ(list.GetItemText(0, 2), "0x008010005");
  EXPECT_FALSE(editor->isVisible());
}

TEST_F(GuiTest, F2EditsTheCurrentCellAndCommitEditorCommitsIt) {
  ShownImageRows shown;
  CEditListCtrl& list = shown.list;
  const std::vector<EditListNotify>& notes = shown.notes;
  Window& w = shown.window;
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w.top, test::kWaitMs));

  // A cell without an editor: F2 opens nothing.
  w.view->setFocus();
  w.view->setCurrentIndex(w.view->model()->index(1, 0));
  QTest::keyClick(w.view, Qt::Key_F2);
  EXPECT_FALSE(list.IsEditing());

  w.view->setCurrentIndex(w.view->model()->index(1, 2));
  QTest::keyClick(w.view, Qt::Key_F2);
  auto* editor = w.view->findChild<QLineEdit*>("plainEditor");
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(editor->isVisible());
  EXPECT_TRUE(editor->hasFocus());
  QTest::keyClicks(editor, "20");
  // Committed without the focus moving (as a key that acts at once needs).
  w.view->CommitEditor();
  EXPECT_FALSE(editor->isVisible());
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(list.GetItemText(1, 2), "20");
  w.view->CommitEditor();  // nothing open: nothing happens
  EXPECT_EQ(notes.size(), 1u);
}

// Escape in an open editor of any kind drops what it holds: the cell keeps
// its text, nothing is notified, the editor closes and the list has the
// focus again; the window itself is not closed.
TEST_F(GuiTest, EscapeInAnOpenEditorAbandonsTheEdit) {
  ShownImageRows shown;
  CEditListCtrl& list = shown.list;
  Window& w = shown.window;
  list.SetItemText(0, 1, "/old.bin");
  list.SetCellKind(0, 0, kCellDropDown);
  for (const char* o : {"System Config File", "Bank0 APP Image"}) list.AddCellOption(0, 0, o, 0);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w.top, test::kWaitMs));

  struct Case {
    int column;
    const char* editor;  // the focused editor widget
    const char* cell;
  };
  for (const Case& c : {Case{2, "plainEditor", "0x00801000"}, Case{1, "pathText", "/old.bin"},
                        Case{0, "dropDownEditor", "System Config File"}}) {
    SCOPED_TRACE(c.editor);
    QTest::mouseDClick(w.view->viewport(), Qt::LeftButton, {},
                       w.view->visualRect(w.view->model()->index(0, c.column)).center());
    auto* editor = w.view->findChild<QWidget*>(c.editor);
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(editor->hasFocus());
    if (auto* line = qobject_cast<QLineEdit*>(editor))
      QTest::keyClicks(line, "12");
    else
      qobject_cast<QComboBox*>(editor)->setCurrentIndex(1);
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_FALSE(list.IsEditing());
    EXPECT_FALSE(editor->isVisible());
    EXPECT_TRUE(w.view->hasFocus());
    EXPECT_EQ(list.GetItemText(0, c.column), c.cell);
    EXPECT_EQ(w.view->model()->index(0, c.column).data().toString(), c.cell);
  }
  EXPECT_TRUE(shown.notes.empty());
  EXPECT_TRUE(w.top.isVisible());
  // With nothing open, Escape is not the list's: the window may take it.
  EXPECT_FALSE(w.view->CancelEditor());
}

// Escape in an editor opened from the keyboard (F2 on the current cell)
// leaves that cell current, for every kind of editor: the arrow keys go on
// from there.
TEST_F(GuiTest, EscapeInAnEditorKeepsTheCurrentCell) {
  ShownImageRows shown;
  CEditListCtrl& list = shown.list;
  Window& w = shown.window;
  list.SetItemText(1, 1, "/old.bin");
  list.SetCellKind(1, 0, kCellDropDown);
  for (const char* o : {"System Config File", "Bank0 APP Image"}) list.AddCellOption(1, 0, o, 1);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w.top, test::kWaitMs));
  const QAbstractItemModel* model = w.view->model();

  struct Case {
    int column;
    const char* editor;
  };
  for (const Case& c : {Case{2, "plainEditor"}, Case{1, "pathText"}, Case{0, "dropDownEditor"}}) {
    SCOPED_TRACE(c.editor);
    w.view->setFocus(Qt::TabFocusReason);
    w.view->setCurrentIndex(model->index(0, 0));
    // To row 1 and the case's column with the arrow keys.
    QTest::keyClick(w.view, Qt::Key_Down);
    for (int i = 0; i < c.column; ++i) QTest::keyClick(w.view, Qt::Key_Right);
    ASSERT_EQ(w.view->currentIndex(), model->index(1, c.column));
    QTest::keyClick(w.view, Qt::Key_F2);
    QWidget* editor = w.view->findChild<QWidget*>(c.editor);
    ASSERT_TRUE(editor && editor->hasFocus());
    QTest::keyClick(editor, Qt::Key_Escape);
    ASSERT_FALSE(list.IsEditing());
    EXPECT_TRUE(w.view->hasFocus());
    EXPECT_EQ(w.view->currentIndex(), model->index(1, c.column));
    QTest::keyClick(w.view, Qt::Key_Down);
    EXPECT_EQ(w.view->currentIndex(), model->index(2, c.column));
  }
  EXPECT_TRUE(shown.notes.empty());
}

// A list between two controls, as the dialogs have it.
struct Between {
  Between(CEditListCtrl& list, HostUi& ui) {
    auto* layout = new QVBoxLayout(&top);
    before = new QLineEdit;
    view = new CEditListView(list, ui);
    after = new QLineEdit;
    layout->addWidget(before);
    layout->addWidget(view);
    layout->addWidget(after);
    top.resize(560, 260);
    top.show();
    top.activateWindow();
  }
  QWidget top;
  QLineEdit* before;
  CEditListView* view;
  QLineEdit* after;
};

// Presses a key where the focus is (as the keyboard does); returns where
// the focus is then.
QWidget* Press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
  QTest::keyClick(QApplication::focusWidget(), key, modifiers);
  return QApplication::focusWidget();
}

// Tab and Shift+Tab leave the list for the controls around it, from the
// list and from an open editor of any kind, which they commit first; the
// arrow keys move within the list.
TEST_F(GuiTest, TabLeavesTheListForTheNextControlAndArrowsMoveWithin) {
  test::FakeHost host;
  CEditListCtrl list(1045);
  FillImageRows(list);
  list.SetItemText(0, 1, "/old.bin");
  list.SetCellKind(0, 0, kCellDropDown);
  for (const char* o : {"System Config File", "Bank0 APP Image"}) list.AddCellOption(0, 0, o, 0);
  Between w(list, host);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w.top, test::kWaitMs));
  const QAbstractItemModel* model = w.view->model();

  w.view->setFocus(Qt::TabFocusReason);
  w.view->setCurrentIndex(model->index(0, 0));
  EXPECT_EQ(Press(Qt::Key_Down), w.view);
  EXPECT_EQ(Press(Qt::Key_Right), w.view);
  EXPECT_EQ(w.view->currentIndex(), model->index(1, 1));
  EXPECT_EQ(Press(Qt::Key_Tab), w.after);
  EXPECT_EQ(Press(Qt::Key_Backtab, Qt::ShiftModifier), w.view);
  EXPECT_EQ(Press(Qt::Key_Backtab, Qt::ShiftModifier), w.before);
  EXPECT_EQ(Press(Qt::Key_Tab), w.view);
  EXPECT_EQ(w.view->currentIndex(), model->index(1, 1));  // Tab moved no cell

  struct Case {
    int column;
    const char* editor;
  };
  for (const Case& c : {Case{2, "plainEditor"}, Case{1, "pathText"}, Case{0, "dropDownEditor"}}) {
    for (const bool forward : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.editor << (forward ? " Tab" : " Shift+Tab"));
      QTest::mouseDClick(w.view->viewport(), Qt::LeftButton, {},
                         w.view->visualRect(model->index(0, c.column)).center());
      auto* editor = w.view->findChild<QWidget*>(c.editor);
      ASSERT_TRUE(editor && editor->hasFocus());
      QString typed;
      if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        QTest::keyClicks(line, "5");
        typed = line->text();
      } else {
        auto* combo = qobject_cast<QComboBox*>(editor);
        combo->setCurrentIndex(1 - combo->currentIndex());
        typed = combo->currentText();
      }
      ASSERT_NE(typed.toStdString(), list.GetItemText(0, c.column));
      QWidget* now = forward ? Press(Qt::Key_Tab) : Press(Qt::Key_Backtab, Qt::ShiftModifier);
      EXPECT_EQ(now, forward ? w.after : w.before);
      EXPECT_FALSE(list.IsEditing());
      EXPECT_FALSE(editor->isVisible());
      EXPECT_EQ(list.GetItemText(0, c.column), typed.toStdString());
    }
  }
}

// The path editor's "..." button, clicked as a user clicks it (a press and
// a release on it): the editor stays open across the press, the chooser
// opens once, and what it gives goes into the editor and, once the focus
// leaves the editor, into the cell; a cancelled chooser leaves the editor's
// text as it was. A window that takes the focus while the chooser is open
// (the file dialog) does not end the edit.
TEST_F(GuiTest, ClickingThePathEditorsBrowseButtonOpensTheChooser) {
  ShownImageRows shown;
  CEditListCtrl& list = shown.list;
  Window& w = shown.window;
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w.top, test::kWaitMs));

  struct Case {
    const char* label;
    std::vector<std::string> choice;  // empty: the chooser is cancelled
    const char* editorText;
  };
  const Case cases[] = {
      {"a file chosen", {"/images/new app.bin"}, "/images/new app.bin"},
      {"cancelled", {}, "/old.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    list.SetItemText(1, 1, "/old.bin");
    shown.notes.clear();
    shown.host.fileChoosers.clear();
    QTest::mouseDClick(w.view->viewport(), Qt::LeftButton, {},
                       w.view->visualRect(w.view->model()->index(1, 1)).center());
    auto* text = w.view->findChild<QLineEdit*>("pathText");
    auto* button = w.view->findChild<QToolButton*>("browseButton");
    ASSERT_NE(text, nullptr);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible());
    ASSERT_TRUE(text->hasFocus());

    bool editingWhileOpen = false;
    shown.host.whileOpen = [&] {
      QWidget dialog;
      auto* field = new QLineEdit(&dialog);
      dialog.show();
      dialog.activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog, test::kWaitMs));
      field->setFocus(Qt::ActiveWindowFocusReason);
      QApplication::processEvents();
      editingWhileOpen = list.IsEditing() && text->isVisible();
      dialog.hide();
      w.top.activateWindow();  // as the window system does when a dialog closes
    };
    if (!c.choice.empty()) shown.host.fileChoices.push_back(c.choice);
    const QPoint at = button->rect().center();
    QTest::mousePress(button, Qt::LeftButton, {}, at);
    EXPECT_TRUE(list.IsEditing()) << "the press closed the editor";
    EXPECT_TRUE(button->isVisible());
    QTest::mouseRelease(button, Qt::LeftButton, {}, at);
    shown.host.whileOpen = nullptr;
    ASSERT_EQ(shown.host.fileChoosers.size(), 1u) << "no chooser opened";
    EXPECT_EQ(shown.host.fileChoosers[0].filter, CMyEditBrowseCtrl::kFilter);
    EXPECT_TRUE(editingWhileOpen);
    ASSERT_TRUE(list.IsEditing());
    EXPECT_EQ(text->text().toStdString(), c.editorText);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.top, test::kWaitMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return text->hasFocus(); }, test::kWaitMs));
    EXPECT_EQ(list.GetItemText(1, 1), "/old.bin");  // not before the editor loses the focus
    EXPECT_TRUE(shown.notes.empty());

    w.other->setFocus(Qt::MouseFocusReason);
    QApplication::processEvents();
    EXPECT_FALSE(list.IsEditing());
    EXPECT_FALSE(text->isVisible());
    EXPECT_EQ(list.GetItemText(1, 1), c.editorText);
    EXPECT_EQ(shown.notes.size(), c.choice.empty() ? 0u : 1u);
  }
}

// A cell whose text is cut (a narrow column) shows the whole text as its
// tooltip; a cell whose text fits shows none.
TEST_F(GuiTest, ACutCellShowsItsWholeTextAsTooltip) {
  ShownImageRows shown;
  Window& w = shown.window;
  const std::string longPath = "/home/operator/firmware/release/Bank0_APP_Image_v1.2.3.bin";
  shown.list.SetItemText(0, 1, longPath);
  shown.list.SetItemText(1, 1, "a.bin");
  shown.list.SetItemText(2, 1, "<b>x</b> & y/" + longPath);  // shown as it is, not as markup
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.top, test::kWaitMs));
  w.view->setColumnWidth(1, 120);
  auto hover = [&](int row, int column) {
    const QPoint at = w.view->visualRect(w.view->model()->index(row, column)).center();
    QHelpEvent help(QEvent::ToolTip, at, w.view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(w.view->viewport(), &help);
  };
  EXPECT_TRUE(w.view->IsCellTextCut(w.view->model()->index(0, 1)));
  EXPECT_FALSE(w.view->IsCellTextCut(w.view->model()->index(1, 1)));
  EXPECT_FALSE(w.view->IsCellTextCut(w.view->model()->index(1, 3)));  // empty

  hover(0, 1);
  ASSERT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text().toStdString(), longPath);
  hover(2, 1);
  ASSERT_TRUE(QToolTip::isVisible());
  QTextDocument shownTip;
  shownTip.setHtml(QToolTip::text());
  EXPECT_EQ(shownTip.toPlainText().toStdString(), "<b>x</b> & y/" + longPath);
  hover(1, 1);
  EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, test::kWaitMs));

  // Widened until the whole text fits: no tooltip any more.
  w.view->resizeColumnToContents(1);
  EXPECT_FALSE(w.view->IsCellTextCut(w.view->model()->index(0, 1)));
  hover(0, 1);
  EXPECT_FALSE(QToolTip::isVisible());
}

TEST_F(GuiTest, RecordColoursPaintAndScreenshot) {
  test::FakeHost host;
  CEditListCtrl list(1045);
  FillImageRows(list);
  list.SetItemText(2, 1, "missing.bin");
  list.SetCellColor(2, 1, kRed, 1);  // a refused file: red text
  list.SetCellColor(1, 3, kRed, 2);  // an unmet dependency: red background
  list.SetItemText(0, 1, "fine.bin");
  Window w(list, host);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.top, test::kWaitMs));

  const QImage shot = w.view->grab().toImage();
  const QPoint offset = w.view->viewport()->geometry().topLeft();
  auto rectOf = [&](int r, int c) { return w.view->visualRect(w.view->model()->index(r, c)).translated(offset); };
  auto redPixels = [&](const QRect& rect) {
    int n = 0;
    for (int y = rect.top() + 2; y < rect.bottom() - 1; ++y)
      for (int x = rect.left() + 2; x < rect.right() - 1; ++x) {
        const QColor c = shot.pixelColor(x, y);
        if (c.red() > 150 && c.green() < 90 && c.blue() < 90) ++n;
      }
    return n;
  };
  const QRect background = rectOf(1, 3);
  EXPECT_EQ(shot.pixelColor(background.left() + 3, background.center().y()), QColor(255, 0, 0));
  EXPECT_GT(redPixels(rectOf(2, 1)), 10);   // red text
  EXPECT_EQ(redPixels(rectOf(0, 1)), 0);    // black text
  EXPECT_EQ(shot.pixelColor(rectOf(0, 3).left() + 3, rectOf(0, 3).center().y()), QColor(255, 255, 255));

  const std::filesystem::path dir = TESSALY_SCREENSHOT_DIR;
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(w.top.grab().save(QString::fromStdString((dir / "editlistview.png").string())));
}

class ConfirmDialog : public CDialogModel {
 public:
  ConfirmDialog() { OnCommand(IDOK, BN_CLICKED, [this] { EndDialog(IDOK); }); }
  int inits = 0;

 protected:
  void OnInitDialog() override { ++inits; }
};

TEST_F(GuiTest, RunModalShowsTheRegisteredView) {
  QtHostUi ui;
  ConfirmDialog dlg;
  EXPECT_EQ(ui.RunModal(dlg), IDCANCEL);  // no view registered
  EXPECT_EQ(dlg.inits, 0);
  bool shown = false;
  ui.RegisterView<ConfirmDialog>([&](ConfirmDialog& model, QWidget* owner) {
    auto view = std::make_unique<QDialog>(owner);
    // The "user" presses OK once the view is up; the model ends the run.
    QTimer::singleShot(0, view.get(), [&shown, &model, v = view.get()] {
      shown = v->isVisible();
      model.SendCommand(IDOK, BN_CLICKED);
    });
    return view;
  });
  EXPECT_EQ(ui.RunModal(dlg), IDOK);
  EXPECT_TRUE(shown);
  EXPECT_EQ(dlg.inits, 1);
}

// Once a box, a file or folder dialog or a dialog's view closes, the window
// that was active when it opened is active again, the focus on the control
// that had it there: without a window manager nothing else gives it back.
TEST_F(GuiTest, AClosedWindowHandsTheFocusBackToItsOpener) {
  QtHostUi ui;
  ui.RegisterView<ConfirmDialog>(
      [](ConfirmDialog&, QWidget* owner) { return std::make_unique<QDialog>(owner); });
  ConfirmDialog dlg;
  FileChooser chooser;
  chooser.filter = "All Files (*.*)|*.*||";
  QWidget opener;
  auto* layout = new QVBoxLayout(&opener);
  auto* first = new QLineEdit;
  auto* second = new QLineEdit;
  layout->addWidget(first);
  layout->addWidget(second);
  opener.show();
  opener.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&opener, test::kWaitMs));
  ui.SetOwner(&opener);

  // The "user" closes whatever modal window is up.
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [] {
    if (auto* open = qobject_cast<QDialog*>(QApplication::activeModalWidget())) open->reject();
  });
  closer.start(10);
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"a box", [&] { ui.ShowMessage("text", "caption", MsgIcon::Information, MsgButtons::Ok); }},
      {"a file dialog", [&] { ui.ChooseFiles(chooser); }},
      {"a folder dialog", [&] { ui.ChooseFolder("folder", ""); }},
      {"a dialog's view", [&] { EXPECT_EQ(ui.RunModal(dlg), IDCANCEL); }},
  };
  for (const auto& [label, open] : cases) {
    SCOPED_TRACE(label);
    second->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(second->hasFocus());
    open();
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &opener && second->hasFocus(); },
                                test::kWaitMs));
  }
}

TEST(QtHost, FilterFromWindowsForm) {
  EXPECT_EQ(QtFilterFromWindows("Bin Files (*.bin)|*.bin|All Files (*.*)|*.*||"),
            "Bin Files (*.bin);;All Files (*)");
  EXPECT_EQ(QtFilterFromWindows("ini Files (*.ini)|*.ini|All Files (*.*)|*.*||"),
            "ini Files (*.ini);;All Files (*)");
  EXPECT_EQ(QtFilterFromWindows("Keys|*.pem;*.key||"), "Keys (*.pem *.key)");
  EXPECT_EQ(QtFilterFromWindows(""), "");
}

TEST_F(GuiTest, TimersFireAndStop) {
  QtTimerHost timers;
  int owner = 0, fired = 0;
  timers.SetTimer(&owner, 1, 5, [&] {
    if (++fired == 2) timers.KillTimer(&owner, 1);
  });
  // Fires twice, however slowly the event loop comes round on a loaded
  // machine, and then no more.
  EXPECT_TRUE(QTest::qWaitFor([&] { return fired >= 2; }, test::kWaitMs));
  QTest::qWait(100);  // twenty intervals: a timer left running would fire again
  EXPECT_EQ(fired, 2);
}

}  // namespace
}  // namespace tessaly

// Fontconfig keeps a cache for the life of the process, which the leak
// checker would report after every test that draws text.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
