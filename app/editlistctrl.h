#pragma once
// The editable list: a report list whose registered cells can be edited in
// place. Each registered cell has a record (ListCtrlCellInfo) that says how a
// double click edits it, which characters its plain edit accepts and its text
// and background colours. When an in-place edit ends with a changed text, the
// text is written into the cell and the owner's handler is called at once
// with the notification 1025 and {row, column}. Optionally the list keeps one
// empty row at its end for new input.
//
// The list attaches no meaning to colours; the dialogs mark an error with a
// red text (255) and a fixed cell with grey (0x808080) and read them back
// with GetCellColor. This class is the model; gui/ draws it.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/myeditbrowsectrl.h"
#include "platform/host.h"

namespace tessaly {

inline constexpr int32_t kEditListCellChanged = 1025;
inline constexpr uint32_t kSystemWindowColor = 0xFFFFFF;  // COLOR_WINDOW of the default scheme

// Cell kinds.
inline constexpr int32_t kCellNoEditor = 0;
inline constexpr int32_t kCellDropDown = 1;
inline constexpr int32_t kCellPath = 2;
inline constexpr int32_t kCellEdit = 3;
inline constexpr int32_t kCellCycle = 4;  // a double click moves to the first other option

// Input filters of plain edits.
inline constexpr int32_t kFilterAny = 0;
inline constexpr int32_t kFilterHex = 1;
inline constexpr int32_t kFilterDecimal = 2;

// Row state bits.
inline constexpr uint32_t LVIS_FOCUSED = 0x1;
inline constexpr uint32_t LVIS_SELECTED = 0x2;

// Column alignment.
inline constexpr int32_t LVCFMT_LEFT = 0;
inline constexpr int32_t LVCFMT_RIGHT = 1;
inline constexpr int32_t LVCFMT_CENTER = 2;

struct ListCtrlCellInfo {
  int32_t kind = kCellNoEditor;
  uint32_t textColor = 0;
  uint32_t backColor = kSystemWindowColor;
  int32_t inputFilter = kFilterAny;
  std::vector<std::string> options;  // in the order they were added
  // Why the cell is marked as an error, in plain words, for the message that
  // refuses its row; any new colour clears it.
  std::string cause;
};

// The notification that reaches the owner.
struct EditListNotify {
  int32_t ctrlId = 0;
  int32_t code = kEditListCellChanged;
  int32_t row = -1;
  int32_t column = -1;
};

// What a plain edit makes of a text while the user types: hexadecimal keeps
// 0-9 and A-F (a-f become capitals) and a lower-case x right behind a leading
// 0; decimal keeps 0-9; every other character is removed. `caret` is where
// the editor leaves the caret (valid when `changed`): where the first
// offending character stood, or else behind the last capital made.
struct FilterResult {
  std::string text;
  bool changed = false;
  size_t caret = 0;
};
FilterResult ApplyInputFilter(std::string_view text, int32_t filter);

enum class EditorKind { None, DropDown, Path, Plain };

// What a double click did.
enum class DoubleClickResult {
  ListHandles,   // no editor: the list's own double-click handling
  EditorOpened,  // an in-place editor is open over the cell
  Cycled,        // a kind-4 cell moved to its next option (or had none to move to)
};

class CEditListCtrl {
 public:
  struct Column {
    std::string heading;
    int32_t format = LVCFMT_LEFT;
    int32_t width = 100;
  };

  explicit CEditListCtrl(int32_t ctrlId = 0) : ctrlId_(ctrlId) {}
  CEditListCtrl(const CEditListCtrl&) = delete;
  CEditListCtrl& operator=(const CEditListCtrl&) = delete;

  int32_t GetDlgCtrlID() const { return ctrlId_; }

  // --- columns ---
  int32_t InsertColumn(int32_t index, std::string heading, int32_t format = LVCFMT_LEFT, int32_t width = 100);
  int32_t GetColumnCount() const { return static_cast<int32_t>(columns_.size()); }
  const std::vector<Column>& Columns() const { return columns_; }
  void SetColumnWidth(int32_t column, int32_t width);

  // --- rows ---
  int32_t GetItemCount() const { return static_cast<int32_t>(rows_.size()); }
  // Inserts a row (an index beyond the end appends); returns its index, -1
  // for a negative index. The new row gets fresh records and the path-row
  // layout: column 1 a path cell, column 2 a hexadecimal edit.
  int32_t InsertItem(int32_t row, std::string text);
  // Deletes a row; the records below it move up. Deleting the last row puts
  // an empty row in its place while automatic appending is on.
  bool DeleteItem(int32_t row);
  // Deletes every row and every cell record.
  void DeleteAllItems();
  bool SetItemText(int32_t row, int32_t column, std::string text);
  std::string GetItemText(int32_t row, int32_t column) const;
  bool SetItemState(int32_t row, uint32_t state, uint32_t mask);
  uint32_t GetItemState(int32_t row, uint32_t mask) const;
  // The first selected row after `after` (-1: from the start), or -1.
  int32_t GetNextSelectedItem(int32_t after = -1) const;

