#include "gui/maindialogview.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>

#include "gui/drawnpicture.h"
#include "gui/editlistview.h"
#include "gui/qthost.h"
#include "gui/showflashview.h"

namespace tessaly {
namespace {

// The list opens this many rows high.
constexpr int kOpeningRows = 12;
constexpr int kOpeningListWidth = 900;
// Room around the separator lines.
constexpr int kSeparatorGap = 16;
const QColor kSeparatorColor(255, 170, 0);

// The image list: its columns keep their shares of the list's width, and it
// opens showing all five columns and about a dozen rows.
class ImageListView : public CEditListView {
 public:
  ImageListView(CEditListCtrl& list, HostUi& ui, QWidget* parent) : CEditListView(list, ui, parent) {
    // The dialog's start makes the columns, possibly after the list's last resize.
    connect(model(), &QAbstractItemModel::modelReset, this, &ImageListView::SizeColumns);
  }

  QSize sizeHint() const override {
    const int rows = kOpeningRows * verticalHeader()->defaultSectionSize();
    return {kOpeningListWidth, horizontalHeader()->sizeHint().height() + rows + 2 * frameWidth()};
  }

 protected:
  // Called with the viewport's new size.
  void resizeEvent(QResizeEvent* event) override {
    CEditListView::resizeEvent(event);
    SizeColumns();
  }

 private:
  void SizeColumns() {
    const int width = viewport()->width();
    for (int c = 0; c < model()->columnCount(); ++c)
      setColumnWidth(c, width * CQVXMPTessalyDlg::ListColumnPercent(c) / 100);
  }
};

// A column drawn on one line, elided where it does not fit: the path in the
// middle, so that a long path keeps its start and its file name; the
// version at its end, so that a narrow column still shows its leading
// numbers as they are written (wrapped at its dots, a version's pieces
// would stand on two cut lines). The type names may wrap.
class OneLineDelegate : public QStyledItemDelegate {
 public:
  OneLineDelegate(Qt::TextElideMode elide, QObject* parent) : QStyledItemDelegate(parent), elide_(elide) {}

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    option->features &= ~QStyleOptionViewItem::WrapText;
    option->textElideMode = elide_;
  }

 private:
  Qt::TextElideMode elide_;
};

// The split button: its menu opens from the keyboard as a drop-down list's
// does, with Alt+Down or F4 (the menu's arrow keys and Enter then choose).
// Space clicks its face, as a click on the face does.
class SplitButton : public QToolButton {
 public:
  using QToolButton::QToolButton;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const bool opens = (event->key() == Qt::Key_Down && modifiers == Qt::AltModifier) ||
                       (event->key() == Qt::Key_F4 && modifiers == Qt::NoModifier);
    if (opens && menu()) {
      event->accept();
      showMenu();
      return;
    }
    QToolButton::keyPressEvent(event);
  }
};

// The scrolled contents of the window, which draw the separator lines.
class ContentsPane : public QWidget {
 public:
  ContentsPane(std::function<void(QPainter&)> paint, QWidget* parent) : QWidget(parent), paint_(std::move(paint)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    paint_(painter);
  }

 private:
  std::function<void(QPainter&)> paint_;
};

// How long after the first show a window manager's framing of the window
// is still corrected.
constexpr int kFramingWaitMs = 2000;

// The log pane's font: a monospaced family named outright, so that the pane
// does not depend on what the font configuration makes of "monospace" (which
// can be a family that is not fixed-pitch). When none of the named families
// is installed, the first fixed-pitch family there is.
QFont LogPaneFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"), QStringLiteral("Noto Mono"),
                    QStringLiteral("monospace")});
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  if (QFontInfo(font).fixedPitch()) return font;
  for (const QString& family : QFontDatabase::families()) {
    if (QFontDatabase::isFixedPitch(family)) {
      font.setFamilies({family});
      break;
    }
  }
  return font;
}

// Icon 128: the program's picture, drawn.
QIcon ProgramIcon() {
  CDrawnPicture picture(QString::fromLatin1(kProgramPictureName));
  picture.resize(picture.sizeHint());
  return QIcon(picture.grab());
}

}  // namespace

