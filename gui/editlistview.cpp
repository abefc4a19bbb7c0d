#include "gui/editlistview.h"

#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextDocument>
#include <QToolButton>
#include <QToolTip>
#include <QWheelEvent>

namespace tessaly {

QColor ColorFromColorRef(uint32_t color) {
  return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                static_cast<int>((color >> 16) & 0xFF));
}

int EditListTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : list_.GetItemCount();
}

int EditListTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : list_.GetColumnCount();
}

QVariant EditListTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const int32_t row = index.row();
  const int32_t column = index.column();
  switch (role) {
    case Qt::DisplayRole:
      return QString::fromStdString(list_.GetItemText(row, column));
    case Qt::ForegroundRole:
      return QBrush(ColorFromColorRef(list_.GetCellColor(row, column, 1)));
    case Qt::BackgroundRole:
      return QBrush(ColorFromColorRef(list_.GetCellColor(row, column, 2)));
    case Qt::TextAlignmentRole: {
      const int32_t format = list_.Columns()[static_cast<size_t>(column)].format;
      const Qt::Alignment h = format == LVCFMT_CENTER  ? Qt::AlignHCenter
                              : format == LVCFMT_RIGHT ? Qt::AlignRight
                                                       : Qt::AlignLeft;
      return QVariant::fromValue(h | Qt::AlignVCenter);
    }
    default:
      return {};
  }
}

QVariant EditListTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= list_.GetColumnCount())
    return {};
  return QString::fromStdString(list_.Columns()[static_cast<size_t>(section)].heading);
}

void EditListTableModel::Reload() {
  beginResetModel();
  endResetModel();
}

CEditListView::CEditListView(CEditListCtrl& list, HostUi& ui, QWidget* parent)
    : QTableView(parent), list_(list), ui_(ui), model_(list) {
  setModel(&model_);
  setEditTriggers(QAbstractItemView::NoEditTriggers);  // the list's own editors
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // A list of a dialog takes Tab only to leave it, for the next control of
  // the window's order; the arrow keys move within it.
  setTabKeyNavigation(false);
  setShowGrid(true);
  verticalHeader()->hide();
  for (int32_t c = 0; c < list.GetColumnCount(); ++c) setColumnWidth(c, list.Columns()[static_cast<size_t>(c)].width);

  list_.SetChangedCallback([this] { ModelChanged(); });
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { SelectionToModel(); });
  // Scrolling or pressing on the header (to drag a column divider) takes the
  // focus from an editor. Only user actions count: the scroll bars also move
  // when rows come and go.
  connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] { ListTakesFocus(); });
  connect(horizontalScrollBar(), &QScrollBar::actionTriggered, this, [this] { ListTakesFocus(); });
  horizontalHeader()->viewport()->installEventFilter(this);
}

CEditListView::~CEditListView() { list_.SetChangedCallback({}); }

void CEditListView::ModelChanged() {
  if (syncing_) return;
  syncing_ = true;
  // The reload forgets the current cell, and the list taking the focus
  // again would make the first cell current: the cell stays current while
  // it is there (an editor opening, committing or abandoned included),
  // without scrolling the list to it.
  const QModelIndex current = currentIndex();
  const int currentRow = current.row(), currentColumn = current.column();
  model_.Reload();
  for (int32_t c = 0; c < list_.GetColumnCount(); ++c)
    if (columnWidth(c) == 0) setColumnWidth(c, list_.Columns()[static_cast<size_t>(c)].width);
  for (int32_t r = 0; r < list_.GetItemCount(); ++r)
    if (list_.GetItemState(r, LVIS_SELECTED))
      selectionModel()->select(model_.index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  if (currentRow >= 0 && currentRow < model_.rowCount() && currentColumn < model_.columnCount()) {
    const bool scrolls = hasAutoScroll();
    setAutoScroll(false);
    selectionModel()->setCurrentIndex(model_.index(currentRow, currentColumn), QItemSelectionModel::NoUpdate);
    setAutoScroll(scrolls);
  }
  syncing_ = false;
}

void CEditListView::SelectionToModel() {
  if (syncing_) return;
  syncing_ = true;
  for (int32_t r = 0; r < list_.GetItemCount(); ++r)
    list_.SetItemState(r, selectionModel()->isRowSelected(r, {}) ? LVIS_SELECTED : 0, LVIS_SELECTED);
  syncing_ = false;
}

QLineEdit* CEditListView::MakeLineEdit(const char* name) {
  auto* edit = new QLineEdit;
  edit->setObjectName(name);
  edit->setFrame(false);
  edit->installEventFilter(this);
  return edit;
}

void CEditListView::mouseDoubleClickEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  const int32_t row = index.isValid() ? index.row() : -1;
  const int32_t column = index.isValid() ? index.column() : columnAt(event->position().toPoint().x());
  EditCell(row, column, event);
}

