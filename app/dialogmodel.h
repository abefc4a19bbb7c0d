#pragma once
// The state of a dialog's controls, kept without any window, and the rules by
// which Windows dialogs fire their handlers:
// - setting a check or a selection from code fires nothing;
// - setting a single-line edit's text from code runs its change handler
//   (EN_CHANGE), even when the text stays the same; a multi-line edit's does not;
// - a user action (click, choice, typing) changes the state and then runs the
//   handler that the message map names for it;
// - radio buttons exclude each other only on user clicks.
// Dialog models derive from CDialogModel; views (gui/) draw the states and
// forward user actions through the User* calls; a hidden dialog is a model
// without a view.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace tessaly {

// The application's name: the caption of every message box of the dialogs.
inline constexpr std::string_view kAppName = "QVXMPTessaly";

// Notification codes of the message map.
inline constexpr int32_t BN_CLICKED = 0;
inline constexpr int32_t CBN_SELCHANGE = 1;
inline constexpr int32_t EN_KILLFOCUS = 0x0200;
inline constexpr int32_t EN_CHANGE = 0x0300;
// A split button's hot item changed (BCN_HOTITEMCHANGE).
inline constexpr int32_t BCN_HOTITEMCHANGE = -1249;

inline constexpr int32_t BST_UNCHECKED = 0;
inline constexpr int32_t BST_CHECKED = 1;

// COLORREF colours: 0x00BBGGRR.
inline constexpr uint32_t RGB(uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16); }

enum class ControlKind { Other, Static, PushButton, CheckBox, RadioButton, Edit, MultiLineEdit, ComboBox };

struct ControlState {
  ControlKind kind = ControlKind::Other;
  bool visible = true;
  bool enabled = true;
  int32_t check = BST_UNCHECKED;
  std::string text;                // window text: an edit's text, a button's caption
  std::vector<std::string> items;  // entries of a combo box
  int32_t selection = -1;          // selected entry; -1 for none
  uint32_t textColor = 0;          // COLORREF
  int32_t radioGroup = 0;          // radio buttons of one non-zero group exclude each other
  // An edit's caret, in UTF-16 units as the views count them; -1 = after
  // the last character.
  int32_t caret = -1;
  // The look of an owner-drawn button: face colour, text colour while the
  // mouse is over it, sunken client edge.
  uint32_t faceColor = 0;
  uint32_t hoverTextColor = 0;
  bool sunken = false;
};

class CDialogModel : public ModalDialog {
 public:
  CDialogModel() = default;
  ~CDialogModel() override = default;
  CDialogModel(const CDialogModel&) = delete;
  CDialogModel& operator=(const CDialogModel&) = delete;

  // --- controls (the dialog template) ---
  ControlState& AddControl(int32_t id, ControlKind kind, std::string text = {}, int32_t radioGroup = 0);
  const ControlState* FindControl(int32_t id) const;
  // The state of control `id`; a default state is created for an unknown id.
  ControlState& Control(int32_t id);
  const std::map<int32_t, ControlState>& Controls() const { return controls_; }

  // --- the message map ---
  void OnCommand(int32_t id, int32_t code, std::function<void()> handler);
  // Runs the handler of (id, code); false when there is none.
  bool SendCommand(int32_t id, int32_t code);

  // --- changes made by the dialog's own code ---
  void SetCheck(int32_t id, int32_t state);  // fires nothing
  int32_t GetCheck(int32_t id) const;
  // Checks `id` and unchecks the other buttons first..last; fires nothing.
  void CheckRadioButton(int32_t first, int32_t last, int32_t id);
  void SetCurSel(int32_t id, int32_t index);  // an index beyond the entries selects none; fires nothing
  int32_t GetCurSel(int32_t id) const;
  void AddString(int32_t id, std::string text);
  void ResetContent(int32_t id);
  // EN_CHANGE for single-line edits; an edit's caret goes to its start.
  void SetWindowText(int32_t id, std::string text);
  std::string GetWindowText(int32_t id) const;
  void ShowWindow(int32_t id, bool show);
  void EnableWindow(int32_t id, bool enable);
  void SetTextColor(int32_t id, uint32_t color);
  // Puts an edit's caret (-1: after the last character); fires nothing.
  void SetSel(int32_t id, int32_t caret);
  int32_t GetCaret(int32_t id) const;
  void SetButtonLook(int32_t id, uint32_t faceColor, uint32_t hoverTextColor, bool sunken);

  // --- user actions (from a view or a test); ignored on hidden or disabled controls ---
  bool UserClick(int32_t id);                      // toggles check boxes, checks radio buttons, BN_CLICKED
  bool UserSelect(int32_t id, int32_t index);      // CBN_SELCHANGE
  // EN_CHANGE; `caret` is where the typing left it (-1: at the end).
  bool UserEdit(int32_t id, std::string text, int32_t caret = -1);

  // --- the dialog itself ---
  void SetCaption(std::string caption);
  const std::string& Caption() const { return caption_; }
  // Views redraw when this runs; it runs after every change of a state.
  void SetChangedCallback(std::function<void()> onChanged) { onChanged_ = std::move(onChanged); }

  // --- modal runs ---
  void StartModal() override;
  bool ModalEnded() const override { return ended_; }
  int32_t ModalResult() const override { return result_; }
  void SetModalEndCallback(std::function<void()> onEnd) override { onEnd_ = std::move(onEnd); }
  void EndDialog(int32_t result);

 protected:
  // The dialog's initialisation at the start of a modal run.
  virtual void OnInitDialog() {}
  void Changed();

 private:
  bool Usable(int32_t id) const;

  std::map<int32_t, ControlState> controls_;
  std::map<std::pair<int32_t, int32_t>, std::shared_ptr<const std::function<void()>>> handlers_;
  std::string caption_;
  std::function<void()> onChanged_;
  std::function<void()> onEnd_;
  bool ended_ = false;
  int32_t result_ = 0;
};

}  // namespace tessaly