CMainDialogView::CMainDialogView(CQVXMPTessalyDlg& model, QtHostUi* ui, QWidget* parent)
    : QDialog(parent), model_(model), binder_(model) {
  setObjectName("mainDialogView");
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                 Qt::WindowCloseButtonHint);
  setWindowIcon(ProgramIcon());
  if (ui) ui->SetOwner(this);

  BuildControls();
  BuildLayout();
  SetTabOrder();

  // A button, a choice or a menu command acts on what an open cell editor holds.
  binder_.SetBeforeUserAction([this] { list_->CommitEditor(); });
  binder_.SetAfterRefresh([this] { ModelDrawn(); });
  model_.SetPlacementQuery([this] { return Placement(); });
  qApp->installEventFilter(this);
  binder_.Refresh();
}

CMainDialogView::~CMainDialogView() {
  qApp->removeEventFilter(this);
  model_.SetPlacementQuery({});
}

void CMainDialogView::BuildControls() {
  auto push = [this](int32_t id) {
    auto* button = new QPushButton(this);
    binder_.Bind(id, button);
    return button;
  };
  auto check = [this](int32_t id) {
    auto* box = new QCheckBox(this);
    binder_.Bind(id, box);
    return box;
  };
  auto edit = [this](int32_t id) {
    auto* line = new QLineEdit(this);
    binder_.Bind(id, line);
    return line;
  };

  logo_ = new CDrawnPicture({}, this);
  binder_.BindWidget(IDC_STATIC_LOGO, logo_);
  push(IDC_MFCBUTTON_RESET_TOOL);

  list_ = new ImageListView(model_.m_listCtrl, model_.host().ui, this);
  list_->setItemDelegateForColumn(1, new OneLineDelegate(Qt::ElideMiddle, list_));
  list_->setItemDelegateForColumn(4, new OneLineDelegate(Qt::ElideRight, list_));
  binder_.BindWidget(IDC_LIST_FILES, list_);
  for (int32_t id : {IDC_BUTTON_BROWSE, IDC_BUTTON_ADD_ROW, IDC_BUTTON_REMOVE_ROW, IDC_BUTTON_REMOVE_ALL,
                     IDC_BUTTON_SHOW_DETAIL})
    push(id);

  auto* flashSize = new QComboBox(this);
  binder_.Bind(IDC_COMBO_FLASH_SIZE, flashSize);
  for (int32_t id : {IDC_RADIO_PACK_FOR_MP, IDC_RADIO_PACK_FOR_OTA, IDC_RADIO_PACK_FOR_CFU}) {
    auto* radio = new QRadioButton(this);
    binder_.Bind(id, radio);
  }
  for (int32_t id : {IDC_CHECK_PACK_RAW, IDC_CHECK_PACK_COMPRESS, IDC_CHECK_MERGE_OTA_BANK, IDC_CHECK_PACK_SAVE_PATH,
                     IDC_CHECK_PACK_SAVE_NAME, IDC_CHECK_USER_DATA})
    check(id);
  edit(IDC_EDIT_PACKET_SAVED_PATH)->setMinimumWidth(220);
  push(IDC_BUTTON_SAVE_PATH);
  edit(IDC_EDIT_PACKET_SAVED_NAME)->setMinimumWidth(220);
  edit(IDC_EDIT_HEX);
  push(IDC_BUTTON_USER_DATA);

  push(IDC_MFCBUTTONPACK_LOAD_LAYOUT);
  genOta_ = new SplitButton(this);
  genOta_->setPopupMode(QToolButton::MenuButtonPopup);
  genOta_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  genOta_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
  bankMenu_ = new QMenu(QStringLiteral("Bank Select"), genOta_);
  bankMenu_->setObjectName("bankSelectMenu");
  binder_.BindCommand(ID_BANK_SELECT_BANK0, bankMenu_->addAction(QStringLiteral("Bank 0")));
  binder_.BindCommand(ID_BANK_SELECT_BANK1, bankMenu_->addAction(QStringLiteral("Bank 1")));
  genOta_->setMenu(bankMenu_);
  binder_.Bind(IDC_SPLIT_GEN_OTA, genOta_);
  push(IDC_BUTTON_UNPACK);
  push(IDC_BUTTON_PACK)->setMinimumHeight(36);

  log_ = new QPlainTextEdit(this);
  log_->setFont(LogPaneFont());
  log_->setMinimumWidth(300);
  binder_.Bind(IDC_EDIT_LOG, log_);
  // Where the newest text begins: text is added at the end of the pane, or
  // replaces all of it.
  connect(log_->document(), &QTextDocument::contentsChange, this, [this](int from, int, int added) {
    if (added > 0) lastLogChange_ = from;
  });

  contextMenu_ = new QMenu(this);
  contextMenu_->setObjectName("windowMenu");
  QAction* about = contextMenu_->addAction(QString::fromUtf8(CQVXMPTessalyDlg::kAboutMenuText.data(),
                                                             static_cast<qsizetype>(CQVXMPTessalyDlg::kAboutMenuText.size())));
  connect(about, &QAction::triggered, this, [this] { model_.OnSysCommand(IDM_ABOUTBOX); });

  flash_ = new CShowFlashView(*model_.m_pShowFlashDlg, this);
  // Closing the map is "Hide", as if the user had clicked it.
  flash_->SetCloseRequest([this] {
    list_->CommitEditor();
    if (model_.m_pShowFlashDlg->IsWindowVisible()) model_.UserClick(IDC_BUTTON_SHOW_DETAIL);
  });
  flash_->SetKeepClear([this] { return FlashMapKeepClear(); });
}

