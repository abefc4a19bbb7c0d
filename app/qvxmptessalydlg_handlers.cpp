// The main dialog's option and small-button handlers: the flash map window,
// the user-data dialog, output folder and file name with their filters, the
// pack-mode radio buttons and check boxes, the layout switch, the split
// button's menu, the About box and "Reset Tessaly".
#include <algorithm>
#include <string>
#include <string_view>

#include "app/aboutdlg.h"
#include "app/qvxmptessalydlg.h"
#include "platform/ini.h"
#include "platform/numparse.h"
#include "platform/trace.h"

namespace tessaly {
namespace {

// Characters a file name cannot hold.
constexpr std::string_view kFileNameForbidden = "\\/:*?\"<>|";
constexpr std::string_view kHexDigits = "0123456789ABCDEFabcdef";

constexpr std::string_view kPatchImage = "Bank0 ROM Patch Image";
constexpr std::string_view kAppImage = "Bank0 APP Image";
constexpr int32_t kVersionColumn = 4;

constexpr uint32_t kResetFace = RGB(240, 240, 240);
constexpr uint32_t kResetHover = RGB(255, 0, 0);
constexpr uint32_t kResetArmedFace = RGB(255, 170, 0);
constexpr uint32_t kResetArmedHover = RGB(0, 0, 0);

// The length of a UTF-8 text in UTF-16 units, as an edit counts its caret.
int32_t Utf16Length(std::string_view utf8) {
  int32_t units = 0;
  for (const char ch : utf8) {
    const auto byte = static_cast<unsigned char>(ch);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
    units += byte >= 0xF0 ? 2 : 1;        // four-byte sequences are surrogate pairs
  }
  return units;
}

}  // namespace

void CQVXMPTessalyDlg::RegisterHandlers() {
  MapCommand(IDC_BUTTON_SHOW_DETAIL, BN_CLICKED, [this] { OnShowDetail(); });
  MapCommand(IDC_COMBO_FLASH_SIZE, CBN_SELCHANGE, [this] { OnFlashSizeChange(); });
  MapCommand(IDC_BUTTON_USER_DATA, BN_CLICKED, [this] { OnUserDataButton(); });
  MapCommand(IDC_CHECK_PACK_SAVE_PATH, BN_CLICKED, [this] { OnSavePath(); });
  MapCommand(IDC_CHECK_PACK_SAVE_NAME, BN_CLICKED, [this] { OnFileName(); });
  MapCommand(IDC_EDIT_PACKET_SAVED_NAME, EN_CHANGE, [this] { OnFileNameFilter(); });
  MapCommand(IDC_EDIT_HEX, EN_CHANGE, [this] { OnHexFilter(); });
  // The range 1089-1091 of the message map: ForMP and ForOTA have entries
  // of their own, so only ForCFU reaches it.
  MapCommand(IDC_RADIO_PACK_FOR_CFU, BN_CLICKED, [this] { OnPackModeCfu(); });
  MapCommand(IDC_CHECK_PACK_COMPRESS, BN_CLICKED, [this] { OnCompressData(); });
  MapCommand(IDC_CHECK_PACK_RAW, BN_CLICKED, [this] { OnRawData(); });
  MapCommand(IDC_CHECK_MERGE_OTA_BANK, BN_CLICKED, [this] { OnMergeOtaBankMode(); });
  MapCommand(IDC_MFCBUTTON_RESET_TOOL, BN_CLICKED, [this] { OnResetTool(); });
  MapCommand(ID_BANK_SELECT_BANK0, BN_CLICKED, [this] { OnBankSelect(0); });
  MapCommand(ID_BANK_SELECT_BANK1, BN_CLICKED, [this] { OnBankSelect(1); });
  MapCommand(IDC_SPLIT_GEN_OTA, BCN_HOTITEMCHANGE, [] {});
  SetButtonLook(IDC_MFCBUTTON_RESET_TOOL, kResetFace, kResetHover, false);
}

// --- flash map window and user data ---------------------------------------------

void CQVXMPTessalyDlg::ShowFlashDetail() {
  if (!m_pShowFlashDlg) return;
  CheckAllFiles();
  const WindowPlacement at = QueryPlacement();
  m_pShowFlashDlg->SetShowPosition(at.right, at.detailCentreY);
  m_pShowFlashDlg->ShowWindow(true);
  SetWindowText(IDC_BUTTON_SHOW_DETAIL, "Hide");
}

void CQVXMPTessalyDlg::OnShowDetail() {
  if (!m_pShowFlashDlg) return;
  if (!m_pShowFlashDlg->IsWindowVisible()) {
    ShowFlashDetail();
    return;
  }
  m_pShowFlashDlg->ShowWindow(false);
  SetWindowText(IDC_BUTTON_SHOW_DETAIL, "Show Detail");
}

void CQVXMPTessalyDlg::OnFlashSizeChange() {
  // A hidden map is drawn when it is shown next.
  if (!m_pShowFlashDlg || !m_pShowFlashDlg->IsWindowVisible()) return;
  m_pShowFlashDlg->ShowWindow(false);
  CheckAllFiles();
  const WindowPlacement at = QueryPlacement();
  m_pShowFlashDlg->SetShowPosition(at.right, at.detailCentreY);
  m_pShowFlashDlg->ShowWindow(true);
}

void CQVXMPTessalyDlg::OnUserDataButton() {
  if (!m_pUserDataDlg) {
    TESSALY_TRACE("m_pUserDataDlg == NULL\n");
    return;
  }
  SetUserDataRange();
  const int32_t result = host().ui.RunModal(*m_pUserDataDlg);
  SetCheck(IDC_CHECK_USER_DATA, result == IDOK ? BST_CHECKED : BST_UNCHECKED);
}

void CQVXMPTessalyDlg::SetUserDataRange() {
  const uint32_t base = m_pPackOper->flashBase;
  uint32_t start = base;
  uint32_t end = 0xFFFFFFFF;
  if (!m_strLayoutPath.empty()) {
    const std::string dataStart = ReadIniString(m_strLayoutPath, "HighLevel", "APP_DS_ADDR", "");
    if (!dataStart.empty()) start = ParseHexU32(dataStart);
    // In 64 bits: a flash reaching past 4 GiB ends at the last address
    // rather than wrapping below its base.
    const int64_t kBytes = ParseDecimalI32(ReadIniString(m_strLayoutPath, "Property", "FLASH_SIZE", ""));
    end = static_cast<uint32_t>(std::clamp<int64_t>(int64_t{base} + kBytes * 1024, 0, 0xFFFFFFFF));
  }
  m_pUserDataDlg->SetAddressRange(base, start, end);
}

// --- output folder and file name ----------------------------------------------

void CQVXMPTessalyDlg::OnSavePath() {
  const bool use = GetCheck(IDC_CHECK_PACK_SAVE_PATH) == BST_CHECKED;
  if (!use) SetWindowText(IDC_EDIT_PACKET_SAVED_PATH, "");
  EnableWindow(IDC_EDIT_PACKET_SAVED_PATH, use);
  EnableWindow(IDC_BUTTON_SAVE_PATH, use);
}

void CQVXMPTessalyDlg::OnFileName() {
  if (GetCheck(IDC_CHECK_PACK_SAVE_NAME) != BST_CHECKED) {
    EnableWindow(IDC_EDIT_PACKET_SAVED_NAME, false);
    SetWindowText(IDC_EDIT_PACKET_SAVED_NAME, "");
    return;
  }
  EnableWindow(IDC_EDIT_PACKET_SAVED_NAME, true);
  // Set as text, so the name filter also runs over the version texts.
  SetWindowText(IDC_EDIT_PACKET_SAVED_NAME, ProposePacketFileName());
}

std::string CQVXMPTessalyDlg::ProposePacketFileName() const {
  std::string patch, app;
  // From the last row up: the uppermost row with a version wins.
  for (int32_t row = m_listCtrl.GetItemCount() - 1; row >= 0; --row) {
    const std::string version = m_listCtrl.GetItemText(row, kVersionColumn);
    if (version.empty()) continue;
    const std::string type = RowType(row);
    if (type == kPatchImage) patch = version;
    else if (type == kAppImage) app = version;
  }
  std::string name = "ImgPacketFile";
  if (!patch.empty()) name += "_Patch_" + patch;
  if (!app.empty()) name += "_App_" + app;
  return name + ".bin";
}

void CQVXMPTessalyDlg::OnFileNameFilter() {
  // Each pass removes the first forbidden character, puts the caret there
  // and sets the text, whose EN_CHANGE would run this filter again. That
  // nested run is folded into this loop, so a long pasted text cannot
  // nest deeply; the outcome is the same.
  if (fileNameFiltering_) return;
  fileNameFiltering_ = true;
  for (;;) {
    std::string text = GetWindowText(IDC_EDIT_PACKET_SAVED_NAME);
    const size_t bad = text.find_first_of(kFileNameForbidden);
    if (bad == std::string::npos) break;
    text.erase(bad, 1);
    const int32_t caret = Utf16Length(std::string_view(text).substr(0, bad));
    SetWindowText(IDC_EDIT_PACKET_SAVED_NAME, std::move(text));
    SetSel(IDC_EDIT_PACKET_SAVED_NAME, caret);
  }
  fileNameFiltering_ = false;
}

void CQVXMPTessalyDlg::OnHexFilter() {
  std::string text = GetWindowText(IDC_EDIT_HEX);
  const size_t cut = text.find_first_not_of(kHexDigits);
  // Only a change is set: the same text would come back here for ever.
  if (cut != std::string::npos) {
    text.resize(cut);
    SetWindowText(IDC_EDIT_HEX, std::move(text));
  }
  SetSel(IDC_EDIT_HEX, -1);
}

// --- pack mode and options ----------------------------------------------------

void CQVXMPTessalyDlg::OnPackModeCfu() {
  ShowWindow(IDC_CHECK_PACK_RAW, false);
  ShowWindow(IDC_CHECK_PACK_COMPRESS, false);
  SetCheck(IDC_CHECK_PACK_RAW, BST_UNCHECKED);
  SetCheck(IDC_CHECK_PACK_COMPRESS, BST_UNCHECKED);
}

void CQVXMPTessalyDlg::OnCompressData() { ExcludeInOtaMode(IDC_CHECK_PACK_COMPRESS, IDC_CHECK_PACK_RAW); }

void CQVXMPTessalyDlg::OnRawData() { ExcludeInOtaMode(IDC_CHECK_PACK_RAW, IDC_CHECK_PACK_COMPRESS); }

void CQVXMPTessalyDlg::ExcludeInOtaMode(int32_t clicked, int32_t other) {
  if (GetCheck(IDC_RADIO_PACK_FOR_OTA) == BST_CHECKED && GetCheck(clicked) == BST_CHECKED) {
    EnableWindow(other, false);
    SetCheck(other, BST_UNCHECKED);
  } else {
    EnableWindow(other, true);
  }
}

void CQVXMPTessalyDlg::OnMergeOtaBankMode() {
  m_pPackOper->SelectLayoutMap(GetCheck(IDC_CHECK_MERGE_OTA_BANK) == BST_CHECKED);
  RebuildImageRows();
}

int CQVXMPTessalyDlg::RebuildImageRows() {
  // The type count follows the new table; whether it has optional types
  // stays as the start found it.
  m_nTypeCount = 0;
  for (const auto& [name, info] : m_pPackOper->fileTypeMap)
    if (info.hidden != HiddenFlag::kHidden) ++m_nTypeCount;

  m_listCtrl.DeleteAllItems();
  // The facts belong to the rows that are gone; kept, a new row would show
  // and pack at another type's fixed address.
  m_rowFixInfo.clear();
  BuildDefaultRows();
  for (int32_t row = 0; row < m_listCtrl.GetItemCount(); ++row) SetupRowCells(row);

  if (!m_strLayoutPath.empty()) {
    const std::string layout = m_strLayoutPath;
    // The file has not changed, but the rows have: its facts are applied anew.
    m_layoutFileTime.reset();
    LoadLayout(layout, 0);
    m_pPackOper->LoadFlashMapFile(layout);
  }
  for (int32_t row = 0; row < m_listCtrl.GetItemCount(); ++row) ReadBackRowAddresses(row);
  return 1;
}

// --- split button menu ----------------------------------------------------------

void CQVXMPTessalyDlg::OnBankSelect(int32_t bank) {
  SetWindowText(IDC_SPLIT_GEN_OTA, bank == 0 ? "Gen OTA Bank0" : "Gen OTA Bank1");
  SendCommand(IDC_SPLIT_GEN_OTA, BN_CLICKED);
}

// --- About box -------------------------------------------------------------------

void CQVXMPTessalyDlg::OnSysCommand(int32_t command) {
  if ((command & 0xFFF0) != IDM_ABOUTBOX) return;
  RunEntry([this] {
    CAboutDlg about(Caption());
    host().ui.RunModal(about);
  });
}

// --- reset and restart -------------------------------------------------------------

void CQVXMPTessalyDlg::OnResetTool() {
  if (m_bResetTool) {
    m_bResetTool = 0;
    SetButtonLook(IDC_MFCBUTTON_RESET_TOOL, kResetFace, kResetHover, false);
  } else {
    m_bResetTool = 1;
    SetButtonLook(IDC_MFCBUTTON_RESET_TOOL, kResetArmedFace, kResetArmedHover, true);
  }
  RestartTool();
}

void CQVXMPTessalyDlg::RestartTool() {
  // The new instance reads the settings file at its start, so it may start
  // only after this one has written it (Destroy); the application does that.
  restartRequested_ = true;
  EndDialog(IDCANCEL);
}

}  // namespace tessaly