void CEditListView::EditCell(int32_t row, int32_t column, QMouseEvent* event) {
  const DoubleClickResult result = list_.OnDoubleClick(row, column);
  SyncEditors();
  if (result == DoubleClickResult::EditorOpened)
    OpenEditor();
  else if (result == DoubleClickResult::ListHandles && event)
    QTableView::mouseDoubleClickEvent(event);
}

void CEditListView::keyPressEvent(QKeyEvent* event) {
  // F2 edits the current cell as a double click on it does.
  if (event->key() == Qt::Key_F2 && event->modifiers() == Qt::NoModifier) {
    if (const QModelIndex current = currentIndex(); current.isValid()) EditCell(current.row(), current.column(), nullptr);
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}

void CEditListView::CommitEditor() {
  if (!list_.IsEditing()) return;
  list_.CommitEdit();
  // An editor that had the focus hands it to the list (as Escape does), not
  // to whatever control follows it.
  if (const QWidget* focused = QApplication::focusWidget();
      !list_.IsEditing() && focused && viewport()->isAncestorOf(focused))
    setFocus(Qt::OtherFocusReason);
  SyncEditors();
}

bool CEditListView::CancelEditor() {
  if (!list_.IsEditing()) return false;
  // The model lets go first, so that the editor losing the focus commits nothing.
  list_.CancelEdit();
  setFocus(Qt::OtherFocusReason);
  SyncEditors();
  return true;
}

bool CEditListView::IsCellTextCut(const QModelIndex& index) const {
  if (!index.isValid() || index.data(Qt::DisplayRole).toString().isEmpty()) return false;
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  option.rect = visualRect(index);
  // What the cell's delegate needs to draw the whole text, wrapped to the
  // column's width where the cell wraps.
  const QSize need = itemDelegateForIndex(index)->sizeHint(option, index);
  return need.width() > option.rect.width() || need.height() > option.rect.height();
}

bool CEditListView::viewportEvent(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QTableView::viewportEvent(event);
  const auto* help = static_cast<QHelpEvent*>(event);
  const QModelIndex index = indexAt(help->pos());
  if (!IsCellTextCut(index)) {
    QToolTip::hideText();
    return true;
  }
  QString text = index.data(Qt::DisplayRole).toString();
  // A name with markup characters is shown as it is, not as markup.
  if (Qt::mightBeRichText(text)) text = Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap);
  QToolTip::showText(help->globalPos(), text, viewport(), visualRect(index));
  return true;
}

void CEditListView::OpenEditor() {
  const auto [row, column] = list_.EditedCell();
  const QRect rect = visualRect(model_.index(row, column));
  const QRect inner = rect.adjusted(1, 2, 0, -1);
  QWidget* shown = nullptr;
  switch (list_.OpenEditorKind()) {
    case EditorKind::Plain:
      if (!plainEdit_) {
        plainEdit_ = MakeLineEdit("plainEditor");
        plainEdit_->setParent(viewport());
        plainEdit_->setAlignment(Qt::AlignCenter);
        connect(plainEdit_, &QLineEdit::textEdited, this, [this](const QString& text) {
          const FilterResult r = list_.EditorTyped(text.toStdString());
          if (r.changed) {
            plainEdit_->setText(QString::fromStdString(r.text));
            plainEdit_->setCursorPosition(static_cast<int>(r.caret));
          }
        });
      }
      plainEdit_->setGeometry(inner);
      plainEdit_->setText(QString::fromStdString(list_.EditorText()));
      plainEdit_->end(false);
      shown = plainEdit_;
      break;
    case EditorKind::Path:
      if (!pathEdit_) {
        pathEdit_ = new QWidget(viewport());
        pathEdit_->setObjectName("pathEditor");
        pathEdit_->setAutoFillBackground(true);
        auto* layout = new QHBoxLayout(pathEdit_);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        pathText_ = MakeLineEdit("pathText");
        browse_ = new QToolButton;
        browse_->setObjectName("browseButton");
        browse_->setText("...");
        // A press on the button gives the focus to the nearest widget
        // around it that takes a click's focus. That is the editor, which
        // hands it to its text: the focus stays where it is, so the edit
        // does not commit and close under the press, and the button gets
        // its click. (Were it the list, the button would hide before the
        // release.)
        browse_->setFocusPolicy(Qt::NoFocus);
        pathEdit_->setFocusPolicy(Qt::ClickFocus);
        pathEdit_->setFocusProxy(pathText_);
        layout->addWidget(pathText_);
        layout->addWidget(browse_);
        connect(pathText_, &QLineEdit::textEdited, this,
                [this](const QString& text) { list_.EditorTyped(text.toStdString()); });
        connect(browse_, &QToolButton::clicked, this, [this] {
          list_.BrowseInEditor(ui_);
          if (list_.OpenEditorKind() != EditorKind::Path) return;
          pathText_->setText(QString::fromStdString(list_.EditorText()));
          pathText_->setFocus();
          pathText_->end(false);
        });
      }
      pathEdit_->setGeometry(inner);
      pathText_->setText(QString::fromStdString(list_.EditorText()));
      pathText_->end(false);
      pathEdit_->show();
      shown = pathText_;
      break;
    case EditorKind::DropDown:
      if (!dropDown_) {
        dropDown_ = new QComboBox(viewport());
        dropDown_->setObjectName("dropDownEditor");
        dropDown_->installEventFilter(this);
        connect(dropDown_, &QComboBox::currentIndexChanged, this, [this](int index) {
          if (!syncing_) list_.DropDownChoose(index);
        });
      }
      syncing_ = true;
      dropDown_->clear();
      for (const std::string& option : list_.DropDownOptions()) dropDown_->addItem(QString::fromStdString(option));
      dropDown_->setCurrentIndex(list_.DropDownSelection());
      syncing_ = false;
      dropDown_->setGeometry(rect);
      shown = dropDown_;
      break;
    case EditorKind::None:
      return;
  }
  shown->show();
  shown->setFocus(Qt::MouseFocusReason);
}