void CMainDialogView::BuildLayout() {
  auto row = [](std::initializer_list<QWidget*> widgets, bool stretchBefore = false) {
    auto* line = new QHBoxLayout;
    if (stretchBefore) line->addStretch();
    for (QWidget* w : widgets) line->addWidget(w);
    if (!stretchBefore) line->addStretch();
    return line;
  };
  auto* top = new QHBoxLayout;
  top->addWidget(logo_);
  top->addStretch();
  top->addWidget(control(IDC_MFCBUTTON_RESET_TOOL), 0, Qt::AlignTop);

  auto* rowButtons = row({control(IDC_BUTTON_BROWSE), control(IDC_BUTTON_ADD_ROW), control(IDC_BUTTON_REMOVE_ROW),
                          control(IDC_BUTTON_REMOVE_ALL)});
  rowButtons->addWidget(control(IDC_BUTTON_SHOW_DETAIL));

  // Options and commands: a grid of labels, fields and their buttons, the
  // commands below with "Confirm" at the column's right edge.
  auto* options = new QGridLayout;
  options->setColumnStretch(1, 1);
  auto* flashLabel = new QLabel(QStringLiteral("Flash Size"), this);
  options->addWidget(flashLabel, 0, 0);
  options->addLayout(row({control(IDC_COMBO_FLASH_SIZE), control(IDC_RADIO_PACK_FOR_MP),
                          control(IDC_RADIO_PACK_FOR_OTA), control(IDC_RADIO_PACK_FOR_CFU)}),
                     0, 1, 1, 2);
  options->addLayout(row({control(IDC_CHECK_PACK_RAW), control(IDC_CHECK_PACK_COMPRESS),
                          control(IDC_CHECK_MERGE_OTA_BANK)}),
                     1, 1, 1, 2);
  options->addWidget(control(IDC_CHECK_PACK_SAVE_PATH), 2, 0);
  options->addWidget(control(IDC_EDIT_PACKET_SAVED_PATH), 2, 1);
  options->addWidget(control(IDC_BUTTON_SAVE_PATH), 2, 2);
  options->addWidget(control(IDC_CHECK_PACK_SAVE_NAME), 3, 0);
  options->addWidget(control(IDC_EDIT_PACKET_SAVED_NAME), 3, 1);
  options->addWidget(control(IDC_EDIT_HEX), 3, 2);
  options->addWidget(control(IDC_CHECK_USER_DATA), 4, 0);
  options->addLayout(row({control(IDC_BUTTON_USER_DATA)}), 4, 1, 1, 2);
  auto* commands = row({control(IDC_MFCBUTTONPACK_LOAD_LAYOUT), genOta_, control(IDC_BUTTON_UNPACK)});
  commands->addWidget(control(IDC_BUTTON_PACK));
  auto* left = new QVBoxLayout;
  left->addLayout(options);
  left->addSpacing(6);
  left->addLayout(commands);
  left->addStretch();

  auto* lower = new QHBoxLayout;
  lower->addLayout(left, 0);
  lower->addSpacing(kSeparatorGap);
  lower->addWidget(log_, 1);

  // Everything scrolls, so that a screen smaller than the window's least
  // size still reaches every control.
  contents_ = new ContentsPane([this](QPainter& painter) { PaintSeparators(painter); }, this);
  contents_->setObjectName("mainDialogContents");
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("mainDialogScroll");
  scroll_->setFrameShape(QFrame::NoFrame);
  // The scrolled pane is no control: Tab does not stop on it, and a click on
  // a control that takes no focus (the split button) leaves the focus where
  // it is.
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->setWidgetResizable(true);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scroll_);

  // No stretch factors: the list and the log pane (both expanding) start
  // from their opening sizes and share what the window gains.
  auto* layout = new QVBoxLayout(contents_);
  layout->addLayout(top);
  layout->addWidget(list_);
  layout->addLayout(rowButtons);
  layout->addSpacing(kSeparatorGap);
  layout->addLayout(lower);
  scroll_->setWidget(contents_);
}

