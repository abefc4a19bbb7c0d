#include "app/editlistctrl.h"

#include <gtest/gtest.h>

#include "tests/support/fakehost.h"

namespace tessaly {
namespace {

constexpr uint32_t kRed = 255;

TEST(InputFilter, Table) {
  struct Case {
    int32_t filter;
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {kFilterHex, "0xab", "0xAB"},
      {kFilterHex, "deadBEEF", "DEADBEEF"},
      {kFilterHex, "0X1", "01"},       // only a lower-case x is allowed
      {kFilterHex, "x0", "0"},         // x not behind a leading 0
      {kFilterHex, "1x", "1"},
      {kFilterHex, "00x", "00"},       // x only at index 1
      {kFilterHex, "0x0x", "0x0"},
      {kFilterHex, "0gx1", "0x1"},     // after g goes, x stands behind the leading 0
      {kFilterHex, " 1 2 g ", "12"},   // several offenders all go
      {kFilterHex, "0x12\xC3\xA4" "4", "0x124"},  // a UTF-8 character goes whole
      {kFilterHex, "", ""},
      {kFilterDecimal, "12z3", "123"},
      {kFilterDecimal, "0x10", "010"},
      {kFilterDecimal, "-5", "5"},
      {kFilterDecimal, "abcDEF", ""},
      {kFilterAny, "0xzz \xC3\xA4", "0xzz \xC3\xA4"},
      {7, "zz", "zz"},  // an unknown filter filters nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.in) + " filter " + std::to_string(c.filter));
    const FilterResult r = ApplyInputFilter(c.in, c.filter);
    EXPECT_EQ(r.text, c.out);
    EXPECT_EQ(r.changed, std::string(c.in) != c.out);
  }
  // The caret: where the first offending character stood, or else behind
  // the last capital made before it; later rounds do not move it.
  struct CaretCase {
    int32_t filter;
    const char* in;
    size_t caret;
  };
  const CaretCase carets[] = {
      {kFilterHex, "12g3", 2},  {kFilterHex, "ab", 2},     {kFilterHex, "azb", 1},
      {kFilterHex, "zab", 0},   {kFilterHex, "a1b", 3},    {kFilterHex, "0gx1", 1},
      {kFilterDecimal, "1z2y", 1},
  };
  for (const auto& c : carets) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ApplyInputFilter(c.in, c.filter).caret, c.caret);
  }
}

// A list laid out like the image lists: type, path, address, size.
class EditListTest : public ::testing::Test {
 protected:
  EditListTest() : list(1045) {
    for (const char* h : {"File Type", "File Path", "Address", "Size"}) list.InsertColumn(list.GetColumnCount(), h);
    list.SetAutoAppendRow(0);
    list.SetNotifyHandler([this](const EditListNotify& n) { notes.push_back(n); });
  }
  void AddRows(int n) {
    for (int i = 0; i < n; ++i) list.InsertItem(list.GetItemCount(), "Type " + std::to_string(i));
  }
  // Types characters one by one into the open editor, as a user would.
  void Type(const std::string& chars) {
    for (char ch : chars) list.EditorTyped(list.EditorText() + ch);
  }

  CEditListCtrl list;
  std::vector<EditListNotify> notes;
};

TEST_F(EditListTest, CommitNotifiesOnlyOnChange) {
  AddRows(3);
  list.SetItemText(1, 2, "0x00001000");

  ASSERT_EQ(list.OnDoubleClick(1, 2), DoubleClickResult::EditorOpened);
  EXPECT_EQ(list.OpenEditorKind(), EditorKind::Plain);
  EXPECT_EQ(list.EditorText(), "0x00001000");
  list.CommitEdit();
  EXPECT_FALSE(list.IsEditing());
  EXPECT_TRUE(notes.empty());

  // Typed away and back again: still no change.
  list.OnDoubleClick(1, 2);
  list.EditorTyped("0x0000100");
  list.EditorTyped("0x00001000");
  list.CommitEdit();
  EXPECT_TRUE(notes.empty());

  list.OnDoubleClick(1, 2);
  list.EditorTyped("");
  Type("0x2000ag");
  EXPECT_EQ(list.EditorText(), "0x2000A");
  EXPECT_EQ(list.GetItemText(1, 2), "0x00001000");  // not before the commit
  list.CommitEdit();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].ctrlId, 1045);
  EXPECT_EQ(notes[0].code, 1025);
  EXPECT_EQ(notes[0].row, 1);
  EXPECT_EQ(notes[0].column, 2);
  EXPECT_EQ(list.GetItemText(1, 2), "0x2000A");
}