// Hides the editors that the model no longer has open.
void CEditListView::SyncEditors() {
  const EditorKind open = list_.OpenEditorKind();
  // An editor that closes while its window is not active (its edit commits
  // as the window stops being active) is still the control the window gives
  // the focus back to when it is active again; hidden, it would hand that
  // on to the first control of the window's order ("Reset Tessaly" in the
  // main window). The list takes its place, as it takes the focus from an
  // editor that closes in an active window.
  if (const QWidget* remembered = window()->focusWidget(); remembered && !remembered->hasFocus()) {
    const auto closes = [&](const QWidget* editor, EditorKind kind) {
      return editor && open != kind && (editor == remembered || editor->isAncestorOf(remembered));
    };
    if (closes(plainEdit_, EditorKind::Plain) || closes(pathEdit_, EditorKind::Path) ||
        closes(dropDown_, EditorKind::DropDown))
      setFocus(Qt::OtherFocusReason);
  }
  if (plainEdit_ && open != EditorKind::Plain) plainEdit_->hide();
  if (pathEdit_ && open != EditorKind::Path) pathEdit_->hide();
  if (dropDown_ && open != EditorKind::DropDown) dropDown_->hide();
}

void CEditListView::ListTakesFocus() {
  if (syncing_) return;
  list_.TakeFocus();
  SyncEditors();
  if (!hasFocus()) setFocus(Qt::OtherFocusReason);
}

void CEditListView::wheelEvent(QWheelEvent* event) {
  ListTakesFocus();
  QTableView::wheelEvent(event);
}

bool CEditListView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == horizontalHeader()->viewport()) {
    if (event->type() == QEvent::MouseButtonPress) ListTakesFocus();
    return QTableView::eventFilter(watched, event);
  }
  if (event->type() == QEvent::KeyPress && list_.IsEditing()) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Escape in an open editor abandons the edit; the dialog stays.
    if (key->key() == Qt::Key_Escape && CancelEditor()) return true;
    // Tab and Shift+Tab leave the list as they do from the list itself; the
    // editor losing the focus to the list commits it first.
    if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
        !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
      setFocus(Qt::TabFocusReason);
      focusNextPrevChild(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
      return true;
    }
  }
  if (event->type() == QEvent::FocusOut && list_.IsEditing()) {
    const auto reason = static_cast<QFocusEvent*>(event)->reason();
    // A combo box's own popup keeps the edit going.
    if (reason != Qt::PopupFocusReason) {
      list_.CommitEdit();
      SyncEditors();
    }
  }
  return QTableView::eventFilter(watched, event);
}

void CEditListView::focusInEvent(QFocusEvent* event) {
  QTableView::focusInEvent(event);
  list_.TakeFocus();
  SyncEditors();
}

void CEditListView::focusOutEvent(QFocusEvent* event) {
  QTableView::focusOutEvent(event);
  list_.LoseFocus();
}

}  // namespace tessaly
