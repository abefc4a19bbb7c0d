/*
 * Drives the main dialog for fuzz targets: the constructor starts it as a command-line job for one
 * chip, Unpack queues a file choice on the fake host and then clicks, and RowOf searches the first
 * column.
 */
#include "fuzz/maindialog.h"

#include "fuzz/fuzzsupport.h"

namespace tessaly::fuzz {

MainDialog::MainDialog(int32_t chipCode) {
  dlg_ = std::make_unique<CQVXMPTessalyDlg>(MainDialogEnv{host_, settings_, [](std::string_view) {}});
  dlg_->m_nChipCode = chipCode;
  dlg_->m_bCmdJob = 1;
  Check(dlg_->InitDialog(), "the main dialog does not start");
}

void MainDialog::Unpack(const std::string& path) {
  // The choice is queued before the click so that the file chooser the click opens is answered
  // with this path.
  fake_.fileChoices.push_back({path});
  Check(dlg_->UserClick(IDC_BUTTON_UNPACK), "the Unpack button cannot be clicked");
}

int32_t MainDialog::RowOf(std::string_view type) const {
  for (int32_t r = 0; r < dlg_->m_listCtrl.GetItemCount(); ++r) {
    if (dlg_->m_listCtrl.GetItemText(r, 0) == type) return r;
  }
  // An empty list also gives -1.
  return -1;
}

}  // namespace tessaly::fuzz
