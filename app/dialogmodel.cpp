/*
 * Models a dialog as ControlState records keyed by control id, plus handlers keyed by control id
 * and notification code. The setters write the state and then call Changed, so an onChanged_
 * observer sees each update. The User methods act as user input: they touch only visible, enabled
 * controls and then send BN_CLICKED, CBN_SELCHANGE or EN_CHANGE through SendCommand. StartModal
 * clears the end state before OnInitDialog, and EndDialog records the result.
 */
#include "app/dialogmodel.h"

namespace tessaly {

ControlState& CDialogModel::AddControl(int32_t id, ControlKind kind, std::string text, int32_t radioGroup) {
  ControlState& c = controls_[id];
  // The record is reset first, so adding an id again drops its old check, items, selection and
  // caret.
  c = ControlState{};
  c.kind = kind;
  c.text = std::move(text);
  c.radioGroup = radioGroup;
  return c;
}

const ControlState* CDialogModel::FindControl(int32_t id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : &it->second;
}

// operator[] creates a default control for an id never added, so a setter on such an id still
// takes effect. The const getters go through FindControl and return defaults instead.
ControlState& CDialogModel::Control(int32_t id) { return controls_[id]; }

void CDialogModel::OnCommand(int32_t id, int32_t code, std::function<void()> handler) {
  // An empty handler is stored as null, which SendCommand treats as having no handler.
  handlers_[{id, code}] = handler ? std::make_shared<const std::function<void()>>(std::move(handler)) : nullptr;
}

bool CDialogModel::SendCommand(int32_t id, int32_t code) {
  auto it = handlers_.find({id, code});
  if (it == handlers_.end() || !it->second) return false;
  // Held, so that a handler may replace its own message-map entry; holding
  // it allocates nothing, so a command is never lost before it starts.
  const std::shared_ptr<const std::function<void()>> handler = it->second;
  (*handler)();
  return true;
}

void CDialogModel::Changed() {
  if (onChanged_) onChanged_();
}

void CDialogModel::SetCheck(int32_t id, int32_t state) {
  Control(id).check = state;
  Changed();
}

int32_t CDialogModel::GetCheck(int32_t id) const {
  const ControlState* c = FindControl(id);
  return c ? c->check : BST_UNCHECKED;
}

void CDialogModel::CheckRadioButton(int32_t first, int32_t last, int32_t id) {
  // Only controls that already exist are cleared. The chosen id is created when missing, even if
  // it lies outside first..last.
  for (int32_t i = first; i <= last; ++i)
    if (auto it = controls_.find(i); it != controls_.end()) it->second.check = BST_UNCHECKED;
  Control(id).check = BST_CHECKED;
  Changed();
}

void CDialogModel::SetCurSel(int32_t id, int32_t index) {
  ControlState& c = Control(id);
  // An index out of range, such as 3 with three items, clears the selection to -1.
  c.selection = (index >= 0 && static_cast<size_t>(index) < c.items.size()) ? index : -1;
  Changed();
}

int32_t CDialogModel::GetCurSel(int32_t id) const {
  const ControlState* c = FindControl(id);
  return c ? c->selection : -1;
}

void CDialogModel::AddString(int32_t id, std::string text) {
  Control(id).items.push_back(std::move(text));
  Changed();
}

void CDialogModel::ResetContent(int32_t id) {
  ControlState& c = Control(id);
  c.items.clear();
  c.selection = -1;
  Changed();
}

void CDialogModel::SetWindowText(int32_t id, std::string text) {
  ControlState& c = Control(id);
  c.text = std::move(text);
  if (c.kind == ControlKind::Edit || c.kind == ControlKind::MultiLineEdit) c.caret = 0;
  // Only single-line edits send EN_CHANGE, and they send it after the observer has seen the new
  // text. Multi-line edits only have their caret reset.
  const bool notify = c.kind == ControlKind::Edit;
  Changed();
  if (notify) SendCommand(id, EN_CHANGE);
}

std::string CDialogModel::GetWindowText(int32_t id) const {
  const ControlState* c = FindControl(id);
  if (!c) return {};
  if (c->kind == ControlKind::ComboBox)
    return c->selection >= 0 ? c->items[static_cast<size_t>(c->selection)] : std::string();
  return c->text;
}

void CDialogModel::ShowWindow(int32_t id, bool show) {
  Control(id).visible = show;
  Changed();
}

void CDialogModel::EnableWindow(int32_t id, bool enable) {
  Control(id).enabled = enable;
  Changed();
}

void CDialogModel::SetTextColor(int32_t id, uint32_t color) {
  Control(id).textColor = color;
  Changed();
}

void CDialogModel::SetSel(int32_t id, int32_t caret) {
  Control(id).caret = caret < 0 ? -1 : caret;
  Changed();
}

int32_t CDialogModel::GetCaret(int32_t id) const {
  const ControlState* c = FindControl(id);
  return c ? c->caret : -1;
}

void CDialogModel::SetButtonLook(int32_t id, uint32_t faceColor, uint32_t hoverTextColor, bool sunken) {
  ControlState& c = Control(id);
  c.faceColor = faceColor;
  c.hoverTextColor = hoverTextColor;
  c.sunken = sunken;
  Changed();
}

bool CDialogModel::Usable(int32_t id) const {
  const ControlState* c = FindControl(id);
  return c && c->visible && c->enabled;
}

bool CDialogModel::UserClick(int32_t id) {
  if (!Usable(id)) return false;
  // Usable has already found the id, so operator[] adds nothing here.
  ControlState& c = controls_[id];
  if (c.kind == ControlKind::CheckBox) {
    c.check = c.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
  } else if (c.kind == ControlKind::RadioButton) {
    // Group 0 means ungrouped: the button is checked, and no other button is cleared.
    if (c.radioGroup != 0)
      for (auto& [otherId, other] : controls_)
        if (other.kind == ControlKind::RadioButton && other.radioGroup == c.radioGroup)
          other.check = BST_UNCHECKED;
    c.check = BST_CHECKED;
  }
  Changed();
  SendCommand(id, BN_CLICKED);
  return true;
}

bool CDialogModel::UserSelect(int32_t id, int32_t index) {
  if (!Usable(id)) return false;
  ControlState& c = controls_[id];
  // An index out of range is refused with no change and no notification.
  if (index < 0 || static_cast<size_t>(index) >= c.items.size()) return false;
  c.selection = index;
  Changed();
  SendCommand(id, CBN_SELCHANGE);
  return true;
}

bool CDialogModel::UserEdit(int32_t id, std::string text, int32_t caret) {
  if (!Usable(id)) return false;
  controls_[id].text = std::move(text);
  controls_[id].caret = caret < 0 ? -1 : caret;
  Changed();
  SendCommand(id, EN_CHANGE);
  return true;
}

void CDialogModel::SetCaption(std::string caption) {
  caption_ = std::move(caption);
  Changed();
}

void CDialogModel::StartModal() {
  ended_ = false;
  result_ = 0;
  OnInitDialog();
}

void CDialogModel::EndDialog(int32_t result) {
  // The result is stored even on a repeated call, but onEnd_ runs only on the first call after
  // StartModal.
  result_ = result;
  if (ended_) return;
  ended_ = true;
  if (onEnd_) onEnd_();
}

}  // namespace tessaly
