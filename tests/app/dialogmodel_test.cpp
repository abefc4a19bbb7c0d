/*
 * Drives the dialog model through a test dialog that registers one control of each kind, with a
 * handler that appends the control's id to `fired`. The tests separate changes made from code,
 * where only single-line edits notify, from user actions, which change state first and then run
 * the handler and are refused for disabled, hidden or unknown controls. A scripted fake host runs
 * the dialog modally, and the tests count its init and end callbacks.
 */
#include "app/dialogmodel.h"

#include <gtest/gtest.h>

#include "tests/support/fakehost.h"

namespace tessaly {
namespace {

enum : int32_t {
  kEdit = 1042,
  kLog = 1200,
  kCheck = 1069,
  kRadioMp = 1089,
  kRadioOta = 1090,
  kRadioCfu = 1091,
  kCombo = 1063,
  kButton = 1097
};

// Registers each handler in the constructor, so every test starts with the same controls and an
// empty `fired`.
class Dialog : public CDialogModel {
 public:
  Dialog() {
    AddControl(kEdit, ControlKind::Edit);
    AddControl(kLog, ControlKind::MultiLineEdit);
    AddControl(kCheck, ControlKind::CheckBox, "Save Path");
    // The three radio buttons share group 1, which lets a user click on one clear the other two.
    for (int32_t id : {kRadioMp, kRadioOta, kRadioCfu}) AddControl(id, ControlKind::RadioButton, "", 1);
    AddControl(kCombo, ControlKind::ComboBox);
    AddControl(kButton, ControlKind::PushButton, "Confirm");
    // Edits listen for EN_CHANGE and buttons for BN_CLICKED, so the id pushed shows which
    // notification reached the model.
    for (int32_t id : {kEdit, kLog, kCheck, kRadioMp, kRadioOta, kRadioCfu, kButton})
      OnCommand(id, id == kEdit || id == kLog ? EN_CHANGE : BN_CLICKED, [this, id] { fired.push_back(id); });
    OnCommand(kCombo, CBN_SELCHANGE, [this] { fired.push_back(kCombo); });
    // Only IDOK ends the dialog from a handler; IDCANCEL has no handler here.
    OnCommand(IDOK, BN_CLICKED, [this] { EndDialog(IDOK); });
  }
  std::vector<int32_t> fired;
  int inits = 0;

