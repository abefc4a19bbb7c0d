/*
 * Builds the user-data dialog's Qt widgets over the model: an edit-list view of the model's list
 * control and a row of buttons labelled with the model's window texts. Every button click goes
 * through Click, which commits any open cell editor before it hands the button id to the model.
 * Escape and the window's close button become a Cancel click. The list's columns share the
 * viewport width again on every show and resize. RegisterUserDataView lets the host build this
 * view for a CUserDataDlg.
 */
#include "gui/userdataview.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "gui/editlistview.h"
#include "gui/qthost.h"

namespace tessaly {

CUserDataView::CUserDataView(CUserDataDlg& model, QWidget* parent) : QDialog(parent), model_(model) {
  setObjectName("userDataView");
  setWindowTitle(QString::fromStdString(model.Caption()));
  list_ = new CEditListView(model.m_listCtrl, model.ui());
  list_->setObjectName("userDataList");

  auto* buttons = new QHBoxLayout;
  // Each button is labelled and named after its id (for example "button1"). With autoDefault off,
  // a button with the focus does not take over Enter, so Enter always goes to the one default
  // button, OK. buttons_ lets button() find a button by id and return nullptr for an id that was
  // never added.
  auto add = [&](int32_t id) {
    auto* b = new QPushButton(QString::fromStdString(model.GetWindowText(id)));
    b->setObjectName(QStringLiteral("button%1").arg(id));
    b->setAutoDefault(false);
    connect(b, &QPushButton::clicked, this, [this, id] { Click(id); });
    buttons->addWidget(b);
    buttons_[id] = b;
    return b;
  };
  add(CUserDataDlg::IDC_BUTTON_BROWSE);
  add(CUserDataDlg::IDC_BUTTON_REMOVE_ALL);
  add(CUserDataDlg::IDC_BUTTON_REMOVE);
  // The stretch keeps Browse, Remove All and Remove on the left and pushes OK and Cancel to the
  // right.
  buttons->addStretch();
  add(IDOK)->setDefault(true);
  add(IDCANCEL);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  layout->addLayout(buttons);
  // Template 145 is 377 x 213 dialog units of an 8-point font.
  resize(566, 346);
}

QPushButton* CUserDataView::button(int32_t id) const {
  auto it = buttons_.find(id);
  return it == buttons_.end() ? nullptr : it->second;
}

void CUserDataView::Click(int32_t id) {
  // An open cell editor commits before any button acts (also for Enter,
  // which reaches the default button without moving the focus).
  if (QPushButton* b = button(id); b && focusWidget() != b) b->setFocus(Qt::OtherFocusReason);
  model_.m_listCtrl.CommitEdit();
  model_.UserClick(id);
}

void CUserDataView::reject() {
  // Escape or the window's close button: the dialog's own Cancel.
  Click(IDCANCEL);
  // The dialog rejects itself only when the model's Cancel did not end the modal run; otherwise
  // the host closes the view.
  if (!model_.ModalEnded()) QDialog::reject();
}

void CUserDataView::SizeColumns() {
  // Column 0 is set to zero width first, then the named columns take 60, 20 and 15 percent of the
  // viewport, rounded down. For a width of 500 that is 300, 100 and 75 pixels, with 25 left over.
  const int width = list_->viewport()->width();
  list_->setColumnWidth(0, 0);
  list_->setColumnWidth(CUserDataDlg::kColumnPath, width * 60 / 100);
  list_->setColumnWidth(CUserDataDlg::kColumnAddress, width * 20 / 100);
  list_->setColumnWidth(CUserDataDlg::kColumnSize, width * 15 / 100);
}

void CUserDataView::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  SizeColumns();
}

// Columns are sized on show as well as on resize, so they fit the viewport whichever event comes
// last.
void CUserDataView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  SizeColumns();
}

void RegisterUserDataView(QtHostUi& ui) {
  ui.RegisterView<CUserDataDlg>([](CUserDataDlg& model, QWidget* owner) -> std::unique_ptr<QDialog> {
    return std::make_unique<CUserDataView>(model, owner);
  });
}

}  // namespace tessaly
