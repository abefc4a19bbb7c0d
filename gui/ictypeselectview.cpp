#include "gui/ictypeselectview.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "app/qvxmptessalydlg.h"
#include "gui/controlbinder.h"
#include "gui/drawnpicture.h"
#include "gui/qthost.h"

namespace tessaly {
namespace {

// Sizes of template 103 in pixels: the banner at its bitmap's size, the
// logo area, the list and the buttons at the template's dialog units.
constexpr QSize kBannerSize(356, 109);
constexpr QSize kLogoSize(394, 62);
constexpr int kComboWidth = 214;
constexpr int kButtonWidth = 88;
constexpr int kDialogWidth = 636;

}  // namespace

CICTypeSelectView::CICTypeSelectView(CICTypeSelectDlg& model, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowStaysOnTopHint),
      model_(model) {
  setObjectName("icTypeSelectView");
  setWindowTitle(QString::fromUtf8(kAppName.data(), static_cast<qsizetype>(kAppName.size())));
  binder_ = new ControlBinder(model, this);

  auto* banner = new CDrawnPicture(QString::fromLatin1(kProgramPictureName));
  banner->setFixedSize(kBannerSize);
  binder_->BindWidget(CICTypeSelectDlg::IDC_PICTURE_IC_TYPE, banner);

  auto* label = new QLabel;
  binder_->Bind(CICTypeSelectDlg::IDC_STATIC, label);
  combo_ = new QComboBox;
  combo_->setFixedWidth(kComboWidth);
  binder_->Bind(CICTypeSelectDlg::IDC_COMBO_IC_TYPE, combo_);
  label->setBuddy(combo_);

  auto* confirm = new QPushButton;
  auto* cancel = new QPushButton;
  binder_->Bind(IDOK, confirm);
  binder_->Bind(IDCANCEL, cancel);
  confirm->setDefault(true);  // Enter confirms wherever the focus is
  for (QPushButton* b : {confirm, cancel}) b->setMinimumWidth(kButtonWidth);

  auto* logo = new CDrawnPicture(QString::fromLatin1(kProgramPictureName));
  logo->setFixedSize(kLogoSize);
  binder_->BindWidget(CICTypeSelectDlg::IDC_STATIC_LOGO, logo);

  // The list and the buttons as one block in the middle: the label above
  // Confirm, the list above Cancel.
  auto* choice = new QGridLayout;
  choice->setHorizontalSpacing(16);
  choice->setVerticalSpacing(24);
  choice->addWidget(label, 0, 0, Qt::AlignRight);
  choice->addWidget(combo_, 0, 1);
  choice->addWidget(confirm, 1, 0, Qt::AlignLeft);
  choice->addWidget(cancel, 1, 1, Qt::AlignRight);
  auto* middle = new QHBoxLayout;
  middle->addStretch();
  middle->addLayout(choice);
  middle->addStretch();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->addWidget(banner, 0, Qt::AlignLeft);
  layout->addSpacing(8);
  layout->addLayout(middle);
  layout->addSpacing(24);
  layout->addWidget(logo, 0, Qt::AlignRight);
  setFixedSize(std::max(sizeHint().width(), kDialogWidth), sizeHint().height());
  combo_->setFocus(Qt::OtherFocusReason);
}

QPushButton* CICTypeSelectView::button(int32_t id) const { return qobject_cast<QPushButton*>(binder_->Widget(id)); }

void CICTypeSelectView::reject() {
  // Escape or the window's close button: the dialog's own Cancel.
  model_.UserClick(IDCANCEL);
  if (!model_.ModalEnded()) QDialog::reject();
}

void CICTypeSelectView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CentreOnScreen();
}

void CICTypeSelectView::CentreOnScreen() {
  // The whole primary screen, as the dialog is placed before any other
  // window of the program exists; halves are rounded toward zero.
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->geometry();
  const QSize outer = frameGeometry().size();
  move(area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2);
}

void RegisterICTypeSelectView(QtHostUi& ui) {
  ui.RegisterView<CICTypeSelectDlg>([](CICTypeSelectDlg& model, QWidget* owner) -> std::unique_ptr<QDialog> {
    return std::make_unique<CICTypeSelectView>(model, owner);
  });
}

}  // namespace tessaly