  // --- cell records ---
  void SetAutoAppendRow(int32_t on) { autoAppend_ = on; }
  int32_t GetAutoAppendRow() const { return autoAppend_; }
  void SetCellKind(int32_t row, int32_t column, int32_t kind);
  void SetCellInputFilter(int32_t row, int32_t column, int32_t filter);  // registered cells only
  void AddCellOption(int32_t row, int32_t column, const std::string& text, int32_t clearFirst);
  // which 1: text colour, otherwise the background. The list then takes the
  // focus, so an open editor commits first.
  void SetCellColor(int32_t row, int32_t column, uint32_t color, int32_t which);
  // which 1: text colour, 2: background, otherwise 0.
  uint32_t GetCellColor(int32_t row, int32_t column, int32_t which) const;
  // After SetCellColor: why the cell has the colour just set.
  void SetCellCause(int32_t row, int32_t column, std::string cause);
  std::string GetCellCause(int32_t row, int32_t column) const;
  const ListCtrlCellInfo* FindCell(int32_t row, int32_t column) const;
  void EnsureEmptyLastRow();

  // --- in-place editing (driven by a view or a test) ---
  // A double click on (row, column); row -1 when it hit no row.
  DoubleClickResult OnDoubleClick(int32_t row, int32_t column);
  bool IsEditing() const { return editor_ != EditorKind::None; }
  EditorKind OpenEditorKind() const { return editor_; }
  std::pair<int32_t, int32_t> EditedCell() const { return editedCell_; }
  const std::string& EditStartText() const { return editStart_; }
  // The open editor's text (the chosen entry of a drop-down list).
  std::string EditorText() const;
  const std::vector<std::string>& DropDownOptions() const { return dropDownOptions_; }
  int32_t DropDownSelection() const { return dropDownSelection_; }
  // The user changed the text of a plain or path editor. A plain editor
  // filters it; the result is the editor's text and caret.
  FilterResult EditorTyped(std::string_view text);
  void DropDownChoose(int32_t index);
  // The path editor's browse button.
  void BrowseInEditor(HostUi& ui);
  CMyEditBrowseCtrl* PathEditor() { return pathEdit_.get(); }
  // The open editor lost the focus: a changed text goes into the cell and
  // the owner is notified. Nothing happens while the path editor browses.
  void CommitEdit();
  // The user abandons the open editor (Escape): it closes, the cell keeps
  // its text and the owner hears nothing.
  void CancelEdit();
  // The list takes the focus (a click, scrolling, dragging a column divider,
  // SetCellColor): an open editor commits first.
  void TakeFocus();
  void LoseFocus() { hasFocus_ = false; }

  // --- owner and views ---
  void SetNotifyHandler(std::function<void(const EditListNotify&)> handler) { notify_ = std::move(handler); }
  // Asked before an editor's changed text goes into its cell (row, column,
  // text): false keeps the cell as it was, and the owner, which refused,
  // says why; the owner is then not notified.
  void SetCommitCheck(std::function<bool(int32_t, int32_t, const std::string&)> check) {
    commitCheck_ = std::move(check);
  }
  void SetChangedCallback(std::function<void()> onChanged) { onChanged_ = std::move(onChanged); }

 private:
  using Key = std::pair<int32_t, int32_t>;

  void Changed();
  void ApplyPathRowLayout(int32_t row);
  void ShiftRecords(int32_t fromRow, int32_t delta);

  int32_t ctrlId_;
  int32_t autoAppend_ = 1;
  std::string editStart_;
  std::map<Key, ListCtrlCellInfo> cells_;
  Key editedCell_{0, 0};
  std::vector<Column> columns_;
  struct Row {
    std::vector<std::string> texts;
    uint32_t state = 0;
  };
  std::vector<Row> rows_;

  EditorKind editor_ = EditorKind::None;
  std::string plainText_;
  std::vector<std::string> dropDownOptions_;
  int32_t dropDownSelection_ = -1;
  std::unique_ptr<CMyEditBrowseCtrl> pathEdit_;  // made on first use
  bool hasFocus_ = false;

  std::function<void(const EditListNotify&)> notify_;
  std::function<bool(int32_t, int32_t, const std::string&)> commitCheck_;
  std::function<void()> onChanged_;
};

}  // namespace tessaly
