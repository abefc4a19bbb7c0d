/*
 * Tests that a ControlBinder keeps Qt widgets and a CDialogModel in step in both directions. A
 * Model registers one control of each kind and counts each (id, code) its handlers receive, while
 * a View builds matching widgets in one window and binds each to the model's id. State set on the
 * model by code must reach the widgets without firing any handler. User clicks, key presses and
 * triggered actions must update the model, fire the mapped handler and run the before-user-action
 * hook.
 */
#include "gui/controlbinder.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "tests/gui/qtestapp.h"

namespace tessaly {
namespace {

class ControlBinderTest : public ::testing::Test {
 protected:
  // Runs once before the suite, so the application object every widget needs exists before any
  // View is built.
  static void SetUpTestSuite() {
    test::EnsureQApplication();
  }
};

// A dialog with one control of each kind; every handler counts its calls.
struct Model : CDialogModel {
  enum : int32_t { kCheck = 10, kRadioA, kRadioB, kCombo, kEdit, kPane, kButton, kLabel };
  // Keyed by (control id, notification code); the value is how many times that handler ran, and
  // empty means none ran.
  std::map<std::pair<int32_t, int32_t>, int> fired;
  Model() {
    AddControl(kCheck, ControlKind::CheckBox, "Check");
    // Both radios pass the same trailing 1; the click test expects a click on B to uncheck A in
    // the model, so the two act as one set.
    AddControl(kRadioA, ControlKind::RadioButton, "A", 1);
    AddControl(kRadioB, ControlKind::RadioButton, "B", 1);
    AddControl(kCombo, ControlKind::ComboBox);
    AddControl(kEdit, ControlKind::Edit);
    AddControl(kPane, ControlKind::MultiLineEdit);
    AddControl(kButton, ControlKind::PushButton, "Go");
    AddControl(kLabel, ControlKind::Static, "Label");
    // Only these pairs get handlers; kPane and kLabel have none, so Fired stays 0 for them.
    for (int32_t id : {kCheck, kRadioA, kRadioB, kButton}) Count(id, BN_CLICKED);
    Count(kCombo, CBN_SELCHANGE);
    Count(kEdit, EN_CHANGE);
  }
  void Count(int32_t id, int32_t code) {
    // The lambda copies id and code, so each registration counts its own pair; operator[] inserts
    // a zero before the first increment.
    OnCommand(id, code, [this, id, code] { ++fired[{id, code}]; });
  }
  int Fired(int32_t id, int32_t code) const {
    // find rather than operator[], so a const read adds no key and unfired pairs return 0.
    auto it = fired.find({id, code});
    return it == fired.end() ? 0 : it->second;
  }
};

// Widgets are children of window, which deletes them; binder, declared last, is destroyed first,
// before those widgets go.
struct View {
  QWidget window;
  QCheckBox* check = new QCheckBox(&window);
  QRadioButton* radioA = new QRadioButton(&window);
  QRadioButton* radioB = new QRadioButton(&window);
  QComboBox* combo = new QComboBox(&window);
  QLineEdit* edit = new QLineEdit(&window);
  QPlainTextEdit* pane = new QPlainTextEdit(&window);
  QPushButton* button = new QPushButton(&window);
  QLabel* label = new QLabel(&window);
  ControlBinder binder;
  // The model must outlive the View; each test declares its Model first, so it is destroyed after
  // the View.
  explicit View(Model& m) : binder(m) {
    binder.Bind(Model::kCheck, check);
    binder.Bind(Model::kRadioA, radioA);
    binder.Bind(Model::kRadioB, radioB);
    binder.Bind(Model::kCombo, combo);
    binder.Bind(Model::kEdit, edit);
    binder.Bind(Model::kPane, pane);
    binder.Bind(Model::kButton, button);
    binder.Bind(Model::kLabel, label);
    window.resize(300, 300);
    window.show();
  }
};

TEST_F(ControlBinderTest, StatesSetByCodeReachTheWidgetsAndFireNothing) {
  Model m;
  View v(m);
  EXPECT_EQ(v.button->text(), "Go");
  // Binding turns off Qt's own default-button and radio exclusion, leaving which radio is checked
  // to the model.
  EXPECT_FALSE(v.button->autoDefault());
  EXPECT_FALSE(v.radioA->autoExclusive());

  m.SetCheck(Model::kCheck, BST_CHECKED);
  m.SetCheck(Model::kRadioA, BST_CHECKED);
  m.SetCheck(Model::kRadioB, BST_CHECKED);
  m.AddString(Model::kCombo, "one");
  m.AddString(Model::kCombo, "two");
  m.SetCurSel(Model::kCombo, 1);
  m.ShowWindow(Model::kLabel, false);
  m.EnableWindow(Model::kButton, false);
  m.SetWindowText(Model::kLabel, "New label");

  EXPECT_TRUE(v.check->isChecked());
  // Two radios checked by code both show checked: only a user click excludes.
  EXPECT_TRUE(v.radioA->isChecked());
  EXPECT_TRUE(v.radioB->isChecked());
  EXPECT_EQ(v.combo->count(), 2);
  EXPECT_EQ(v.combo->currentText(), "two");
  EXPECT_TRUE(v.label->isHidden());
  EXPECT_EQ(v.label->text(), "New label");
  EXPECT_FALSE(v.button->isEnabled());
  // Nothing fired after all the calls above, so changes made by code raise no notifications.
  EXPECT_TRUE(m.fired.empty());
}

TEST_F(ControlBinderTest, UserActionsGoThroughTheModel) {
  Model m;
  View v(m);
  m.AddString(Model::kCombo, "one");
  m.AddString(Model::kCombo, "two");
  int before = 0;
  v.binder.SetBeforeUserAction([&] { ++before; });

  QTest::mouseClick(v.check, Qt::LeftButton);
  EXPECT_EQ(m.GetCheck(Model::kCheck), BST_CHECKED);
  EXPECT_EQ(m.Fired(Model::kCheck, BN_CLICKED), 1);

  // Set by code, so neither the hook nor a handler runs here.
  m.SetCheck(Model::kRadioA, BST_CHECKED);
  QTest::mouseClick(v.radioB, Qt::LeftButton);
  EXPECT_EQ(m.GetCheck(Model::kRadioA), BST_UNCHECKED);
  EXPECT_FALSE(v.radioA->isChecked());
  EXPECT_TRUE(v.radioB->isChecked());

  // Emits the signal a user selection would, without opening the popup.
  v.combo->activated(1);
  EXPECT_EQ(m.GetCurSel(Model::kCombo), 1);
  EXPECT_EQ(m.Fired(Model::kCombo, CBN_SELCHANGE), 1);

  v.edit->setFocus();
  QTest::keyClicks(v.edit, "ab");
  EXPECT_EQ(m.GetWindowText(Model::kEdit), "ab");
  EXPECT_EQ(m.GetCaret(Model::kEdit), 2);
  // EN_CHANGE fires once per key, so "ab" gives 2, and the caret ends after 'b' at 2.
  EXPECT_EQ(m.Fired(Model::kEdit, EN_CHANGE), 2);

  QTest::mouseClick(v.button, Qt::LeftButton);
  EXPECT_EQ(m.Fired(Model::kButton, BN_CLICKED), 1);
  // 6 = check click 1 + radio click 1 + combo activation 1 + two keys 2 + button click 1; the
  // SetCheck call made by code adds nothing.
  EXPECT_EQ(before, 6);
}

TEST_F(ControlBinderTest, WidgetBoundBeforeItIsPlacedShowsWithItsWindow) {
  Model m;
  ControlBinder binder(m);
  auto* label = new QLabel;  // no parent yet, as in a view that lays out later
  binder.Bind(Model::kLabel, label);
  m.SetWindowText(Model::kLabel, "Shown later");
  EXPECT_FALSE(label->isVisible());  // not a window of its own

  QWidget window;
  (new QVBoxLayout(&window))->addWidget(label);
  window.show();
  EXPECT_TRUE(label->isVisible());
  EXPECT_FALSE(label->isWindow());
  m.ShowWindow(Model::kLabel, false);
  EXPECT_FALSE(label->isVisible());
}

TEST_F(ControlBinderTest, MenuCommandGoesToTheMessageMapAsAUserAction) {
  Model m;
  View v(m);
  constexpr int32_t kCommand = 32771;
  m.Count(kCommand, BN_CLICKED);
  int before = 0;
  v.binder.SetBeforeUserAction([&] { ++before; });
  QAction action;
  // Triggering the action counts as a user action, so the hook runs once.
  v.binder.BindCommand(kCommand, &action);
  action.trigger();
  EXPECT_EQ(m.Fired(kCommand, BN_CLICKED), 1);
  EXPECT_EQ(before, 1);
  // A command the model does not map is dropped.
  QAction unmapped;
  v.binder.BindCommand(kCommand + 1, &unmapped);
  unmapped.trigger();
  // Still one entry: the unmapped trigger fired no handler and added no pair.
  EXPECT_EQ(m.fired.size(), 1u);
}

TEST_F(ControlBinderTest, DisabledCheckBoxIgnoresClicks) {
  Model m;
  View v(m);
  // Disabling through the model disables the widget, so Qt delivers no click to it.
  m.EnableWindow(Model::kCheck, false);
  QTest::mouseClick(v.check, Qt::LeftButton);
  EXPECT_EQ(m.GetCheck(Model::kCheck), BST_UNCHECKED);
  EXPECT_FALSE(v.check->isChecked());
  EXPECT_EQ(m.Fired(Model::kCheck, BN_CLICKED), 0);
}

TEST_F(ControlBinderTest, EditCaretAndColourFollowTheModel) {
  Model m;
  View v(m);
  m.SetWindowText(Model::kEdit, "abcdef");
  EXPECT_EQ(v.edit->text(), "abcdef");
  EXPECT_EQ(v.edit->cursorPosition(), 0);
  // Text set by code leaves the caret at 0; SetSel with -1 moves it to the end, 6 for "abcdef".
  m.SetSel(Model::kEdit, -1);
  EXPECT_EQ(v.edit->cursorPosition(), 6);
  m.SetTextColor(Model::kEdit, RGB(255, 0, 0));
  EXPECT_EQ(v.edit->palette().color(QPalette::Text), QColor(255, 0, 0));
}

TEST_F(ControlBinderTest, PaneAppendsTheTailAndShowsTheEnd) {
  Model m;
  View v(m);
  std::string log;
  for (int i = 0; i < 200; ++i) {
    log += "line " + std::to_string(i) + "\r\n";
    // Each call passes the whole log, the previous text plus one line, so only the new tail is
    // appended.
    m.SetWindowText(Model::kPane, log);
  }
  EXPECT_EQ(v.pane->toPlainText().toStdString().substr(0, 14), "line 0\nline 1\n");
  // 200 lines each end in a newline, leaving an empty last block: 201 blocks, and "\r\n" shows as
  // "\n".
  EXPECT_EQ(v.pane->document()->blockCount(), 201);
  QScrollBar* bar = v.pane->verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
  // A text that is not a continuation replaces the pane.
  m.SetWindowText(Model::kPane, "fresh\r\n");
  EXPECT_EQ(v.pane->toPlainText(), "fresh\n");
}

TEST_F(ControlBinderTest, OwnerDrawnButtonLook) {
  Model m;
  View v(m);
  // With the flag true the sheet holds "inset" and both colours in hex: RGB(0,128,0) is #008000,
  // RGB(255,255,0) is #ffff00; false clears it.
  m.SetButtonLook(Model::kButton, RGB(0, 128, 0), RGB(255, 255, 0), true);
  EXPECT_NE(v.button->styleSheet().indexOf("inset"), -1);
  EXPECT_NE(v.button->styleSheet().indexOf("#008000"), -1);
  EXPECT_NE(v.button->styleSheet().indexOf("#ffff00"), -1);
  m.SetButtonLook(Model::kButton, 0, 0, false);
  EXPECT_TRUE(v.button->styleSheet().isEmpty());
}

}  // namespace
}  // namespace tessaly