void CMainDialogView::SetTabOrder() {
  // Reading order: top to bottom, left to right, the log pane last.
  const int32_t order[] = {IDC_MFCBUTTON_RESET_TOOL,  IDC_LIST_FILES,           IDC_BUTTON_BROWSE,
                           IDC_BUTTON_ADD_ROW,        IDC_BUTTON_REMOVE_ROW,    IDC_BUTTON_REMOVE_ALL,
                           IDC_BUTTON_SHOW_DETAIL,    IDC_COMBO_FLASH_SIZE,     IDC_RADIO_PACK_FOR_MP,
                           IDC_RADIO_PACK_FOR_OTA,    IDC_RADIO_PACK_FOR_CFU,   IDC_CHECK_PACK_RAW,
                           IDC_CHECK_PACK_COMPRESS,   IDC_CHECK_MERGE_OTA_BANK, IDC_CHECK_PACK_SAVE_PATH,
                           IDC_EDIT_PACKET_SAVED_PATH, IDC_BUTTON_SAVE_PATH,    IDC_CHECK_PACK_SAVE_NAME,
                           IDC_EDIT_PACKET_SAVED_NAME, IDC_EDIT_HEX,            IDC_CHECK_USER_DATA,
                           IDC_BUTTON_USER_DATA,      IDC_MFCBUTTONPACK_LOAD_LAYOUT, IDC_SPLIT_GEN_OTA,
                           IDC_BUTTON_UNPACK,         IDC_BUTTON_PACK,          IDC_EDIT_LOG};
  for (size_t i = 1; i < std::size(order); ++i) QWidget::setTabOrder(control(order[i - 1]), control(order[i]));
}

void CMainDialogView::ModelDrawn() {
  setWindowTitle(QString::fromStdString(model_.Caption()));
  logo_->SetCaption(ChipLogoCaption(model_.m_nChipCode));
  update();
}

void CMainDialogView::showEvent(QShowEvent* event) {
  // The first show: big enough for the list's opening rows and columns (a
  // window system's own first size would be capped to a part of the screen),
  // as far as the screen takes it.
  if (!sized_) {
    sized_ = true;
    FitOnScreen();
    keepingOnScreen_ = true;
    QTimer::singleShot(0, this, [this] {
      if (keepingOnScreen_) KeepFrameOnScreen();
    });
    QTimer::singleShot(kFramingWaitMs, this, [this] {
      if (keepingOnScreen_) KeepFrameOnScreen();
      keepingOnScreen_ = false;
    });
  }
  QDialog::showEvent(event);
}

