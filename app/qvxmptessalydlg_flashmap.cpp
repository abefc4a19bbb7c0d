// The main dialog's side of the flash map window.
#include "app/qvxmptessalydlg.h"
#include "platform/numparse.h"

namespace tessaly {

void CQVXMPTessalyDlg::UpdateFlashMap(const std::string& flashSizeText, const std::vector<uint32_t>& starts,
                                      const std::vector<uint32_t>& sizes) {
  if (!m_pShowFlashDlg) return;
  // "4096KBytes" reads as 4096.
  const auto kBytes = static_cast<uint32_t>(ParseDecimalI32(flashSizeText));
  m_pShowFlashDlg->SetFlashSize(kBytes * 1024u);
  m_pShowFlashDlg->SetWriteRanges(starts, sizes, static_cast<int32_t>(starts.size()));
  m_pShowFlashDlg->SetImageRanges({}, {}, 0);
  m_pShowFlashDlg->RefreshFlashView();
}

}  // namespace tessaly
