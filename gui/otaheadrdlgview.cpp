#include "gui/otaheadrdlgview.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QValidator>
#include <QVBoxLayout>
#include <memory>

#include "gui/editlistview.h"
#include "gui/qthost.h"

namespace tessaly {
namespace {

using Dlg = COTAHeadrDlg;

// A version field takes what the model says it takes; anything else is
// refused as it is typed.
class VersionFieldValidator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int&) const override {
    return Dlg::IsVersionFieldText(input.toStdString()) ? Acceptable : Invalid;
  }
};

// A new widget for control `id`, drawn from its state.
template <class Widget>
Widget* Bound(ControlBinder& binder, int32_t id) {
  auto* widget = new Widget;
  binder.Bind(id, widget);
  return widget;
}

}  // namespace

COTAHeadrDlgView::COTAHeadrDlgView(COTAHeadrDlg& model, QWidget* parent)
    : QDialog(parent), model_(model), binder_(model) {
  setObjectName("otaHeadrDlgView");
  setWindowTitle(QString::fromStdString(model.Caption()));

  auto label = [this](int32_t id) { return Bound<QLabel>(binder_, id); };
  auto button = [this](int32_t id) { return Bound<QPushButton>(binder_, id); };
  auto radio = [this](int32_t id) { return Bound<QRadioButton>(binder_, id); };
  auto check = [this](int32_t id) { return Bound<QCheckBox>(binder_, id); };

  // The key row.
  auto* keyRow = new QHBoxLayout;
  keyRow->addWidget(label(Dlg::IDC_STATIC_RSA_KEY));
  auto* key = new QLineEdit;
  key->setReadOnly(true);
  // A read-only edit shows the dialog's face, not a field to type into.
  QPalette keyPalette = key->palette();
  keyPalette.setColor(QPalette::Base, keyPalette.color(QPalette::Window));
  key->setPalette(keyPalette);
  binder_.Bind(Dlg::IDC_EDIT_RSA_KEY, key);
  keyRow->addWidget(key, 1);
  keyRow->addWidget(button(Dlg::IDC_BUTTON_RSA_KEY_BROWSE));

  // The image list: three equal columns over its whole width.
  list_ = new CEditListView(model.m_listCtrl, model.ui());
  list_->setObjectName("otaImageList");
  list_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  // One line per row, as a report list draws them; long names are cut.
  list_->setWordWrap(false);
  list_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 6);
  binder_.BindWidget(Dlg::IDC_LIST_OTA_IMAGES, list_);

  // Check type, version, header size and the bank options, their labels in
  // one column.
  auto* grid = new QGridLayout;
  grid->setColumnStretch(2, 1);
  auto* checks = new QHBoxLayout;
  checks->addWidget(radio(Dlg::IDC_RADIO_OTA_CRC));
  checks->addWidget(radio(Dlg::IDC_RADIO_OTA_SHA256));
  checks->addWidget(radio(Dlg::IDC_RADIO_OTA_NO_CHECK));
  checks->addStretch();
  grid->addWidget(label(Dlg::IDC_STATIC_CHECK), 0, 0);
  grid->addLayout(checks, 0, 1, 1, 2);
  grid->addWidget(label(Dlg::IDC_STATIC_VERSION), 1, 0);
  grid->addWidget(MakeVersionControl(), 1, 1);
  grid->addWidget(label(Dlg::IDC_STATIC_HEADER_SIZE), 2, 0);
  auto* headerSize = new QComboBox;
  binder_.Bind(Dlg::IDC_COMBO_OTA_SIZE, headerSize);
  grid->addWidget(headerSize, 2, 1, Qt::AlignLeft);
  auto* bankOptions = new QHBoxLayout;
  bankOptions->addWidget(check(Dlg::IDC_CHECK_OTA_SINGLE_BANK_OTA));
  bankOptions->addWidget(check(Dlg::IDC_CHECK_OTA_AUTO_ENTER_DFU));
  bankOptions->addStretch();
  grid->addLayout(bankOptions, 3, 0, 1, 3);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  button(IDOK)->setDefault(true);
  buttons->addWidget(control(IDOK));
  buttons->addWidget(button(IDCANCEL));

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(keyRow);
  layout->addWidget(list_, 1);
  layout->addLayout(grid);
  layout->addLayout(buttons);

  // Every button commits an open cell editor before the model hears of it.
  binder_.SetBeforeUserAction([this] { CommitOpenCell(); });
  binder_.SetAfterRefresh([this] { DrawVersion(); });
  DrawVersion();

  // The focus leaving the four fields is the version control's kill focus.
  focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
    if (InVersion(old) && !InVersion(now) && !model_.ModalEnded())
      model_.SendCommand(Dlg::IDC_IPADDRESS_OTA_VERSION, EN_KILLFOCUS);
  });

  // Template 105 is 320 x 200 dialog units of a 9-point font.
  resize(480, 325);
}