void CMainDialogView::FitOnScreen() {
  // The list's rows have their height only now that the style is applied.
  list_->updateGeometry();
  contents_->layout()->activate();
  const QSize want = contents_->sizeHint().expandedTo(contents_->minimumSizeHint());
  const QScreen* screen = this->screen();
  if (!screen) {
    resize(want);
    return;
  }
  const QRect available = screen->availableGeometry();
  // A frame that a window manager has not drawn yet counts as none; the
  // frame it draws later is corrected by KeepFrameOnScreen.
  const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
  const QSize room(available.width() - frame.left() - frame.right(),
                   available.height() - frame.top() - frame.bottom());
  const QSize size = want.boundedTo(room).expandedTo(minimumSize());
  resize(size);
  const QSize outer = size.grownBy(frame);
  // A top-level window's position is its frame's.
  move(available.x() + std::max(0, (available.width() - outer.width()) / 2),
       available.y() + std::max(0, (available.height() - outer.height()) / 2));
}

void CMainDialogView::KeepFrameOnScreen() {
  const QScreen* screen = this->screen();
  if (fitting_ || !screen || !isVisible()) return;
  const QRect available = screen->availableGeometry();
  const QRect frame = frameGeometry();
  const QRect client = geometry();
  const QMargins margins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                         frame.bottom() - client.bottom());
  // Once the frame is known, this is its last correction: later moves and
  // sizes are the user's.
  if (!margins.isNull()) keepingOnScreen_ = false;
  if (available.contains(frame)) return;
  fitting_ = true;
  const QSize room(available.width() - margins.left() - margins.right(),
                   available.height() - margins.top() - margins.bottom());
  const QSize size = client.size().boundedTo(room);
  if (size != client.size()) resize(size);
  const QSize outer = size.grownBy(margins);
  move(std::clamp(frame.x(), available.left(), std::max(available.left(), available.right() + 1 - outer.width())),
       std::clamp(frame.y(), available.top(), std::max(available.top(), available.bottom() + 1 - outer.height())));
  fitting_ = false;
}

void CMainDialogView::moveEvent(QMoveEvent* event) {
  QDialog::moveEvent(event);
  if (keepingOnScreen_) KeepFrameOnScreen();
}

void CMainDialogView::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  if (keepingOnScreen_) KeepFrameOnScreen();
}

QRect CMainDialogView::InContents(const QWidget* widget) const {
  return QRect(widget->mapTo(contents_, QPoint(0, 0)), widget->size());
}

QPoint CMainDialogView::SeparatorCorner() const {
  // Midway between the row buttons' "Show Detail" and the log pane, and
  // between "Confirm" and the log pane (right and bottom edges exclusive).
  const QRect detail = InContents(control(IDC_BUTTON_SHOW_DETAIL));
  const QRect confirm = InContents(control(IDC_BUTTON_PACK));
  const QRect log = InContents(log_);
  return {(confirm.x() + confirm.width() + log.x()) / 2, (detail.y() + detail.height() + log.y()) / 2};
}

void CMainDialogView::PaintSeparators(QPainter& painter) const {
  painter.setPen(QPen(kSeparatorColor, 1));
  const QPoint corner = SeparatorCorner();
  painter.drawLine(0, corner.y(), contents_->width() - 1, corner.y());
  painter.drawLine(corner.x(), corner.y(), corner.x(), contents_->height() - 1);
}

CQVXMPTessalyDlg::WindowPlacement CMainDialogView::Placement() const {
  const QRect frame = frameGeometry();
  const QWidget* detail = control(IDC_BUTTON_SHOW_DETAIL);
  const QPoint centre = detail->mapToGlobal(QPoint(0, detail->height() / 2));
  return {frame.x() + frame.width(), centre.y()};
}

QRect CMainDialogView::LastLogMessage() const {
  QTextDocument* doc = log_->document();
  const int end = std::max(0, doc->characterCount() - 1);
  const int from = std::clamp(lastLogChange_, 0, end);
  // The message's last line is that of its last character other than a
  // line break: a message ends with one, which opens an empty line after it.
  int last = end;
  while (last > from && doc->characterAt(last - 1) == QChar::ParagraphSeparator) --last;
  QTextCursor first(doc), after(doc);
  first.setPosition(from);
  first.movePosition(QTextCursor::StartOfBlock);
  after.setPosition(last);
  const int top = log_->cursorRect(first).top(), bottom = log_->cursorRect(after).bottom();
  return QRect(0, top, log_->viewport()->width(), bottom - top + 1);
}

