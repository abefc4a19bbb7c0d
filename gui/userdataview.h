#pragma once
// The Qt view of the user-data dialog (CUserDataDlg): the list of user-data
// files with its in-place editors and the buttons Browse, Remove All,
// Remove, Confirm and Cancel, each handed to the model. The model ends the
// modal run; the host then closes the view.
#include <QDialog>
#include <map>

#include "app/userdatadlg.h"

class QPushButton;

namespace tessaly {

class CEditListView;
class QtHostUi;

class CUserDataView : public QDialog {
  Q_OBJECT

 public:
  // The view does not own the model, which must outlive it.
  explicit CUserDataView(CUserDataDlg& model, QWidget* parent = nullptr);

  CEditListView* list() { return list_; }
  QPushButton* button(int32_t id) const;

 public slots:
  void reject() override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void Click(int32_t id);
  void SizeColumns();

  CUserDataDlg& model_;
  CEditListView* list_ = nullptr;
  std::map<int32_t, QPushButton*> buttons_;
};

// Makes `ui` run CUserDataDlg through this view.
void RegisterUserDataView(QtHostUi& ui);

}  // namespace tessaly