// Opening a plain editor sets its text, which filters it like typing does:
// the editor shows the filtered text, and leaving it commits that as a change.
TEST_F(EditListTest, OpeningAPlainEditorFiltersTheCellText) {
  struct Case {
    int32_t filter;
    const char* cell;
    const char* editor;
  };
  const Case cases[] = {
      {kFilterHex, "0x0080a000", "0x0080A000"},
      {kFilterHex, "0X10", "010"},
      {kFilterHex, "0x1F", "0x1F"},
      {kFilterDecimal, "12ab", "12"},
      {kFilterDecimal, "4096", "4096"},
      {kFilterAny, "0xabc g", "0xabc g"},
  };
  AddRows(1);
  list.SetCellKind(0, 3, kCellEdit);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell);
    notes.clear();
    list.SetCellInputFilter(0, 3, c.filter);
    list.SetItemText(0, 3, c.cell);
    ASSERT_EQ(list.OnDoubleClick(0, 3), DoubleClickResult::EditorOpened);
    EXPECT_EQ(list.EditStartText(), c.cell);
    EXPECT_EQ(list.EditorText(), c.editor);
    list.CommitEdit();
    EXPECT_EQ(list.GetItemText(0, 3), c.editor);
    EXPECT_EQ(notes.size(), std::string(c.cell) != c.editor ? 1u : 0u);
  }
}

TEST_F(EditListTest, TypingThroughTheEditorFilters) {
  AddRows(1);
  list.SetCellKind(0, 3, kCellEdit);
  list.SetCellInputFilter(0, 3, kFilterDecimal);
  list.OnDoubleClick(0, 2);  // hexadecimal by the path-row layout
  Type("0Xg");
  EXPECT_EQ(list.EditorText(), "0");
  list.CommitEdit();
  list.OnDoubleClick(0, 3);
  Type("12z3");
  EXPECT_EQ(list.EditorText(), "123");
  list.CommitEdit();
  EXPECT_EQ(list.GetItemText(0, 3), "123");
  // The path editor is never filtered.
  list.OnDoubleClick(0, 1);
  Type("C:/x y.bin");
  EXPECT_EQ(list.EditorText(), "C:/x y.bin");
}

// Cancelling drops what the editor holds, whichever kind it is, even a
// lower-case hexadecimal cell that opened in capitals.
TEST_F(EditListTest, CancelLeavesTheCellAndNotifiesNothing) {
  AddRows(1);
  list.SetCellKind(0, 0, kCellDropDown);
  for (const char* o : {"A", "B"}) list.AddCellOption(0, 0, o, 0);
  list.SetItemText(0, 0, "A");
  list.SetItemText(0, 1, "/old.bin");
  list.SetItemText(0, 2, "0x0080a000");
  struct Case {
    int32_t column;
    const char* typed;  // nullptr: the drop-down list chooses its second entry
    const char* cell;
  };
  for (const Case& c : {Case{2, "0x0080100012", "0x0080a000"}, Case{1, "/half", "/old.bin"}, Case{0, nullptr, "A"}}) {
    SCOPED_TRACE(c.column);
    ASSERT_EQ(list.OnDoubleClick(0, c.column), DoubleClickResult::EditorOpened);
    if (c.typed)
      list.EditorTyped(c.typed);
    else
      list.DropDownChoose(1);
    list.CancelEdit();
    EXPECT_FALSE(list.IsEditing());
    list.CommitEdit();  // nothing open any more
    EXPECT_EQ(list.GetItemText(0, c.column), c.cell);
  }
  EXPECT_TRUE(notes.empty());
  list.CancelEdit();  // nothing open: nothing happens
  EXPECT_TRUE(notes.empty());
}

TEST_F(EditListTest, CaseChangeIsAChange) {
  AddRows(1);
  list.SetCellKind(0, 0, kCellEdit);  // no filter
  list.SetItemText(0, 0, "ABC");
  list.OnDoubleClick(0, 0);
  list.EditorTyped("abc");
  list.CommitEdit();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(list.GetItemText(0, 0), "abc");
}

