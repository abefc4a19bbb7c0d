#pragma once
// The Qt view of the chip-type dialog (CICTypeSelectDlg): the program's
// banner, the "IC TYPE" list, Confirm (the default button), Cancel and the
// logo. It asks before anything else is shown, so it opens centred on the
// screen and stays on top; its title bar lets the window manager move it
// and list it. The model fills the list and ends the run; the host then
// closes the view.
#include <QDialog>

#include "app/ictypeselectdlg.h"

class QComboBox;
class QPushButton;

namespace tessaly {

class ControlBinder;
class QtHostUi;

class CICTypeSelectView : public QDialog {
  Q_OBJECT

 public:
  // The view does not own the model, which must outlive it.
  explicit CICTypeSelectView(CICTypeSelectDlg& model, QWidget* parent = nullptr);

  QComboBox* combo() const { return combo_; }
  QPushButton* button(int32_t id) const;

 public slots:
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void CentreOnScreen();

  CICTypeSelectDlg& model_;
  ControlBinder* binder_ = nullptr;
  QComboBox* combo_ = nullptr;
};

// Makes `ui` run CICTypeSelectDlg through this view.
void RegisterICTypeSelectView(QtHostUi& ui);

}  // namespace tessaly