std::vector<QRect> CMainDialogView::FlashMapKeepClear() const {
  const QWidget* detail = control(IDC_BUTTON_SHOW_DETAIL);
  std::vector<QRect> keep = {QRect(detail->mapToGlobal(QPoint(0, 0)), detail->size())};
  // Then, each as far as the scrolled window shows it: the last message's
  // lines (the newest, where the pane scrolled to its end cannot show them
  // all), the pane's text below them, where the next messages come, and the
  // whole log pane.
  const QRect shown(scroll_->viewport()->mapToGlobal(QPoint(0, 0)), scroll_->viewport()->size());
  const QWidget* text = log_->viewport();
  const QPoint textAt = text->mapToGlobal(QPoint(0, 0));
  const QRect textSeen = QRect(textAt, text->size()).intersected(shown);
  const QRect message = LastLogMessage().translated(textAt).intersected(textSeen);
  keep.push_back(message);
  keep.push_back(message.isEmpty() ? QRect() : QRect(message.topLeft(), textSeen.bottomRight()));
  keep.push_back(QRect(log_->mapToGlobal(QPoint(0, 0)), log_->size()).intersected(shown));
  return keep;
}

void CMainDialogView::mousePressEvent(QMouseEvent* event) {
  // A press on the window's background: "Confirm" takes the focus, so an
  // open cell editor commits.
  if (event->button() == Qt::LeftButton) {
    list_->CommitEditor();
    control(IDC_BUTTON_PACK)->setFocus(Qt::MouseFocusReason);
  }
  QDialog::mousePressEvent(event);
}

void CMainDialogView::contextMenuEvent(QContextMenuEvent* event) {
  // The window menu's own entry, the About box.
  contextMenu_->popup(event->globalPos());
  event->accept();
}

void CMainDialogView::reject() {
  // Escape, the close button, Alt+F4: the dialog's Cancel, which ends it once.
  if (!model_.ModalEnded()) model_.EndDialog(IDCANCEL);
  if (isVisible()) QDialog::reject();
}

bool CMainDialogView::EditsText(const QWidget* widget) const {
  if (!widget) return false;
  if (widget == control(IDC_EDIT_PACKET_SAVED_PATH) || widget == control(IDC_EDIT_PACKET_SAVED_NAME)) return true;
  // The list's in-place editors live inside it.
  return widget != list_ && list_->isAncestorOf(widget);
}

bool CMainDialogView::KeyPressed(QWidget* target, const QKeyEvent& event) {
  switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // The pack reads the cells: an open editor's text goes in first.
      list_->CommitEditor();
      return model_.PreTranslateKeyDown(CQVXMPTessalyDlg::kVkReturn);
    case Qt::Key_Delete:
      if (EditsText(target)) return false;
      return model_.PreTranslateKeyDown(CQVXMPTessalyDlg::kVkDelete);
    case Qt::Key_Escape:
      // An open cell editor is abandoned first; the next Escape ends the dialog.
      if (!list_->CancelEditor()) reject();
      return true;
    case Qt::Key_F4:
      // Alt+F4 where no window manager takes it first.
      if (event.modifiers() != Qt::AltModifier) return false;
      reject();
      return true;
    default:
      return false;
  }
}

bool CMainDialogView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
    auto* target = static_cast<QWidget*>(watched);
    // Only keys of this window: not of a message box, a file dialog, a
    // sub-dialog, the flash map window or a drop-down list's popup.
    if (target->window() == this && KeyPressed(target, *static_cast<QKeyEvent*>(event))) return true;
  }
  return QDialog::eventFilter(watched, event);
}

void RegisterMainDialogView(QtHostUi& ui) {
  ui.RegisterView<CQVXMPTessalyDlg>([&ui](CQVXMPTessalyDlg& model, QWidget* owner) -> std::unique_ptr<QDialog> {
    return std::make_unique<CMainDialogView>(model, &ui, owner);
  });
}

}  // namespace tessaly