TEST_F(EditListTest, DropDownPreselectsLastEqualOption) {
  AddRows(1);
  list.SetCellKind(0, 0, kCellDropDown);
  for (const char* o : {"A", "B", "A"}) list.AddCellOption(0, 0, o, 0);
  struct Case {
    const char* text;
    int32_t selection;
  };
  for (const Case& c : {Case{"A", 2}, Case{"B", 1}, Case{"C", -1}, Case{"a", -1}}) {
    SCOPED_TRACE(c.text);
    list.SetItemText(0, 0, c.text);
    list.OnDoubleClick(0, 0);
    EXPECT_EQ(list.OpenEditorKind(), EditorKind::DropDown);
    EXPECT_EQ(list.DropDownSelection(), c.selection);
    list.CommitEdit();
  }
  // Closed without a choice: the cell keeps its text.
  EXPECT_EQ(list.GetItemText(0, 0), "a");
  EXPECT_TRUE(notes.empty());
  list.OnDoubleClick(0, 0);
  list.DropDownChoose(1);
  list.CommitEdit();
  EXPECT_EQ(list.GetItemText(0, 0), "B");
  ASSERT_EQ(notes.size(), 1u);
  // Clearing the options empties the list; an empty text only clears.
  list.AddCellOption(0, 0, "", 1);
  EXPECT_TRUE(list.FindCell(0, 0)->options.empty());
}

TEST_F(EditListTest, CycleCellMovesToFirstOtherOption) {
  AddRows(1);
  list.SetCellKind(0, 3, kCellCycle);
  list.AddCellOption(0, 3, "ON", 0);
  list.AddCellOption(0, 3, "OFF", 0);
  list.SetItemText(0, 3, "ON");
  EXPECT_EQ(list.OnDoubleClick(0, 3), DoubleClickResult::Cycled);
  EXPECT_EQ(list.GetItemText(0, 3), "OFF");
  list.OnDoubleClick(0, 3);
  EXPECT_EQ(list.GetItemText(0, 3), "ON");
  list.SetItemText(0, 3, "other");
  list.OnDoubleClick(0, 3);
  EXPECT_EQ(list.GetItemText(0, 3), "ON");
  // Nothing to move to: every option equals the text, or there is none.
  list.AddCellOption(0, 3, "ON", 1);
  list.OnDoubleClick(0, 3);
  EXPECT_EQ(list.GetItemText(0, 3), "ON");
  list.AddCellOption(0, 3, "", 1);
  list.OnDoubleClick(0, 3);
  EXPECT_EQ(list.GetItemText(0, 3), "ON");
  EXPECT_FALSE(list.IsEditing());
  EXPECT_TRUE(notes.empty());
}

