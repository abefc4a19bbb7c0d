#pragma once
// The Qt view of the "Gen OTA Header" dialog (COTAHeadrDlg): the RSA key
// row, the image list with its in-place editors, the check type, the
// version as four byte fields, the header size, the bank options, Confirm
// and Cancel. It draws the model's control states and hands every user
// action to the model; the model ends the modal run and the host then
// closes the view.
#include <QDialog>

#include <array>
#include <cstdint>

#include "app/otaheadrdlg.h"
#include "gui/controlbinder.h"

class QLineEdit;
class QPushButton;

namespace tessaly {

class CEditListView;
class QtHostUi;

class COTAHeadrDlgView : public QDialog {
  Q_OBJECT

 public:
  // The view does not own the model, which must outlive it.
  explicit COTAHeadrDlgView(COTAHeadrDlg& model, QWidget* parent = nullptr);
  ~COTAHeadrDlgView() override;

  CEditListView* list() { return list_; }
  // The version's byte fields, left to right.
  QLineEdit* versionField(int32_t field) const { return versionFields_[static_cast<size_t>(field)]; }
  QWidget* control(int32_t id) const { return binder_.Widget(id); }

 public slots:
  void reject() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QWidget* MakeVersionControl();
  void DrawVersion();
  void CommitOpenCell();
  bool InVersion(const QWidget* widget) const;

  COTAHeadrDlg& model_;
  ControlBinder binder_;
  CEditListView* list_ = nullptr;
  QWidget* version_ = nullptr;
  std::array<QLineEdit*, 4> versionFields_{};
  QMetaObject::Connection focusWatch_;
};

// Makes `ui` run COTAHeadrDlg through this view.
void RegisterOTAHeadrDlgView(QtHostUi& ui);

}  // namespace tessaly
