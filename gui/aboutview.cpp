/*
 * Builds the About box's widgets and hands each one to the binder under the model's control id, so
 * the model's state fills in the texts and enables each control. It lays them out in a fixed-size
 * grid, and RegisterAboutView lets the host create this view for each CAboutDlg. Closing goes
 * through the model before the dialog's own reject.
 */
#include "gui/aboutview.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <memory>

#include "gui/drawnpicture.h"
#include "gui/qthost.h"

namespace tessaly {

CAboutView::CAboutView(CAboutDlg& model, QWidget* parent) : QDialog(parent), model_(model), binder_(model) {
  setObjectName("aboutView");
  setWindowTitle(QString::fromStdString(model.Caption()));

  auto* icon = new CDrawnPicture(QString::fromLatin1(kProgramPictureName), this);
  auto* name = new QLabel(this);
  QFont bold = name->font();
  bold.setBold(true);
  name->setFont(bold);
  auto* version = new QLabel(this);
  auto* ok = new QPushButton(this);
  binder_.BindWidget(CAboutDlg::IDC_STATIC_ICON, icon);
  binder_.Bind(CAboutDlg::IDC_STATIC_NAME, name);
  binder_.Bind(CAboutDlg::IDC_STATIC_VERSION, version);
  // IDOK is bound like the named controls, so a click on it reaches the model through the binder
  // as a UserClick.
  binder_.Bind(IDOK, ok);
  ok->setDefault(true);  // Enter is OK
  ok->setMinimumWidth(80);

  // The icon on the left, the texts beside it, OK below on the right.
  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(20, 20, 20, 16);
  layout->setHorizontalSpacing(20);
  layout->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
  layout->addWidget(name, 0, 1);
  layout->addWidget(version, 1, 1);
  layout->setRowMinimumHeight(2, 12);
  layout->addWidget(ok, 3, 0, 1, 2, Qt::AlignRight);
  layout->setColumnStretch(1, 1);
  // SetFixedSize makes the dialog take the layout's size and stops the user resizing it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void CAboutView::reject() {
  model_.SendCommand(IDCANCEL, BN_CLICKED);
  // When the model ends the modal run on IDCANCEL, the dialog leaves closing to that; otherwise it
  // closes itself through QDialog::reject.
  if (!model_.ModalEnded()) QDialog::reject();
}

void RegisterAboutView(QtHostUi& ui) {
  ui.RegisterView<CAboutDlg>([](CAboutDlg& model, QWidget* owner) -> std::unique_ptr<QDialog> {
    return std::make_unique<CAboutView>(model, owner);
  });
}

}  // namespace tessaly
