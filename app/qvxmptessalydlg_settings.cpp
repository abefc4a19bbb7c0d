// The main dialog's settings file: section [PackFile] restored once at the
// start and written once when the dialog is destroyed.
#include <string>

#include "app/qvxmptessalydlg.h"
#include "platform/numparse.h"
#include "platform/trace.h"

namespace tessaly {
namespace {

// Every key in this file sits under this one section name, except the FileSelect row count that
// SaveSettings resets.
constexpr std::string_view kPackFile = "PackFile";
// More rows than this in a settings file can only come from a damaged file.
constexpr int32_t kMaxStoredRows = 1024;

// Appends the decimal row index to the prefix: for example, "PACK_FILE_PATH" and row 3 give
// "PACK_FILE_PATH3". LoadSettings and SaveSettings must use the same prefixes, or stored rows are
// not found again.
std::string RowKey(std::string_view prefix, int32_t row) { return std::string(prefix) + std::to_string(row); }

}  // namespace

std::string CQVXMPTessalyDlg::ReadPackSetting(const std::string& path, std::string_view key,
                                              std::string_view dflt) const {
  // Reads through env_.settings in section kPackFile and passes dflt on to the store unchanged.
  return env_.settings.Read(path, kPackFile, key, dflt);
}

bool CQVXMPTessalyDlg::WritePackSetting(const std::string& path, std::string_view key, std::string_view value) {
  // Returns the store's success flag so that SaveSettings can fold every write into one result.
  return env_.settings.Write(path, kPackFile, key, value);
}

void CQVXMPTessalyDlg::RestoreRowFile(int32_t row, const std::string& path) {
  // Column 1 holds a row's file path and column 2 its address, the same columns SaveSettings
  // writes back. The restored text is then checked as a typed entry would be.
  m_listCtrl.SetItemText(row, 1, path);
  CheckRowFile(row, path);
}

void CQVXMPTessalyDlg::RestoreRowAddress(int32_t row, const std::string& text) {
  m_listCtrl.SetItemText(row, 2, text);
  CheckRowAddress(row, text);
}

void CQVXMPTessalyDlg::LoadSettings(const std::string& path) {
  // A stored reset flag of "1" skips every other key. After a reset, only the MP radio is set, and
  // the rows, layout and check boxes stay as the dialog had them.
  if (ReadPackSetting(path, "PACK_RESET", "0") == "1") {
    // The previous run was reset: only the pack mode starts anew.
    SetCheck(IDC_RADIO_PACK_FOR_MP, BST_CHECKED);
    return;
  }

  const std::string flashSize = ReadPackSetting(path, "IDC_COMBO_FLASH_SIZE", "0");
  // With the default "0", a missing key selects entry 0. The empty test only matters when the
  // stored value itself is empty.
  if (!flashSize.empty()) SetCurSel(IDC_COMBO_FLASH_SIZE, ParseDecimalI32(flashSize));

  const std::string layout = ReadPackSetting(path, "IDC_MFCBUTTONPACK_LOAD_LAYOUT", "");
  if (!layout.empty()) m_strLayoutPath = layout;

  // A missing mode reads as "MP". An unrecognised value checks no radio at all.
  const std::string mode = ReadPackSetting(path, "IDC_RADIO_PACK_FOR_TYPE", "MP");
  if (mode == "MP") SetCheck(IDC_RADIO_PACK_FOR_MP, BST_CHECKED);
  else if (mode == "OTA") SetCheck(IDC_RADIO_PACK_FOR_OTA, BST_CHECKED);
  else if (mode == "CFU") SetCheck(IDC_RADIO_PACK_FOR_CFU, BST_CHECKED);

  if (ReadPackSetting(path, "IDC_CHECK_PACK_RAW", "") == "1") SetCheck(IDC_CHECK_PACK_RAW, BST_CHECKED);
  if (ReadPackSetting(path, "IDC_CHECK_USER_DATA", "") == "1") SetCheck(IDC_CHECK_USER_DATA, BST_CHECKED);

  const std::string rowCount = ReadPackSetting(path, "PACK_FILE_NUM", "");
  if (!rowCount.empty()) {
    const int32_t n = ParseDecimalI32(rowCount);
    // A count that is negative or above kMaxStoredRows (for example, 5000) only logs an error. Any
    // count from 0 to kMaxStoredRows restores that many rows.
    if (n < 0 || n > kMaxStoredRows) {
      // A count no settings file of ours holds: restore no row rather than
      // thousands of empty ones.
      AppendLog("Setting file error\r\n");
    } else {
      // A non-zero count below m_nTypeCount is logged as an error, but its rows are still
      // restored.
      if (n != 0 && static_cast<uint32_t>(n) < m_nTypeCount) AppendLog("Setting file error\r\n");
      for (int32_t i = 0; i < n; ++i) {
        // Row i must be inserted first, because the file and address setters that follow address
        // it by index.
        m_listCtrl.InsertItem(i, ReadPackSetting(path, RowKey("PACK_FILE_TYPE", i), ""));
        RestoreRowFile(i, ReadPackSetting(path, RowKey("PACK_FILE_PATH", i), ""));
        RestoreRowAddress(i, ReadPackSetting(path, RowKey("PACK_FILE_ADDR", i), ""));
      }
    }
  }

  // These two check boxes accept any non-zero number, whereas the boxes above accept only "1".
  if (ParseDecimalI32(ReadPackSetting(path, "IDC_CHECK_PACK_SAVE_NAME", "")) != 0) {
    SetCheck(IDC_CHECK_PACK_SAVE_NAME, BST_CHECKED);
    EnableWindow(IDC_EDIT_PACKET_SAVED_NAME, true);
    SetWindowText(IDC_EDIT_PACKET_SAVED_NAME, ReadPackSetting(path, "IDC_EDIT_PACKET_SAVED_NAME", ""));
  }
  if (ParseDecimalI32(ReadPackSetting(path, "IDC_CHECK_PACK_SAVE_PATH", "")) != 0) {
    SetCheck(IDC_CHECK_PACK_SAVE_PATH, BST_CHECKED);
    EnableWindow(IDC_EDIT_PACKET_SAVED_PATH, true);
    EnableWindow(IDC_BUTTON_SAVE_PATH, true);
    SetWindowText(IDC_EDIT_PACKET_SAVED_PATH, ReadPackSetting(path, "IDC_EDIT_PACKET_SAVED_PATH", "1"));
  }
  // As a ForMP/ForOTA click: "RAW Data" restored above does not survive.
  // A chip without pack modes keeps both boxes hidden.
  if (packModes_) OnPackModeMpOta();
}

void CQVXMPTessalyDlg::SaveSettings(const std::string& path) {
  bool ok = true;
  // The write runs before the AND, so every key is still attempted after a failure. One failed
  // write leaves ok false for the trace at the end.
  auto put = [&](std::string_view key, std::string_view value) { ok = WritePackSetting(path, key, value) && ok; };
  auto checked = [&](int32_t id) { return GetCheck(id) == BST_CHECKED ? "1" : "0"; };

  put("PACK_IC_TYPE", std::to_string(m_nChipCode));
  put("IDC_COMBO_FLASH_SIZE", std::to_string(GetCurSel(IDC_COMBO_FLASH_SIZE)));
  put("IDC_CHECK_PACK_SAVE_PATH", checked(IDC_CHECK_PACK_SAVE_PATH));
  put("IDC_CHECK_PACK_SAVE_NAME", checked(IDC_CHECK_PACK_SAVE_NAME));
  put("IDC_CHECK_USER_DATA", checked(IDC_CHECK_USER_DATA));
  // When no mode radio is checked, the mode key is not written and the file keeps its earlier
  // value.
  if (GetCheck(IDC_RADIO_PACK_FOR_MP) == BST_CHECKED) put("IDC_RADIO_PACK_FOR_TYPE", "MP");
  else if (GetCheck(IDC_RADIO_PACK_FOR_OTA) == BST_CHECKED) put("IDC_RADIO_PACK_FOR_TYPE", "OTA");
  else if (GetCheck(IDC_RADIO_PACK_FOR_CFU) == BST_CHECKED) put("IDC_RADIO_PACK_FOR_TYPE", "CFU");
  put("IDC_CHECK_PACK_RAW", checked(IDC_CHECK_PACK_RAW));
  put("IDC_EDIT_PACKET_SAVED_PATH", GetWindowText(IDC_EDIT_PACKET_SAVED_PATH));
  put("IDC_EDIT_PACKET_SAVED_NAME", GetWindowText(IDC_EDIT_PACKET_SAVED_NAME));
  // Rows are written before their count. LoadSettings reads PACK_FILE_NUM and then only rows 0 to
  // n-1, so keys left over from an earlier, longer list are never read back.
  const int32_t rows = m_listCtrl.GetItemCount();
  for (int32_t i = 0; i < rows; ++i) {
    put(RowKey("PACK_FILE_TYPE", i), m_listCtrl.GetItemText(i, 0));
    put(RowKey("PACK_FILE_PATH", i), m_listCtrl.GetItemText(i, 1));
    put(RowKey("PACK_FILE_ADDR", i), m_listCtrl.GetItemText(i, 2));
  }
  put("PACK_FILE_NUM", std::to_string(rows));
  // The flag is stored as an integer string, so a true flag gives "1", the value LoadSettings
  // compares against.
  put("PACK_RESET", std::to_string(m_bResetTool));
  // On a reset, the stored layout path is emptied and the user-data row count in section
  // FileSelect is set to "0".
  if (m_bResetTool) {
    put("IDC_MFCBUTTONPACK_LOAD_LAYOUT", "");
    ok = env_.settings.Write(path, "FileSelect", "UIS_EXTFLASH_FILE_NUM", "0") && ok;
  }
  if (!ok) TESSALY_TRACE("SaveSettings: a setting could not be written\n");
}

}  // namespace tessaly
