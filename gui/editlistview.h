#pragma once
// The Qt view of an editable list (CEditListCtrl): a table that draws the
// list's rows with the colours of their cell records, opens the editor that a
// cell's kind asks for on a double click (or F2 on the current cell), and
// hands every user action to the model. Whatever takes the focus from an open editor (a click elsewhere,
// scrolling, dragging a column divider, its window no longer active) commits
// it first (after the last, the window once active again has the focus on
// the list, where the editor had it).
// Escape in an open editor abandons it. Tab and Shift+Tab, in the list or in an open editor
// (which they commit), move to the next or previous control of the window;
// the arrow keys move within the list. A cell whose text does not fit shows
// the whole text as its tooltip.
#include <QAbstractTableModel>
#include <QTableView>

#include "app/editlistctrl.h"
#include "platform/host.h"

class QComboBox;
class QLineEdit;
class QToolButton;

namespace tessaly {

// COLORREF (0x00BBGGRR) to QColor.
QColor ColorFromColorRef(uint32_t color);

class EditListTableModel : public QAbstractTableModel {
 public:
  explicit EditListTableModel(CEditListCtrl& list, QObject* parent = nullptr)
      : QAbstractTableModel(parent), list_(list) {}
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  void Reload();

 private:
  CEditListCtrl& list_;
};

class CEditListView : public QTableView {
  Q_OBJECT

 public:
  // `ui` serves the path editor's browse button. The view does not own the
  // list; both must outlive it.
  CEditListView(CEditListCtrl& list, HostUi& ui, QWidget* parent = nullptr);
  ~CEditListView() override;

  CEditListCtrl& list() { return list_; }
  // Commits an open in-place editor, as taking the focus from it does (a
  // key or a click that acts before the focus moves calls this first); the
  // list takes the focus the editor had.
  void CommitEditor();
  // Closes an open in-place editor without writing its text (Escape in it);
  // the list takes the focus. False when no editor was open.
  bool CancelEditor();
  // Whether the cell's text is drawn cut (elided or wrapped past its row).
  bool IsCellTextCut(const QModelIndex& index) const;

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void ModelChanged();
  void OpenEditor();
  // The list's double click on a cell: opens the cell's editor when it has one.
  void EditCell(int32_t row, int32_t column, QMouseEvent* event);
  void SyncEditors();
  void ListTakesFocus();
  void SelectionToModel();
  QLineEdit* MakeLineEdit(const char* name);

  CEditListCtrl& list_;
  HostUi& ui_;
  EditListTableModel model_;
  bool syncing_ = false;
  // Editors, made on first use.
  QLineEdit* plainEdit_ = nullptr;
  QWidget* pathEdit_ = nullptr;
  QLineEdit* pathText_ = nullptr;
  QToolButton* browse_ = nullptr;
  QComboBox* dropDown_ = nullptr;
};

}  // namespace tessaly
