/*
 * Backs the user-data list, where each row holds a file path, a flash address and a size as cell
 * text, with a red or black colour per cell. Edits reach OnCellChanged: a path goes to
 * UpdateUserDataSize, which fills the size and, when no address is set, a free address, and an
 * address goes to CheckUserDataAddress. Both mark refused cells red. SetAddressRange must run
 * before the dialog opens, since the free-address search and the offset rule read its base.
 * GetUserDataList stops at the first red or unusable row, and OnConfirm adds an overlap check
 * before saving the rows to the settings file.
 */
#include "app/userdatadlg.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "app/hexaddresstext.h"
#include "platform/numparse.h"
#include "platform/showntext.h"
#include "platform/trace.h"

namespace tessaly {
namespace {

constexpr uint32_t kBlack = 0;
constexpr uint32_t kRed = 255;
// Addresses must be multiples of this (4 KiB), and free addresses are rounded up to it.
constexpr uint64_t kAlign = 0x1000;
// The largest row count a settings file may claim; a larger or negative count loads nothing.
constexpr int32_t kMaxStoredRows = 1024;
// The list's client width in the template; the views size the columns from
// their own width.
constexpr int32_t kNominalListWidth = 540;

// The length of a user-data file that can be opened read-only and is within
// `limit`, or nullopt with the reason in `why` (naming the file) and an
// errno value in `error`: a missing or unreadable file, anything but a
// regular file (a folder or a pipe), a file larger than the limit.
std::optional<uint32_t> UserDataFileLength(const std::string& path, const InputLimit& limit, int& error,
                                           std::string& why) {
  // An empty path is reported as missing with no reason, leaving the caller to word one.
  if (path.empty()) {
    error = ENOENT;
    why.clear();
    return std::nullopt;
  }
  // On failure InputFileSize fills `why`, and errno is read right after it.
  const std::optional<uint64_t> length = InputFileSize(path, why, limit);
  if (!length) {
    error = errno;
    return std::nullopt;
  }
  // Every caller passes FileSizeLimit(), which clamps the limit to UINT32_MAX, so a length that
  // passed it fits.
  return static_cast<uint32_t>(*length);  // the limit is within 32 bits
}

std::string Hex(const char* format, uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, format, static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

CUserDataDlg::CUserDataDlg(Host& host, SettingsStore& store, std::function<bool()> isJob)
    : host_(host), store_(store), isJob_(std::move(isJob)) {
  SetCaption("UserData");
  AddControl(IDC_LIST_USERDATA, ControlKind::Other);
  AddControl(IDC_BUTTON_BROWSE, ControlKind::PushButton, "Browse");
  AddControl(IDC_BUTTON_REMOVE_ALL, ControlKind::PushButton, "Remove All");
  AddControl(IDC_BUTTON_REMOVE, ControlKind::PushButton, "Remove");
  AddControl(IDOK, ControlKind::PushButton, "Confirm");
  AddControl(IDCANCEL, ControlKind::PushButton, "Cancel");
  OnCommand(IDC_BUTTON_BROWSE, BN_CLICKED, [this] { OnBrowse(); });
  OnCommand(IDC_BUTTON_REMOVE_ALL, BN_CLICKED, [this] { OnRemoveAll(); });
  OnCommand(IDC_BUTTON_REMOVE, BN_CLICKED, [this] { OnRemove(); });
  OnCommand(IDOK, BN_CLICKED, [this] { OnConfirm(); });
  OnCommand(IDCANCEL, BN_CLICKED, [this] { EndDialog(IDCANCEL); });

  // Column 0 has width 0 and stays hidden; the others take 60, 20 and 15 percent of 540, that is
  // 324, 108 and 81 pixels.
  m_listCtrl.InsertColumn(0, "", LVCFMT_CENTER, 0);
  m_listCtrl.InsertColumn(kColumnPath, "File Path", LVCFMT_CENTER, kNominalListWidth * 60 / 100);
  m_listCtrl.InsertColumn(kColumnAddress, "Address", LVCFMT_CENTER, kNominalListWidth * 20 / 100);
  m_listCtrl.InsertColumn(kColumnSize, "Size", LVCFMT_CENTER, kNominalListWidth * 15 / 100);
  m_listCtrl.SetNotifyHandler([this](const EditListNotify& note) { OnCellChanged(note); });
  // Only a path is vetted before it is committed; an address commits as typed and is checked
  // afterwards through OnCellChanged.
  m_listCtrl.SetCommitCheck([this](int32_t, int32_t column, const std::string& text) {
    return column != kColumnPath || AcceptPath(text);
  });
}

bool CUserDataDlg::AcceptPath(const std::string& path) {
  const std::string unkept = UnkeptPathCause(path);
  if (unkept.empty()) return true;
  const std::string line = "\"" + ShownName(path) + "\" is not taken as user data: " + unkept;
  Report(line + "\r\n", line);
  return false;
}

void CUserDataDlg::SetAddressRange(uint32_t flashBase, uint32_t start, uint32_t end) {
  m_flashBase = flashBase;
  // A start below the flash base is raised to it, so free addresses never fall under the base;
  // `end` is only stored.
  m_firstFreeAddress = std::max(flashBase, start);
  m_flashEnd = end;
}

void CUserDataDlg::OnInitDialog() {
  created_ = true;
  // Rows are rebuilt at every opening, and so are their cell records: a red
  // mark of an earlier opening never sticks to another file. Appending is on
  // for every opening, shown or hidden, so the rows always end with the one
  // empty row that "every row but the last" leaves out.
  m_listCtrl.DeleteAllItems();
  m_listCtrl.SetAutoAppendRow(1);
  // With the rows just deleted, this resets the next free address to the first free one before any
  // row is loaded.
  NextFreeUserDataAddress();
  LoadUserDataSettings(m_strSettingPath);
  m_listCtrl.EnsureEmptyLastRow();
}

void CUserDataDlg::CreateHidden() { OnInitDialog(); }

void CUserDataDlg::DestroyWindow() { created_ = false; }

void CUserDataDlg::Report(const std::string& jobLine, const std::string& boxText) {
  host_.ui.ShowMessage(CommandLineMode() ? jobLine : boxText, kAppName, MsgIcon::None, MsgButtons::Ok);
}

void CUserDataDlg::SetCell(int32_t row, int32_t column, std::string text, bool red, std::string cause) {
  m_listCtrl.SetItemText(row, column, std::move(text));
  // Colour and cause change together, so a black cell never keeps the cause of an earlier refusal
  // that GetUserDataList would show.
  m_listCtrl.SetCellColor(row, column, red ? kRed : kBlack, 1);
  m_listCtrl.SetCellCause(row, column, red ? std::move(cause) : std::string());
}

void CUserDataDlg::NextFreeUserDataAddress() {
  // The largest row end over every row but the last, rounded up to 4 KiB and never below the first
  // free address: address 0x08010000 with size 0x1801 ends at 0x08011801 and gives 0x08012000.
  uint64_t next = m_firstFreeAddress;
  for (int32_t row = 0; row + 1 < m_listCtrl.GetItemCount(); ++row) {
    const uint64_t address = ParseHexU32(m_listCtrl.GetItemText(row, kColumnAddress));
    const uint64_t size = ParseHexU32(m_listCtrl.GetItemText(row, kColumnSize));
    // Kept in 64 bits, so 0xFFFFF000 plus 0x2000 gives 0x100001000 instead of wrapping.
    const uint64_t end = (address + size + kAlign - 1) / kAlign * kAlign;
    next = std::max(next, end);
  }
  m_nextFreeAddress = next;
}

void CUserDataDlg::CheckUserDataAddress(int32_t row, const std::string& text) {
  if (text.empty()) {
    NextFreeUserDataAddress();
    // A next free address past the 32-bit address space cannot be given.
    if (m_nextFreeAddress > UINT32_MAX)
      SetCell(row, kColumnAddress, Hex("0x%llX", m_nextFreeAddress), true,
              "it has no address, and the next free one, " + Hex("0x%llX", m_nextFreeAddress) +
                  ", lies past 0xFFFFFFFF");
    else
      SetCell(row, kColumnAddress, Hex("0x%08llX", m_nextFreeAddress), false);
    return;
  }
  HexAddressText split = SplitHexAddressText(text);
  // A reference: the rewrite to an absolute address and the zero padding below both change
  // split.digits before it is written back.
  std::string& digits = split.digits;
  // The value as it was given, for the cause of a refusal.
  const std::string given = "its address \"" + ShownName(text) + "\"";
  // Text that is not hex, or has more than 8 digits, is refused; the cell shows "0x" before
  // whatever digits the split kept.
  if (split.form != HexAddressForm::Digits) {
    SetCell(row, kColumnAddress, "0x" + digits, true,
            given + (split.form == HexAddressForm::TooLong ? " has more than 8 hexadecimal digits"
                                                            : " is not a hexadecimal number"));
    return;
  }
  // Read as a signed 32-bit number: anything from 0x80000000 saturates to
  // 0x7FFFFFFF, which is not aligned and so refused.
  const uint32_t value = std::min<uint32_t>(ParseHexU32(digits), INT32_MAX);
  if (value % kAlign != 0) {
    SetCell(row, kColumnAddress, "0x" + digits, true,
            given + (ParseHexU32(digits) > INT32_MAX ? " is above 0x7FFFFFFF" : " is not on a 4 KiB boundary"));
    return;
  }
  // A value below the flash base is read as an offset: with base 0x08000000, "10000" becomes
  // 0x08010000 and the cell shows "0x08010000".
  if (value < m_flashBase) {
    // An offset from the flash base.
    const uint64_t absolute = uint64_t{value} + m_flashBase;
    if (absolute > UINT32_MAX) {
      SetCell(row, kColumnAddress, "0x" + digits, true,
              given + ", an offset from the flash base " + Hex("0x%08llX", m_flashBase) + ", lies past 0xFFFFFFFF");
      return;
    }
    digits = Hex("%08llX", absolute);
  }
  if (digits.size() < 8) digits.insert(0, 8 - digits.size(), '0');
  SetCell(row, kColumnAddress, "0x" + digits, false);
}

InputLimit CUserDataDlg::FileSizeLimit() const {
  if (m_sizeLimit.bytes <= UINT32_MAX) return m_sizeLimit;
  return InputLimit{.bytes = UINT32_MAX, .what = "what a user-data row can hold"};
}

void CUserDataDlg::UpdateUserDataSize(int32_t row, const std::string& path) {
  int error = 0;
  std::string why;
  const std::optional<uint32_t> length = UserDataFileLength(path, FileSizeLimit(), error, why);
  // A file that cannot be used only turns the path red with a trace; the size cell keeps its old
  // text and no cause is stored, so GetUserDataList asks the file again for a reason.
  if (!length) {
    char line[64];
    std::snprintf(line, sizeof line, "File could not be opened %d\n", error);
    TESSALY_TRACE(line);
    m_listCtrl.SetCellColor(row, kColumnPath, kRed, 1);
    return;
  }
  m_listCtrl.SetItemText(row, kColumnSize, Hex("0x%llX", *length));
  // A row without an address gets the next free one; a typed address is left as it is.
  if (m_listCtrl.GetItemText(row, kColumnAddress).empty()) CheckUserDataAddress(row, "");
  m_listCtrl.SetCellColor(row, kColumnPath, kBlack, 1);
}

std::vector<UserDataItem> CUserDataDlg::GetUserDataList() {
  std::vector<UserDataItem> items;
  // 1 means a red cell, 2 an address without a file, and 3 a file that cannot be used now; only
  // the first failing row is reported.
  int32_t error = 0;
  std::string why;  // the file refused and the reason, when a file was refused
  const auto noFile = [this](int32_t row) {
    return "user-data entry " + std::to_string(row + 1) + " has the address " +
           ShownName(m_listCtrl.GetItemText(row, kColumnAddress)) + " but no file";
  };
  for (int32_t row = 0; row + 1 < m_listCtrl.GetItemCount() && error == 0; ++row) {
    if (m_listCtrl.GetCellColor(row, kColumnPath, 1) == kRed ||
        m_listCtrl.GetCellColor(row, kColumnAddress, 1) == kRed) {
      error = 1;
      // The file is looked at again to say why it was refused (a FIFO, a
      // folder, unreadable, too large); one that is fine now says nothing.
      if (m_listCtrl.GetCellColor(row, kColumnPath, 1) == kRed) {
        const std::string path = m_listCtrl.GetItemText(row, kColumnPath);
        int openError = 0;
        // An empty red path is worded as an address without a file.
        if (path.empty()) {
          why = noFile(row);
        } else if (UserDataFileLength(path, FileSizeLimit(), openError, why)) {
          why.clear();
        }
      }
      // A refused address: the entry and the value it gave.
      if (why.empty() && m_listCtrl.GetCellColor(row, kColumnAddress, 1) == kRed) {
        if (const std::string cause = m_listCtrl.GetCellCause(row, kColumnAddress); !cause.empty())
          why = "user-data entry " + std::to_string(row + 1) + " (" +
                ShownName(m_listCtrl.GetItemText(row, kColumnPath)) + "): " + cause;
      }
      break;
    }
    const uint32_t address = ParseHexU32(m_listCtrl.GetItemText(row, kColumnAddress));
    const std::string path = m_listCtrl.GetItemText(row, kColumnPath);
    if (path.empty()) {
      error = 2;
      why = noFile(row);
      break;
    }
    // Read-only: a write-protected file is as good an input as any.
    int openError = 0;
    if (!UserDataFileLength(path, FileSizeLimit(), openError, why)) {
      TESSALY_TRACE(std::string("GetUserDataList: ") + std::strerror(openError) + "\n");
      error = 3;
      break;
    }
    // The address text is lower-case hex without padding: 0x08010000 is passed as "0x8010000".
    items.push_back(
        UserDataItem{path, Hex("0x%llx", address), address, ParseHexU32(m_listCtrl.GetItemText(row, kColumnSize))});
  }
  // Any error drops the rows already collected, so the caller gets all rows or none; the job line
  // carries the error number, e.g. "Load User Data File Error3!".
  if (error != 0) {
    items.clear();
    const std::string cause = why.empty() ? "" : why + "\r\n";
    Report("Load User Data File Error" + std::to_string(error) + "!\r\n" + cause,
           why.empty() ? "Load File Error" : "Load File Error\r\n" + why);
  }
  return items;
}

std::vector<std::pair<uint64_t, uint64_t>> CUserDataDlg::GetSortedUserDataRanges() const {
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  for (int32_t row = 0; row + 1 < m_listCtrl.GetItemCount(); ++row) {
    const uint64_t start = ParseHexU32(m_listCtrl.GetItemText(row, kColumnAddress));
    const uint64_t size = ParseHexU32(m_listCtrl.GetItemText(row, kColumnSize));
    // Half-open ranges in 64 bits, so start plus size never wraps; pairs sort by start, then by
    // end.
    ranges.emplace_back(start, start + size);
  }
  std::sort(ranges.begin(), ranges.end());
  return ranges;
}

void CUserDataDlg::OnConfirm() {
  // A refused row has been reported already; an empty list keeps the dialog open.
  if (GetUserDataList().empty()) return;
  // Starting at the flash base also counts a range below the base as an overlap; ranges that only
  // touch, with one end equal to the next start, pass.
  uint64_t previousEnd = m_flashBase;
  for (const auto& [start, end] : GetSortedUserDataRanges()) {
    if (start < previousEnd) {
      Report("Overlapping Exists!\r\n", "Overlapping Exists!");
      return;
    }
    previousEnd = end;
  }
  SaveUserDataSettings(m_strSettingPath);
  EndDialog(IDOK);
}

void CUserDataDlg::OnCellChanged(const EditListNotify& note) {
  const std::string text = m_listCtrl.GetItemText(note.row, note.column);
  // Only path and address edits are checked; a size cell is taken as it is.
  if (note.column == kColumnPath)
    UpdateUserDataSize(note.row, text);
  else if (note.column == kColumnAddress)
    CheckUserDataAddress(note.row, text);
}

void CUserDataDlg::OnBrowse() {
  FileChooser chooser;
  chooser.multiSelect = true;
  chooser.filter = CMyEditBrowseCtrl::kFilter;
  for (const std::string& path : host_.ui.ChooseFiles(chooser)) {
    if (path.empty() || !AcceptPath(path)) continue;
    const int32_t count = m_listCtrl.GetItemCount();
    // Inserted before the empty last row, or at 0 into an empty list, so the empty row stays last.
    const int32_t row = m_listCtrl.InsertItem(count == 0 ? 0 : count - 1, "");
    m_listCtrl.SetItemText(row, kColumnPath, path);
    UpdateUserDataSize(row, path);
    m_listCtrl.EnsureEmptyLastRow();
  }
}

void CUserDataDlg::OnRemove() {
  const int32_t row = m_listCtrl.GetNextSelectedItem();
  if (row < 0) return;
  m_listCtrl.DeleteItem(row);
  const int32_t last = m_listCtrl.GetItemCount() - 1;
  // The selection stays at the deleted row's place, or moves up when that place is now the empty
  // last row: with rows 0..2 and the empty row 3, deleting row 2 selects row 1.
  const int32_t select = row == last ? row - 1 : row;
  if (select >= 0 && select <= last) m_listCtrl.SetItemState(select, LVIS_SELECTED, LVIS_SELECTED);
  m_listCtrl.TakeFocus();
}

void CUserDataDlg::OnRemoveAll() {
  while (m_listCtrl.GetItemCount() > 1) {
    m_listCtrl.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    OnRemove();
  }
}

void CUserDataDlg::SetUserDataFromJob(const PackConfig& job) {
  // The job's files replace whatever rows an earlier run left, so stale rows
  // never reach a pack or an unpack.
  m_listCtrl.SetAutoAppendRow(0);
  m_listCtrl.DeleteAllItems();
  for (const UserDataInfo& info : job.userData) {
    const int32_t row = m_listCtrl.InsertItem(m_listCtrl.GetItemCount(), "");
    m_listCtrl.SetItemText(row, kColumnPath, info.path);
    // Each cell goes through OnCellChanged as if typed; the path goes first, so its size is in
    // place when the address is checked or filled.
    OnCellChanged(EditListNotify{IDC_LIST_USERDATA, kEditListCellChanged, row, kColumnPath});
    m_listCtrl.SetItemText(row, kColumnAddress, info.address);
    OnCellChanged(EditListNotify{IDC_LIST_USERDATA, kEditListCellChanged, row, kColumnAddress});
  }
  m_listCtrl.InsertItem(m_listCtrl.GetItemCount(), "");
  // Stored at once, so the next opening, which reloads from the settings, sees the job's rows.
  SaveUserDataSettings(m_strSettingPath);
}

void CUserDataDlg::LoadUserDataSettings(const std::filesystem::path& settingsPath) {
  const std::string countText = store_.Read(settingsPath, kSection, "UIS_EXTFLASH_FILE_NUM", "");
  if (countText.empty()) return;
  const int32_t count = ParseDecimalI32(countText);
  if (count < 0 || count > kMaxStoredRows) {
    TESSALY_TRACE("LoadUserDataSettings: Setting file error\n");
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    const int32_t row = m_listCtrl.InsertItem(i, "");
    // The address is set before the path, so UpdateUserDataSize sees it and keeps it; stored
    // addresses are not passed through CheckUserDataAddress.
    m_listCtrl.SetItemText(row, kColumnAddress, store_.Read(settingsPath, kSection, "UIS_EXTFLASH_ADDR" + n, ""));
    const std::string path = store_.Read(settingsPath, kSection, "UIS_EXTFLASH_PATH" + n, "");
    m_listCtrl.SetItemText(row, kColumnPath, path);
    UpdateUserDataSize(row, path);
  }
}

void CUserDataDlg::SaveUserDataSettings(const std::filesystem::path& settingsPath) {
  const int32_t count = m_listCtrl.GetItemCount();
  bool kept = true;
  // Every row but the last is keyed by its index; the count saved is the row count less the empty
  // row.
  for (int32_t i = 0; i + 1 < count; ++i) {
    const std::string n = std::to_string(i);
    kept &= store_.Write(settingsPath, kSection, "UIS_EXTFLASH_ADDR" + n, m_listCtrl.GetItemText(i, kColumnAddress));
    kept &= store_.Write(settingsPath, kSection, "UIS_EXTFLASH_PATH" + n, m_listCtrl.GetItemText(i, kColumnPath));
  }
  kept &= store_.Write(settingsPath, kSection, "UIS_EXTFLASH_FILE_NUM", std::to_string(count - 1));
  if (!kept) TESSALY_TRACE("SaveUserDataSettings: Write setting file failed\n");
}

}  // namespace tessaly
