#include "app/editlistctrl.h"

#include <algorithm>

namespace tessaly {
namespace {

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Length of the UTF-8 character at `i`, so a removal takes whole characters.
size_t CharLength(const std::string& s, size_t i) {
  const unsigned char lead = static_cast<unsigned char>(s[i]);
  size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  size_t n = 1;
  while (n < len && i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
  return n;
}

}  // namespace

FilterResult ApplyInputFilter(std::string_view text, int32_t filter) {
  FilterResult r{std::string(text), false, 0};
  if (filter != kFilterHex && filter != kFilterDecimal) return r;
  std::string& s = r.text;
  // The editor removes the first offending character and filters its new
  // text again, until nothing offends; capitals are made on the way. The
  // caret is placed by the first walk, which runs over the text as it came
  // and sets the caret last: after the last capital it made before the
  // first offending character, or where that character stood.
  for (bool removed = true, firstWalk = true; removed; firstWalk = false) {
    removed = false;
    for (size_t i = 0; i < s.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (IsDigit(c)) continue;
      if (filter == kFilterHex) {
        if (c >= 'A' && c <= 'F') continue;
        if (c >= 'a' && c <= 'f') {
          s[i] = static_cast<char>(c - 'a' + 'A');
          r.changed = true;
          if (firstWalk) r.caret = i + 1;
          continue;
        }
        if (c == 'x' && i == 1 && s[0] == '0') continue;
      }
      s.erase(i, CharLength(s, i));
      r.changed = true;
      if (firstWalk) r.caret = i;
      removed = true;
      break;
    }
  }
  return r;
}

void CEditListCtrl::Changed() {
  if (onChanged_) onChanged_();
}

int32_t CEditListCtrl::InsertColumn(int32_t index, std::string heading, int32_t format, int32_t width) {
  if (index < 0) return -1;
  const size_t at = std::min(static_cast<size_t>(index), columns_.size());
  columns_.insert(columns_.begin() + static_cast<std::ptrdiff_t>(at), Column{std::move(heading), format, width});
  for (Row& row : rows_)
    if (row.texts.size() < columns_.size())
      row.texts.insert(row.texts.begin() + static_cast<std::ptrdiff_t>(std::min(at, row.texts.size())), "");
  Changed();
  return static_cast<int32_t>(at);
}

void CEditListCtrl::SetColumnWidth(int32_t column, int32_t width) {
  if (column < 0 || column >= GetColumnCount()) return;
  columns_[static_cast<size_t>(column)].width = width;
  Changed();
}

void CEditListCtrl::ShiftRecords(int32_t fromRow, int32_t delta) {
  std::map<Key, ListCtrlCellInfo> moved;
  for (auto& [key, info] : cells_) {
    Key k = key;
    if (k.first >= fromRow) k.first += delta;
    moved.emplace(k, std::move(info));
  }
  cells_ = std::move(moved);
}

void CEditListCtrl::ApplyPathRowLayout(int32_t row) {
  SetCellKind(row, 1, kCellPath);
  SetCellKind(row, 2, kCellEdit);
  SetCellInputFilter(row, 2, kFilterHex);
}

int32_t CEditListCtrl::InsertItem(int32_t row, std::string text) {
  if (row < 0) return -1;
  row = std::min(row, GetItemCount());
  Row r;
  r.texts.assign(std::max<size_t>(columns_.size(), 1), "");
  r.texts[0] = std::move(text);
  rows_.insert(rows_.begin() + row, std::move(r));
  // Rows below move down with their records, so a row inserted between
  // others starts from fresh records (never red or read-only by inheritance).
  ShiftRecords(row, 1);
  ApplyPathRowLayout(row);
  Changed();
  return row;
}

bool CEditListCtrl::DeleteItem(int32_t row) {
  const int32_t count = GetItemCount();
  if (row < 0 || row >= count) return false;
  // The row's records go with it; none stay behind for the next row that
  // takes its index.
  std::erase_if(cells_, [&](const auto& entry) { return entry.first.first == row; });
  ShiftRecords(row + 1, -1);
  rows_.erase(rows_.begin() + row);
  // Only while appending is on: a dialog that deletes rows until a count is
  // reached must be able to get there.
  if (row == count - 1 && autoAppend_) InsertItem(row, "");
  Changed();
  return true;
}

void CEditListCtrl::DeleteAllItems() {
  rows_.clear();
  cells_.clear();
  Changed();
}

bool CEditListCtrl::SetItemText(int32_t row, int32_t column, std::string text) {
  if (row < 0 || row >= GetItemCount() || column < 0) return false;
  auto& texts = rows_[static_cast<size_t>(row)].texts;
  if (static_cast<size_t>(column) >= texts.size()) return false;
  texts[static_cast<size_t>(column)] = std::move(text);
  Changed();
  return true;
}

std::string CEditListCtrl::GetItemText(int32_t row, int32_t column) const {
  if (row < 0 || row >= GetItemCount() || column < 0) return {};
  const auto& texts = rows_[static_cast<size_t>(row)].texts;
  return static_cast<size_t>(column) < texts.size() ? texts[static_cast<size_t>(column)] : std::string();
}

bool CEditListCtrl::SetItemState(int32_t row, uint32_t state, uint32_t mask) {
  if (row < 0 || row >= GetItemCount()) return false;
  uint32_t& s = rows_[static_cast<size_t>(row)].state;
  s = (s & ~mask) | (state & mask);
  Changed();
  return true;
}

uint32_t CEditListCtrl::GetItemState(int32_t row, uint32_t mask) const {
  if (row < 0 || row >= GetItemCount()) return 0;
  return rows_[static_cast<size_t>(row)].state & mask;
}

int32_t CEditListCtrl::GetNextSelectedItem(int32_t after) const {
  for (int32_t r = std::max(after + 1, 0); r < GetItemCount(); ++r)
    if (GetItemState(r, LVIS_SELECTED)) return r;
  return -1;
}

void CEditListCtrl::SetCellKind(int32_t row, int32_t column, int32_t kind) {
  cells_[{row, column}].kind = kind;
}

void CEditListCtrl::SetCellInputFilter(int32_t row, int32_t column, int32_t filter) {
  if (auto it = cells_.find({row, column}); it != cells_.end()) it->second.inputFilter = filter;
}

void CEditListCtrl::AddCellOption(int32_t row, int32_t column, const std::string& text, int32_t clearFirst) {
  auto it = cells_.find({row, column});
  if (it == cells_.end()) return;
  if (clearFirst) it->second.options.clear();
  if (!text.empty()) it->second.options.push_back(text);
}

void CEditListCtrl::SetCellColor(int32_t row, int32_t column, uint32_t color, int32_t which) {
  ListCtrlCellInfo& info = cells_[{row, column}];
  if (which == 1)
    info.textColor = color;
  else
    info.backColor = color;
  info.cause.clear();
  Changed();
  TakeFocus();
}

void CEditListCtrl::SetCellCause(int32_t row, int32_t column, std::string cause) {
  cells_[{row, column}].cause = std::move(cause);
}

std::string CEditListCtrl::GetCellCause(int32_t row, int32_t column) const {
  const ListCtrlCellInfo* info = FindCell(row, column);
  return info ? info->cause : std::string();
}

uint32_t CEditListCtrl::GetCellColor(int32_t row, int32_t column, int32_t which) const {
  const ListCtrlCellInfo* info = FindCell(row, column);
  if (which == 1) return info ? info->textColor : 0;
  if (which == 2) return info ? info->backColor : kSystemWindowColor;
  return 0;
}

const ListCtrlCellInfo* CEditListCtrl::FindCell(int32_t row, int32_t column) const {
  auto it = cells_.find({row, column});
  return it == cells_.end() ? nullptr : &it->second;
}

void CEditListCtrl::EnsureEmptyLastRow() {
  if (!autoAppend_) return;
  const int32_t count = GetItemCount();
  if (count == 0) {
    InsertItem(0, "");
    return;
  }
  const auto& texts = rows_.back().texts;
  if (std::any_of(texts.begin(), texts.end(), [](const std::string& t) { return !t.empty(); }))
    InsertItem(count, "");
}

DoubleClickResult CEditListCtrl::OnDoubleClick(int32_t row, int32_t column) {
  // The click itself gives the list the focus: an editor still open commits.
  TakeFocus();
  editStart_.clear();
  editedCell_ = {row, column};
  const ListCtrlCellInfo* info = row >= 0 ? FindCell(row, column) : nullptr;
  if (!info) return DoubleClickResult::ListHandles;
  editStart_ = GetItemText(row, column);
  SetItemState(row, 0, ~0u);

  switch (info->kind) {
    case kCellDropDown: {
      dropDownOptions_ = info->options;
      dropDownSelection_ = -1;
      for (size_t i = 0; i < dropDownOptions_.size(); ++i)
        if (dropDownOptions_[i] == editStart_) dropDownSelection_ = static_cast<int32_t>(i);
      editor_ = EditorKind::DropDown;
      break;
    }
    case kCellPath:
      if (!pathEdit_) pathEdit_ = std::make_unique<CMyEditBrowseCtrl>();
      pathEdit_->SetWindowText(editStart_);
      editor_ = EditorKind::Path;
      break;
    case kCellEdit:
      // Setting the editor's text is a change like typing: the cell's filter
      // runs on the text at once, so a lower-case hexadecimal text opens in
      // capitals and commits as a change.
      plainText_ = ApplyInputFilter(editStart_, info->inputFilter).text;
      editor_ = EditorKind::Plain;
      break;
    case kCellCycle: {
      const auto options = info->options;
      for (const std::string& option : options) {
        if (option != editStart_) {
          SetItemText(row, column, option);
          break;
        }
      }
      return DoubleClickResult::Cycled;
    }
    default:
      return DoubleClickResult::ListHandles;
  }
  hasFocus_ = false;  // the editor has it now
  Changed();
  return DoubleClickResult::EditorOpened;
}

std::string CEditListCtrl::EditorText() const {
  switch (editor_) {
    case EditorKind::Plain:
      return plainText_;
    case EditorKind::Path:
      return pathEdit_->GetWindowText();
    case EditorKind::DropDown:
      return dropDownSelection_ >= 0 ? dropDownOptions_[static_cast<size_t>(dropDownSelection_)] : std::string();
    case EditorKind::None:
      break;
  }
  return {};
}

FilterResult CEditListCtrl::EditorTyped(std::string_view text) {
  FilterResult r{std::string(text), false, 0};
  if (editor_ == EditorKind::Plain) {
    const ListCtrlCellInfo* info = FindCell(editedCell_.first, editedCell_.second);
    r = ApplyInputFilter(text, info ? info->inputFilter : kFilterAny);
    plainText_ = r.text;
  } else if (editor_ == EditorKind::Path) {
    pathEdit_->SetWindowText(r.text);
  }
  return r;
}

void CEditListCtrl::DropDownChoose(int32_t index) {
  if (editor_ != EditorKind::DropDown) return;
  dropDownSelection_ =
      (index >= 0 && static_cast<size_t>(index) < dropDownOptions_.size()) ? index : -1;
}

void CEditListCtrl::BrowseInEditor(HostUi& ui) {
  if (editor_ == EditorKind::Path) pathEdit_->OnBrowse(ui);
}

void CEditListCtrl::CommitEdit() {
  if (editor_ == EditorKind::None) return;
  if (editor_ == EditorKind::Path && pathEdit_->IsBrowsing()) return;
  const EditorKind kind = editor_;
  // A drop-down list closed without any entry chosen leaves the cell alone
  // rather than emptying it.
  const bool hasText = kind != EditorKind::DropDown || dropDownSelection_ >= 0;
  const std::string text = EditorText();
  editor_ = EditorKind::None;
  Changed();

  // The cell under the editor; a row that is gone is no cell.
  const auto [row, column] = editedCell_;
  if (hasText && row >= 0 && row < GetItemCount() && text != editStart_ &&
      (!commitCheck_ || commitCheck_(row, column, text))) {
    SetItemText(row, column, text);
    if (notify_) notify_(EditListNotify{ctrlId_, kEditListCellChanged, row, column});
  }
  EnsureEmptyLastRow();
}

void CEditListCtrl::CancelEdit() {
  if (editor_ == EditorKind::None) return;
  editor_ = EditorKind::None;
  Changed();
}

void CEditListCtrl::TakeFocus() {
  CommitEdit();
  if (hasFocus_) return;
  hasFocus_ = true;
  EnsureEmptyLastRow();
}

}  // namespace tessaly
