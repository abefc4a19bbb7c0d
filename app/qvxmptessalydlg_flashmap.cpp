// The main dialog's side of the flash map window.
#include "app/qvxmptessalydlg.h"
#include "platform/numparse.h"

namespace tessaly {

void CQVXMPTessalyDlg::UpdateFlashMap() {
  if (!m_pShowFlashDlg) return;
  // "4096KBytes" reads as 4096.
  const auto kBytes = static_cast<uint32_t>(ParseDecimalI32(m_strFlashSize));
  m_pShowFlashDlg->SetFlashSize(kBytes * 1024u);
  m_pShowFlashDlg->SetWriteRanges(m_writeStarts, m_writeSizes, static_cast<int32_t>(m_writeStarts.size()));
  m_pShowFlashDlg->SetImageRanges({}, {}, 0);
  m_pShowFlashDlg->RefreshFlashView();
}

}  // namespace tessaly