 protected:
  // Counts how often a modal run initialises the dialog, one per RunModal call.
  void OnInitDialog() override { ++inits; }
};

TEST(DialogModel, CodeChangesFireOnlyEditChanges) {
  Dialog d;
  d.SetCheck(kCheck, BST_CHECKED);
  d.SetCheck(kRadioOta, BST_CHECKED);
  d.AddString(kCombo, "512KBytes");
  d.AddString(kCombo, "1024KBytes");
  d.SetCurSel(kCombo, 1);
  d.SetWindowText(kLog, "line\r\n");  // multi-line: no EN_CHANGE from code
  EXPECT_TRUE(d.fired.empty());
  d.SetWindowText(kEdit, "out");
  d.SetWindowText(kEdit, "out");  // the same text still notifies
  EXPECT_EQ(d.fired, (std::vector<int32_t>{kEdit, kEdit}));
  EXPECT_EQ(d.GetWindowText(kCombo), "1024KBytes");
  // Index 5 is past the two entries, so the selection becomes -1 and the combo's text reads empty.
  d.SetCurSel(kCombo, 5);  // beyond the entries: no selection
  EXPECT_EQ(d.GetCurSel(kCombo), -1);
  EXPECT_EQ(d.GetWindowText(kCombo), "");
}

TEST(DialogModel, RadioButtonsExcludeOnlyOnClicks) {
  Dialog d;
  d.SetCheck(kRadioMp, BST_CHECKED);
  // Exclusion among the grouped radios happens only on user clicks, so code can leave two of them
  // checked.
  d.SetCheck(kRadioOta, BST_CHECKED);  // from code: both stay checked
  EXPECT_EQ(d.GetCheck(kRadioMp), BST_CHECKED);
  EXPECT_EQ(d.GetCheck(kRadioOta), BST_CHECKED);
  ASSERT_TRUE(d.UserClick(kRadioCfu));
  EXPECT_EQ(d.GetCheck(kRadioMp), BST_UNCHECKED);
  EXPECT_EQ(d.GetCheck(kRadioOta), BST_UNCHECKED);
  EXPECT_EQ(d.GetCheck(kRadioCfu), BST_CHECKED);
  EXPECT_EQ(d.fired, (std::vector<int32_t>{kRadioCfu}));
  // Sets the checks from code, so `fired` stays at the single CFU click.
  d.CheckRadioButton(kRadioMp, kRadioCfu, kRadioMp);
  EXPECT_EQ(d.GetCheck(kRadioCfu), BST_UNCHECKED);
  EXPECT_EQ(d.GetCheck(kRadioMp), BST_CHECKED);
  EXPECT_EQ(d.fired.size(), 1u);
}

TEST(DialogModel, UserActionsChangeStateThenRunHandler) {
  Dialog d;
  // A second handler registered for the checkbox records its state, proving the toggle happens
  // before the handler runs: first checked, then unchecked.
  d.OnCommand(kCheck, BN_CLICKED, [&] { d.fired.push_back(d.GetCheck(kCheck)); });
  d.UserClick(kCheck);
  d.UserClick(kCheck);
  EXPECT_EQ(d.fired, (std::vector<int32_t>{BST_CHECKED, BST_UNCHECKED}));
  d.fired.clear();
  d.AddString(kCombo, "a");
  EXPECT_TRUE(d.UserSelect(kCombo, 0));
  // Index 3 is out of range for one entry, so the selection is refused and no handler runs.
  EXPECT_FALSE(d.UserSelect(kCombo, 3));
  EXPECT_TRUE(d.UserEdit(kLog, "typed"));
  EXPECT_EQ(d.fired, (std::vector<int32_t>{kCombo, kLog}));
  // Disabled or hidden controls take no user action.
  d.fired.clear();
  d.EnableWindow(kButton, false);
  EXPECT_FALSE(d.UserClick(kButton));
  d.EnableWindow(kButton, true);
  d.ShowWindow(kButton, false);
  EXPECT_FALSE(d.UserClick(kButton));
  EXPECT_FALSE(d.UserClick(4711));  // no such control
  EXPECT_TRUE(d.fired.empty());
}

TEST(DialogModel, ChangedCallbackRunsForViews) {
  Dialog d;
  int changes = 0;
  d.SetChangedCallback([&] { ++changes; });
  d.SetTextColor(kButton, RGB(255, 170, 0));
  d.SetWindowText(kButton, "Load Layout");
  EXPECT_EQ(changes, 2);
  // RGB packs red into the low byte: RGB(255, 170, 0) gives 0x0000FF | 0x00AA00 | 0 = 0x00AAFF.
  EXPECT_EQ(d.FindControl(kButton)->textColor, 0x00AAFFu);
}

TEST(DialogModel, ModalRunThroughScriptedHost) {
  test::FakeHost host;
  Dialog d;
  int ends = 0;
  d.SetModalEndCallback([&] { ++ends; });
  host.modalSessions.push_back([](ModalDialog& m) {
    auto& dlg = static_cast<Dialog&>(m);
    dlg.UserClick(kCheck);
    dlg.SendCommand(IDOK, BN_CLICKED);
    // The end callback ran once at the IDOK end; this second end only overwrites the result, so
    // RunModal returns IDCANCEL while `ends` stays 1.
    dlg.EndDialog(IDCANCEL);  // a second end changes the result but calls nobody
  });
  EXPECT_EQ(host.RunModal(d), IDCANCEL);
  EXPECT_EQ(d.inits, 1);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(d.GetCheck(kCheck), BST_CHECKED);

  // Each RunModal takes the next queued session, and OnInitDialog runs again, so `inits` goes to
  // 2.
  host.modalSessions.push_back([](ModalDialog& m) { static_cast<Dialog&>(m).SendCommand(IDOK, BN_CLICKED); });
  EXPECT_EQ(host.RunModal(d), IDOK);
  EXPECT_EQ(d.inits, 2);
  // No session: the dialog never ends and counts as cancelled.
  EXPECT_EQ(host.RunModal(d), IDCANCEL);
}

}  // namespace
}  // namespace tessaly
