// The OTA header hand-off: the rows go to the Gen OTA Header dialog with the
// addresses and sizes the layout fixes, and the header file it writes
// becomes the bank's header row, whose read-back then fixes the addresses of
// the bank's image rows.
#include <string>

#include "app/qvxmptessalydlg.h"
#include "platform/numparse.h"
#include "platform/showntext.h"
#include "platform/trace.h"

namespace tessaly {

int32_t CQVXMPTessalyDlg::FlashBelow16MB(std::string_view flashSizeText) {
  // KBytes to bytes without wrapping; a negative size counts as huge.
  const int64_t bytes = static_cast<int64_t>(ParseDecimalI32(flashSizeText)) * 1024;
  return static_cast<uint64_t>(bytes) < 0x1000000u ? 1 : 0;
}

void CQVXMPTessalyDlg::OnGenOTAHeader() {
  const int32_t bank = GetWindowText(IDC_SPLIT_GEN_OTA) == "Gen OTA Bank0" ? 0 : 1;
  if (!m_pOTAHeadrDlg) {
    TESSALY_TRACE("m_pOTAHeadrDlg == NULL\n");
    return;
  }
  m_strFlashSize = GetWindowText(IDC_COMBO_FLASH_SIZE);
  m_pOTAHeadrDlg->SetOTABank(bank, FlashBelow16MB(m_strFlashSize));

  for (int32_t row = 0; row < m_listCtrl.GetItemCount(); ++row) {
    ImageInfo info;
    info.name = RowType(row);
    const auto fix = m_rowFixInfo.find(row);
    if (fix == m_rowFixInfo.end() || fix->second.otaBankAddress == -1) {
      // Not fixed by the layout: the row's address, the generator's size.
      info.address = ParseHexU32(m_listCtrl.GetItemText(row, 2));
      info.addressFixed = 0;
      info.size = 0xFFFFFFFF;
    } else {
      info.address = static_cast<uint32_t>(fix->second.otaBankAddress);
      info.addressFixed = 1;
      info.size = static_cast<uint32_t>(fix->second.otaBankSize);
    }
    m_pOTAHeadrDlg->AddImageInfo(std::move(info));
  }

  if (m_pOTAHeadrDlg->DoModal() != IDOK) return;

  const std::string path = m_pOTAHeadrDlg->GetOTAHeaderFilePath();
  AppendLog("Written: " + ShownName(path) + "\r\n");
  const std::string headerRow = bank == 0 ? "Bank0 OTA Header File" : "Bank1 OTA Header File";
  for (int32_t row = 0; row < m_listCtrl.GetItemCount(); ++row) {
    if (RowType(row) != headerRow) continue;
    m_listCtrl.SetItemText(row, 1, path);
    CheckRowFile(row, path);
    CheckAllFiles();
  }
}

}  // namespace tessaly