TEST_F(EditListTest, DoubleClickWithoutRecordIsTheListsOwn) {
  AddRows(2);
  list.SetItemState(1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  EXPECT_EQ(list.OnDoubleClick(1, 0), DoubleClickResult::ListHandles);
  EXPECT_EQ(list.OnDoubleClick(-1, 1), DoubleClickResult::ListHandles);
  EXPECT_EQ(list.GetNextSelectedItem(), 1);
  // Opening an editor clears the row's state bits.
  EXPECT_EQ(list.OnDoubleClick(1, 1), DoubleClickResult::EditorOpened);
  EXPECT_EQ(list.GetItemState(1, ~0u), 0u);
  EXPECT_EQ(list.GetNextSelectedItem(), -1);
}

TEST_F(EditListTest, InsertAndDeleteShiftRecords) {
  AddRows(4);
  list.SetCellColor(1, 3, kRed, 1);
  list.SetCellKind(2, 0, kCellDropDown);
  list.SetCellColor(2, 2, 0x808080, 1);

  ASSERT_EQ(list.InsertItem(1, "new"), 1);
  EXPECT_EQ(list.GetItemText(2, 0), "Type 1");
  EXPECT_EQ(list.GetCellColor(2, 3, 1), kRed);
  EXPECT_EQ(list.FindCell(3, 0)->kind, kCellDropDown);
  EXPECT_EQ(list.GetCellColor(3, 2, 1), 0x808080u);
  // The inserted row is born with the path-row layout and default colours.
  ASSERT_NE(list.FindCell(1, 1), nullptr);
  EXPECT_EQ(list.FindCell(1, 1)->kind, kCellPath);
  EXPECT_EQ(list.FindCell(1, 2)->kind, kCellEdit);
  EXPECT_EQ(list.FindCell(1, 2)->inputFilter, kFilterHex);
  EXPECT_EQ(list.FindCell(1, 0), nullptr);
  EXPECT_EQ(list.GetCellColor(1, 3, 1), 0u);
  EXPECT_EQ(list.GetCellColor(1, 2, 1), 0u);

  ASSERT_TRUE(list.DeleteItem(2));  // the red row goes with its records
  EXPECT_EQ(list.GetItemText(2, 0), "Type 2");
  EXPECT_EQ(list.FindCell(2, 0)->kind, kCellDropDown);
  EXPECT_EQ(list.GetCellColor(2, 2, 1), 0x808080u);
  for (int32_t r = 0; r < list.GetItemCount(); ++r) EXPECT_NE(list.GetCellColor(r, 3, 1), kRed) << r;
  EXPECT_FALSE(list.DeleteItem(9));
  EXPECT_FALSE(list.DeleteItem(-1));
}

TEST_F(EditListTest, DeleteLastRowWithAppendingOff) {
  AddRows(5);
  list.SetCellColor(4, 1, kRed, 1);
  // "Remove rows until only the type rows remain" must end.
  int guard = 0;
  while (list.GetItemCount() > 2 && ++guard < 10) list.DeleteItem(list.GetItemCount() - 1);
  EXPECT_EQ(list.GetItemCount(), 2);
  EXPECT_EQ(list.GetItemText(1, 0), "Type 1");
  // A row appended later does not inherit the red mark of a deleted row.
  list.InsertItem(list.GetItemCount(), "");
  list.InsertItem(list.GetItemCount(), "");
  list.InsertItem(list.GetItemCount(), "");
  EXPECT_EQ(list.GetCellColor(4, 1, 1), 0u);
}

TEST_F(EditListTest, DeleteLastRowWithAppendingOn) {
  AddRows(3);
  list.SetCellColor(2, 1, kRed, 1);
  list.SetAutoAppendRow(1);
  ASSERT_TRUE(list.DeleteItem(2));
  ASSERT_EQ(list.GetItemCount(), 3);
  EXPECT_EQ(list.GetItemText(2, 0), "");
  EXPECT_EQ(list.GetCellColor(2, 1, 1), 0u);
  EXPECT_EQ(list.FindCell(2, 1)->kind, kCellPath);
  // Deleting a middle row does not append.
  ASSERT_TRUE(list.DeleteItem(0));
  EXPECT_EQ(list.GetItemCount(), 2);
}

TEST_F(EditListTest, CellColorDefaultsAndWhich) {
  AddRows(1);
  EXPECT_EQ(list.GetCellColor(0, 0, 1), 0u);
  EXPECT_EQ(list.GetCellColor(0, 0, 2), kSystemWindowColor);
  EXPECT_EQ(list.GetCellColor(0, 0, 3), 0u);
  EXPECT_EQ(list.GetCellColor(7, 7, 2), kSystemWindowColor);  // no row, no record
  list.SetCellColor(0, 0, kRed, 1);
  EXPECT_EQ(list.GetCellColor(0, 0, 1), kRed);
  EXPECT_EQ(list.GetCellColor(0, 0, 2), kSystemWindowColor);
  EXPECT_EQ(list.GetCellColor(0, 0, 0), 0u);
  EXPECT_EQ(list.FindCell(0, 0)->kind, kCellNoEditor);
  list.SetCellColor(0, 0, 0x00FF00, 0);  // any value but 1 sets the background
  EXPECT_EQ(list.GetCellColor(0, 0, 2), 0x00FF00u);
  EXPECT_EQ(list.GetCellColor(0, 0, 1), kRed);
}

TEST_F(EditListTest, FilterAndOptionsNeedARecord) {
  AddRows(1);
  list.SetCellInputFilter(0, 3, kFilterDecimal);
  list.AddCellOption(0, 3, "x", 0);
  EXPECT_EQ(list.FindCell(0, 3), nullptr);
}

TEST_F(EditListTest, AutoAppendKeepsOneEmptyRow) {
  list.SetAutoAppendRow(1);
  list.TakeFocus();  // an empty list gains a row
  ASSERT_EQ(list.GetItemCount(), 1);
  list.OnDoubleClick(0, 1);
  list.EditorTyped("/data/a.bin");
  list.CommitEdit();
  ASSERT_EQ(list.GetItemCount(), 2);
  EXPECT_EQ(list.GetItemText(1, 1), "");
  EXPECT_EQ(list.FindCell(1, 1)->kind, kCellPath);
  list.EnsureEmptyLastRow();  // already there
  EXPECT_EQ(list.GetItemCount(), 2);

  list.SetAutoAppendRow(0);
  list.SetItemText(1, 3, "x");
  list.EnsureEmptyLastRow();
  EXPECT_EQ(list.GetItemCount(), 2);
}

TEST_F(EditListTest, SetCellColorCommitsOpenEditor) {
  AddRows(2);
  list.OnDoubleClick(0, 2);
  list.EditorTyped("0x10");
  list.SetCellColor(1, 2, kRed, 1);
  EXPECT_FALSE(list.IsEditing());
  EXPECT_EQ(list.GetItemText(0, 2), "0x10");
  ASSERT_EQ(notes.size(), 1u);
  // The owner may paint the edited cell while it is being told.
  list.SetNotifyHandler([this](const EditListNotify& n) {
    notes.push_back(n);
    list.SetCellColor(n.row, n.column, kRed, 1);
  });
  list.OnDoubleClick(0, 2);
  list.EditorTyped("0x20");
  list.TakeFocus();
  EXPECT_EQ(notes.size(), 2u);
  EXPECT_EQ(list.GetCellColor(0, 2, 1), kRed);
}

TEST_F(EditListTest, CommitOnVanishedRowWritesNothing) {
  AddRows(3);
  list.OnDoubleClick(2, 2);
  list.EditorTyped("0x1");
  list.DeleteItem(2);
  list.CommitEdit();
  EXPECT_TRUE(notes.empty());
  EXPECT_EQ(list.GetItemCount(), 2);
}

TEST_F(EditListTest, DeleteAllItemsClearsRecords) {
  AddRows(2);
  list.SetCellColor(0, 2, kRed, 1);
  list.DeleteAllItems();
  EXPECT_EQ(list.GetItemCount(), 0);
  list.InsertItem(0, "again");
  EXPECT_EQ(list.GetCellColor(0, 2, 1), 0u);
}

// A chooser that tries to commit the editor while it is open, as the focus
// loss of a real file dialog does.
class BrowsingUi : public test::FakeHost {
 public:
  explicit BrowsingUi(CEditListCtrl& list) : list_(list) {}
  std::vector<std::string> ChooseFiles(const FileChooser& chooser) override {
    list_.CommitEdit();
    stillOpen = list_.IsEditing();
    return FakeHost::ChooseFiles(chooser);
  }
  bool stillOpen = false;

 private:
  CEditListCtrl& list_;
};

TEST_F(EditListTest, PathEditorBrowse) {
  AddRows(1);
  BrowsingUi ui(list);
  list.SetItemText(0, 1, "/old.bin");
  list.OnDoubleClick(0, 1);
  ASSERT_EQ(list.OpenEditorKind(), EditorKind::Path);

  ui.fileChoices.push_back({});  // cancelled
  list.BrowseInEditor(ui);
  EXPECT_TRUE(ui.stillOpen);
  EXPECT_EQ(list.EditorText(), "/old.bin");
  ASSERT_EQ(ui.fileChoosers.size(), 1u);
  EXPECT_EQ(ui.fileChoosers[0].filter, "Bin Files (*.bin)|*.bin|All Files (*.*)|*.*||");
  EXPECT_FALSE(ui.fileChoosers[0].save);

  ui.fileChoices.push_back({"/images/app.bin"});
  list.BrowseInEditor(ui);
  EXPECT_EQ(list.EditorText(), "/images/app.bin");
  EXPECT_EQ(list.GetItemText(0, 1), "/old.bin");  // only the commit writes the cell
  EXPECT_TRUE(notes.empty());
  list.CommitEdit();
  EXPECT_EQ(list.GetItemText(0, 1), "/images/app.bin");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].column, 1);
}

TEST_F(EditListTest, NewEditorCommitsThePreviousOne) {
  AddRows(2);
  list.OnDoubleClick(0, 2);
  list.EditorTyped("0x1");
  list.OnDoubleClick(1, 2);
  EXPECT_EQ(list.GetItemText(0, 2), "0x1");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(list.EditedCell(), std::make_pair(1, 2));
}

}  // namespace
}  // namespace tessaly