COTAHeadrDlgView::~COTAHeadrDlgView() {
  // The widgets going away move the focus; nothing of this view may hear it.
  disconnect(focusWatch_);
}

// Four byte fields joined by dots, framed as one edit.
QWidget* COTAHeadrDlgView::MakeVersionControl() {
  auto* frame = new QFrame;
  frame->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  frame->setAutoFillBackground(true);
  frame->setBackgroundRole(QPalette::Base);
  auto* row = new QHBoxLayout(frame);
  row->setContentsMargins(2, 1, 2, 1);
  row->setSpacing(0);
  for (size_t i = 0; i < versionFields_.size(); ++i) {
    if (i > 0) {
      auto* dot = new QLabel(QStringLiteral("."));
      dot->setBackgroundRole(QPalette::Base);
      row->addWidget(dot);
    }
    auto* field = new QLineEdit;
    field->setObjectName(QStringLiteral("versionField%1").arg(i));
    field->setFrame(false);
    field->setAlignment(Qt::AlignCenter);
    field->setMaxLength(3);
    field->setValidator(new VersionFieldValidator(field));
    field->installEventFilter(this);
    const auto index = static_cast<int32_t>(i);
    connect(field, &QLineEdit::textEdited, this,
            [this, index](const QString& text) { model_.UserEditVersionField(index, text.toStdString()); });
    row->addWidget(field);
    versionFields_[i] = field;
  }
  for (size_t i = 1; i < versionFields_.size(); ++i) setTabOrder(versionFields_[i - 1], versionFields_[i]);
  // The frame is as wide as the template's control.
  frame->setFixedWidth(150);
  binder_.BindWidget(Dlg::IDC_IPADDRESS_OTA_VERSION, frame);
  version_ = frame;
  return frame;
}

void COTAHeadrDlgView::DrawVersion() {
  const std::array<std::string, 4> texts = model_.VersionFieldTexts();
  for (size_t i = 0; i < versionFields_.size(); ++i) {
    const QString text = QString::fromStdString(texts[i]);
    // An unchanged field keeps the user's caret.
    if (versionFields_[i]->text() != text) versionFields_[i]->setText(text);
  }
}

bool COTAHeadrDlgView::InVersion(const QWidget* widget) const {
  return widget && version_ && (widget == version_ || version_->isAncestorOf(widget));
}

// Whatever the user does next, an open cell editor ends first, as it would
// by losing the focus.
void COTAHeadrDlgView::CommitOpenCell() {
  if (QWidget* focused = focusWidget(); focused && list_->isAncestorOf(focused)) setFocus(Qt::OtherFocusReason);
  model_.m_listCtrl.CommitEdit();
}

bool COTAHeadrDlgView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->text() == QStringLiteral(".")) {
    // '.' moves on to the next field, as Tab does; it is never typed.
    for (size_t i = 0; i < versionFields_.size(); ++i) {
      if (watched != versionFields_[i]) continue;
      if (i + 1 < versionFields_.size()) {
        versionFields_[i + 1]->setFocus(Qt::TabFocusReason);
        versionFields_[i + 1]->selectAll();
      }
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void COTAHeadrDlgView::mousePressEvent(QMouseEvent* event) {
  // A press on the background: the dialog takes the focus, so an open cell
  // editor or the version fields lose it.
  if (event->button() == Qt::LeftButton) {
    setFocus(Qt::MouseFocusReason);
    model_.OnLButtonDown();
  }
  QDialog::mousePressEvent(event);
}

void COTAHeadrDlgView::reject() {
  // Escape or the window's close button: the dialog's own Cancel, which ends
  // the run once.
  if (!model_.ModalEnded()) {
    CommitOpenCell();
    model_.UserClick(IDCANCEL);
  }
  if (!model_.ModalEnded()) QDialog::reject();
}

void RegisterOTAHeadrDlgView(QtHostUi& ui) {
  ui.RegisterView<COTAHeadrDlg>([](COTAHeadrDlg& model, QWidget* owner) -> std::unique_ptr<QDialog> {
    return std::make_unique<COTAHeadrDlgView>(model, owner);
  });
}

}  // namespace tessaly
