#pragma once
// The Qt view of the About box (CAboutDlg): the program's icon, drawn, its
// name and version, and the OK button. Escape and the close button send the
// box's IDCANCEL; the model ends the modal run.
#include <QDialog>

#include "app/aboutdlg.h"
#include "gui/controlbinder.h"

namespace tessaly {

class QtHostUi;

class CAboutView : public QDialog {
  Q_OBJECT

 public:
  // The view does not own the model, which must outlive it.
  explicit CAboutView(CAboutDlg& model, QWidget* parent = nullptr);

  QWidget* control(int32_t id) const { return binder_.Widget(id); }

 public slots:
  void reject() override;

 private:
  CAboutDlg& model_;
  ControlBinder binder_;
};

// Makes `ui` run CAboutDlg through this view.
void RegisterAboutView(QtHostUi& ui);

}  // namespace tessaly
