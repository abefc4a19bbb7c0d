// The main dialog's pack command: from the rows to the raw images, the image
// packet with its mega pack, or the CFU files, and the packet record.
#include <string_view>
#include <system_error>

#include "app/qvxmptessalydlg.h"
#include "core/jsonjob.h"
#include "core/packdata.h"
#include "platform/numparse.h"

namespace tessaly {
namespace {

constexpr uint32_t kRed = 255;
constexpr int32_t kTextColour = 1;
constexpr int32_t kBackgroundColour = 2;

constexpr std::string_view kErrorCaption = "Error";
constexpr std::string_view kWarningCaption = "Warning";

// The chip whose OTA packs carry user data in its type rows.
constexpr int32_t kChipUserDataInRows = 0x6093C;

}  // namespace

std::vector<PackRowText> CQVXMPTessalyDlg::PackRows() const {
  std::vector<PackRowText> rows;
  for (int32_t row = 0; row < m_listCtrl.GetItemCount(); ++row) {
    rows.push_back({m_listCtrl.GetItemText(row, 0), m_listCtrl.GetItemText(row, 1), m_listCtrl.GetItemText(row, 2),
                    m_listCtrl.GetItemText(row, 3)});
  }
  return rows;
}

void CQVXMPTessalyDlg::makeReadyInfo(std::string& out, const ImageBitmap& bits) const {
  out += ReadyInfoText(PackRows(), m_pPackOper->fileTypeMap, bits);
}

void CQVXMPTessalyDlg::WritePacketInfo() {
  std::vector<std::string> paths;
  for (int32_t row = 0; row < m_listCtrl.GetItemCount(); ++row) paths.push_back(m_listCtrl.GetItemText(row, 1));
  const std::string record = BuildPacketInfoRecord(host().clock.Now(), paths, m_strPacketName);
  // The outputs stand; a record that cannot be kept is only reported.
  if (!AppendPacketInfo(m_strPacketInfoPath, record)) AppendLog("Write PacketInfo.txt failed\r\n");
}

}  // namespace tessaly
