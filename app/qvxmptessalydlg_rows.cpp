// The image rows: Browse, Add, Remove, Remove All and edited cells, and the
// checks every row goes through (file, address, size, version dependencies).
#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

#include "app/hexaddresstext.h"
#include "app/qvxmptessalydlg.h"
#include "app/stringtable.h"
#include "core/headertlv.h"
#include "core/md5check.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/inputfile.h"
#include "platform/numparse.h"
#include "platform/showntext.h"

namespace tessaly {
namespace {

std::string AsciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Why a row refused a file (a CheckImageFile result) when the check noted
// no cause of its own. Bin ID and image type mismatches have none here: the
// check notes the Bin IDs it compared, and a name outside the layout says
// nothing about the file.
std::string RefusalReason(int result) {
  switch (result) {
    case 103: return "it is an image of another chip";
    case 200: return "the MD5 in its name does not match its contents";
    case 201: return "its name carries no MD5 (name-<md5>.bin)";
    case 202: return "its header has no file size";
    case 203: return "its header has no Bin ID";
    case 205: return "its header has no version";
    case 206: return "it cannot be opened";
    case 207: return "its size does not match the size its header gives";
    default: return "";
  }
}

// Why a check refused a file: the cause it gave, else one a lower layer
// noted (taken), else the result's own reason. A file tried on row after
// row gets none for a refusal that only means "another kind" (`ofItsRow`
// false): the next row may be of its kind. A row's own file is told why it
// is not of the row's.
std::string RefusalCause(int result, std::string given, bool ofItsRow = false) {
  std::string noted = TakeFailure();
  if (!ofItsRow && (result == 204 || result == 210)) return "";
  if (!given.empty()) return given;
  return noted.empty() ? RefusalReason(result) : noted;
}

// A cause as a line of its own, which names the file: a cause that starts
// with the file's path already does ("<path> is a FIFO"), one about "it"
// gets the path in front ("<path>: the MD5 in its name ...").
std::string FileCauseLine(const std::string& path, const std::string& cause) {
  const std::string shown = ShownName(path);
  if (cause.empty() || cause.compare(0, shown.size(), shown) == 0) return cause;
  return shown + ": " + cause;
}

std::string WithCause(const std::string& reason, const std::string& cause) {
  if (cause.empty()) return reason;
  return reason.empty() ? cause : reason + ": " + cause;
}

// A cause for a line that names the file already: one that starts with
// the file's path says "it" instead ("<path> is a FIFO": "it is a FIFO").
std::string CauseAboutIt(const std::string& path, const std::string& cause) {
  const std::string shown = ShownName(path);
  if (path.empty() || cause.compare(0, shown.size(), shown) != 0) return cause;
  const std::string_view rest = std::string_view(cause).substr(shown.size());
  if (rest.starts_with(": ")) return std::string(rest.substr(2));
  if (rest.starts_with(" ")) return "it" + std::string(rest);
  return cause;
}

// A message of the string table as a cause of its own: without the ':'
// that joins it to a row's name and without its line end.
std::string MessageText(int id) {
  const std::string text = StringTableText(id);
  const size_t first = text.find_first_not_of(": ");
  const size_t last = text.find_last_not_of(" \r\n");
  return first == std::string::npos || last < first ? std::string() : text.substr(first, last - first + 1);
}

// Why no row took a file that each row it was tried on refused as of
// another kind: the Bin ID its header gives, which none of those rows (the
// rows of the bank its name names, when it names one) has.
std::string NoRowOfItsKind(const CBasePackOper& oper, const std::string& path, int32_t bank) {
  const std::optional<std::vector<uint8_t>> head = oper.ReadImageHead(path, kImageHeaderSize);
  const std::optional<uint16_t> binId =
      head ? ReadHeaderTlv16(TLV_BIN_ID, HeaderView(head->data(), kImageHeaderSize)) : std::nullopt;
  if (!binId) return "no row of that kind";
  char text[96];
  std::snprintf(text, sizeof text, "no %srow takes its Bin ID 0x%04X",
                bank >= 0 ? (bank == 0 ? "bank0 " : "bank1 ") : "", static_cast<unsigned>(*binId));
  return text;
}

}  // namespace

uint32_t CQVXMPTessalyDlg::TypeRowCount() const {
  return std::min(m_nTypeCount, static_cast<uint32_t>(m_listCtrl.GetItemCount()));
}

void CQVXMPTessalyDlg::SetCellText(int32_t row, int32_t column, std::string text, uint32_t color) {
  m_listCtrl.SetItemText(row, column, std::move(text));
  m_listCtrl.SetCellColor(row, column, color, kCellText);
}

void CQVXMPTessalyDlg::MarkCellError(int32_t row, int32_t column, int32_t which, std::string cause) {
  m_listCtrl.SetCellColor(row, column, kCellRed, which);
  m_listCtrl.SetCellCause(row, column, std::move(cause));
}

std::string CQVXMPTessalyDlg::RowErrorCause(int32_t row) const {
  for (int32_t column = 0; column < m_listCtrl.GetColumnCount(); ++column) {
    // A job's output has the file check's cause already, on the line under
    // the check's own message: the stop names the row and no more.
    if (m_bCmdJob && column == 1 && m_listCtrl.GetCellColor(row, column, kCellText) == kCellRed) return "";
    if (m_listCtrl.GetCellColor(row, column, kCellText) != kCellRed &&
        m_listCtrl.GetCellColor(row, column, kCellBackground) != kCellRed)
      continue;
    if (std::string cause = m_listCtrl.GetCellCause(row, column); !cause.empty()) return cause;
  }
  return "";
}

// --- handlers --------------------------------------------------------------

void CQVXMPTessalyDlg::OnBrowseFiles() {
  FileChooser chooser;
  chooser.multiSelect = true;
  chooser.filter = "Bin Files (*.bin)|*.bin|All Files (*.*)|*.*||";
  const std::vector<std::string> paths = host().ui.ChooseFiles(chooser);
  if (!paths.empty()) {
    PlaceChosenFiles(paths);
    return;
  }
  // Cancelled: no row changes, the checks run all the same.
  CheckRowDependencies();
  CheckAllFiles();
}

void CQVXMPTessalyDlg::ReadAheadWhatRowsMayTake(LoadedInputs& inputs, const std::vector<std::string>& paths) {
  // A row that checks the MD5 in a file's name refuses a name without one
  // before it reads a byte; only a row that does not check (or one of a type
  // the chip does not know) may take such a file.
  bool anyName = false;
  for (uint32_t row = 0; row < TypeRowCount(); ++row) {
    const FileTypeInfo* info = m_pPackOper->FindFileType(RowType(static_cast<int32_t>(row)));
    anyName = anyName || info == nullptr || !info->checkMd5;
  }
  std::vector<std::string> mayTake;
  for (const std::string& path : paths) {
    if (!path.empty() && (anyName || Md5OfFileName(path))) mayTake.push_back(path);
  }
  // The payloads of one job fit the chip's flash together: reading more than
  // its largest flash holds buys nothing.
  const uint64_t budget = m_pPackOper->chipFlash != 0 ? m_pPackOper->chipFlash : m_pPackOper->imageSizeLimit().bytes;
  inputs.ReadAhead(mayTake, m_pPackOper->imageSizeLimit(), budget);
}

void CQVXMPTessalyDlg::LetGoUnlessARowHolds(const std::string& path) {
  LoadedInputs* inputs = m_pPackOper->runInputs();
  if (!inputs || path.empty()) return;
  for (int32_t row = 0; row < m_listCtrl.GetItemCount(); ++row)
    if (m_listCtrl.GetItemText(row, 1) == path) return;
  inputs->Forget(path);
}

void CQVXMPTessalyDlg::LogSkippedFiles(const std::vector<SkippedFile>& skipped) {
  for (const SkippedFile& file : skipped)
    AppendLog("\"" + ShownName(file.path) + "\": placed in no row: " + file.reason + "\r\n");
}

void CQVXMPTessalyDlg::PlaceChosenFiles(const std::vector<std::string>& paths, std::vector<SkippedFile>* skipped) {
  // A file left out says why, with the values its check compared: a file
  // the user chose that lands in no row would otherwise vanish unexplained.
  std::vector<SkippedFile> own;
  std::vector<SkippedFile>& left = skipped ? *skipped : own;
  // The files are read and hashed side by side before they are tried one
  // by one: what each row's check finds is the same, only sooner.
  if (LoadedInputs* inputs = m_pPackOper->runInputs()) ReadAheadWhatRowsMayTake(*inputs, paths);
  // Rows marked red start empty, and added rows go.
  for (uint32_t row = 0; row < TypeRowCount(); ++row) {
    for (int32_t column = 0; column < m_listCtrl.GetColumnCount(); ++column) {
      const int32_t r = static_cast<int32_t>(row);
      if (m_listCtrl.GetCellColor(r, column, kCellText) == kCellRed ||
          m_listCtrl.GetCellColor(r, column, kCellBackground) == kCellRed)
        RemoveRow(r);
    }
  }
  while (static_cast<uint32_t>(m_listCtrl.GetItemCount()) > m_nTypeCount)
    RemoveRow(static_cast<int32_t>(m_nTypeCount));

  const int32_t half = m_pPackOper->GetMaxImageCount() / 2;
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    // The dialog keeps its rows' files in its settings: a file whose path
    // they cannot keep is refused now, not lost when they are saved. A job
    // keeps no settings.
    if (std::string unkept = m_bCmdJob ? std::string() : UnkeptPathCause(path); !unkept.empty()) {
      left.push_back({path, std::move(unkept)});
      continue;
    }
    // What no row can take is refused from what the file is and its size,
    // before a byte of it is read.
    std::string refused;
    const std::optional<uint64_t> size = InputFileSize(path, refused, m_pPackOper->imageSizeLimit());
    if (!size || *size == 0) {
      // A file whose read fails says so, not that it is empty.
      const std::optional<std::string> unread =
          size ? WhyEmptyFileCannotBeRead(path, m_pPackOper->imageSizeLimit()) : refused;
      left.push_back({path, CauseAboutIt(path, unread.value_or("it is empty"))});
      continue;
    }
    uint32_t headerAddress = kUnsetAddress;
    ClearFailure();
    if (m_pPackOper->GetImageFlashAddress(path, headerAddress) != 0) {
      left.push_back({path, WithCause("it is not an image file this chip can read", CauseAboutIt(path, TakeFailure()))});
      continue;
    }
    bool placed = false;
    std::string reason;  // the first reason a row refused the file for

    std::string fileName = GetFileNameOfPath(path);
    if (fileName.empty()) fileName = path;
    fileName = AsciiLower(fileName);
    const int32_t bank = fileName.find("bank0") != std::string::npos   ? 0
                         : fileName.find("bank1") != std::string::npos ? 1
                                                                      : -1;

    for (uint32_t i = 0; i < TypeRowCount(); ++i) {
      const int32_t row = static_cast<int32_t>(i);
      const std::string name = RowType(row);
      const FileTypeInfo* info = m_pPackOper->FindFileType(name);
      if (bank >= 0) {
        if (!info) continue;
        if (bank == 0 ? info->slot >= half : info->slot < half) continue;
      }
      ClearFailure();
      // A file that cannot be read for want of memory is refused by no row:
      // the check throws, and the run fails with the cause.
      std::string given;
      const int r = m_pPackOper->CheckImageFile(name, path, given);
      if (r != 0) {
        std::string cause = RefusalCause(r, std::move(given));
        if (reason.empty()) reason = CauseAboutIt(path, cause);
        // The operator's cached state belongs to the row's own file again.
        m_pPackOper->CheckImageFile(name, m_listCtrl.GetItemText(row, 1));
        if (r == 206 || r == 200 || r == 201) {
          AppendLog("\"" + ShownName(path) + "\":" + StringTableText(r));
          break;
        }
        continue;
      }
      if (headerAddress != kUnsetAddress && headerAddress != ParseHexU32(m_listCtrl.GetItemText(row, 2))) {
        AppendLog("\"" + ShownName(path) + "\":\r\n");
        AppendLog((bank >= 0 ? "bank" + std::to_string(bank) + " " : std::string()) + name +
                  " address is not match\r\n");
        if (reason.empty()) {
          char text[96];
          std::snprintf(text, sizeof text, "its header's flash address 0x%08X is not the ", headerAddress);
          reason = text + name + " row's address " + ShownName(m_listCtrl.GetItemText(row, 2));
        }
        continue;
      }
      const std::string present = m_listCtrl.GetItemText(row, 1);
      if (present.empty()) {
        m_listCtrl.SetItemText(row, 1, path);
        CheckRowFile(row, path);
      } else if (!info || info->hidden != HiddenFlag::kOptional) {
        m_listCtrl.SetItemText(row, 1, path);
        CheckRowFile(row, path);
        AppendLog("\"" + ShownName(path) + "\":" + name + "is already been added,will replace old one\r\n");
        LetGoUnlessARowHolds(present);
      } else {
        const int32_t added = m_listCtrl.InsertItem(m_listCtrl.GetItemCount(), name);
        PrepareRowCells(added);
        m_listCtrl.SetItemText(added, 0, name);
        m_listCtrl.SetItemText(added, 1, path);
        m_listCtrl.SetItemText(added, 2, info->defaultAddress);
        CheckRowFile(added, path);
      }
      placed = true;
      break;
    }
    if (!placed) {
      left.push_back({path, reason.empty() ? NoRowOfItsKind(*m_pPackOper, path, bank) : reason});
      // No row holds it: its bytes are not kept past its check.
      if (LoadedInputs* inputs = m_pPackOper->runInputs()) inputs->Forget(path);
    }
  }
  CheckRowDependencies();
  CheckAllFiles();
  if (!skipped) LogSkippedFiles(own);
}

void CQVXMPTessalyDlg::OnAddRow() {
  if (!m_bOptionalTypes) {
    AppendLog("No more file type to add.\r\n");
    return;
  }
  const int32_t row = m_listCtrl.InsertItem(m_listCtrl.GetItemCount(), "");
  const std::string name = PrepareRowCells(row);
  m_listCtrl.SetItemText(row, 0, name);
  if (const FileTypeInfo* info = m_pPackOper->FindFileType(name))
    m_listCtrl.SetItemText(row, 2, info->defaultAddress);
}

void CQVXMPTessalyDlg::OnRemoveRow() {
  RemoveRow(-1);
  CheckRowDependencies();
  CheckAllFiles();
}

void CQVXMPTessalyDlg::OnRemoveAllRows() {
  for (uint32_t row = 0; row < TypeRowCount(); ++row) RemoveRow(static_cast<int32_t>(row));
  while (static_cast<uint32_t>(m_listCtrl.GetItemCount()) > m_nTypeCount)
    DeleteAddedRow(m_listCtrl.GetItemCount() - 1);
  CheckRowDependencies();
  CheckAllFiles();
}

void CQVXMPTessalyDlg::OnCellChanged(int32_t row, int32_t column) {
  const std::string name = RowType(row);
  const FileTypeInfo* info = m_pPackOper->FindFileType(name);
  if (!info) return;
  const std::string text = m_listCtrl.GetItemText(row, column);
  if (column == 0) {
    m_listCtrl.SetItemText(row, 1, "");
    m_listCtrl.SetItemText(row, 2, info->defaultAddress);
    m_listCtrl.SetItemText(row, 3, "");
    m_listCtrl.SetItemText(row, 4, "");
  } else if (column == 1) {
    m_listCtrl.SetItemText(row, 3, "");
    m_listCtrl.SetItemText(row, 4, "");
    CheckRowFile(row, text);
    CheckRowDependencies();
  } else if (column == 2) {
    CheckRowAddress(row, text);
  }
  CheckAllFiles();
}

// --- row operations ----------------------------------------------------------

void CQVXMPTessalyDlg::DeleteAddedRow(int32_t row) {
  if (!m_listCtrl.DeleteItem(row)) return;
  // The fixed facts follow their rows: the deleted row's go, those below move up.
  std::map<int32_t, FileAddrFixInfo> moved;
  for (auto& [index, fix] : m_rowFixInfo) {
    if (index < row) moved.emplace(index, fix);
    else if (index > row) moved.emplace(index - 1, fix);
  }
  m_rowFixInfo = std::move(moved);
}

void CQVXMPTessalyDlg::RemoveRow(int32_t row) {
  if (row == -1) row = m_listCtrl.GetNextSelectedItem(-1);
  if (row < 0 || row >= m_listCtrl.GetItemCount()) return;
  if (static_cast<uint32_t>(row) < m_nTypeCount) {
    if (!m_pPackOper->FindFileType(RowType(row)) || m_listCtrl.GetItemText(row, 1).empty()) return;
    const std::string path = m_listCtrl.GetItemText(row, 1);
    SetCellText(row, 1, "", kCellBlack);
    if (m_listCtrl.GetCellColor(row, 2, kCellText) != kCellGrey) m_listCtrl.SetCellColor(row, 2, kCellBlack, kCellText);
    SetCellText(row, 3, "", kCellBlack);
    SetCellText(row, 4, "", kCellBlack);
    CheckRowFile(row, "");
    LetGoUnlessARowHolds(path);
    return;
  }
  const std::string path = m_listCtrl.GetItemText(row, 1);
  DeleteAddedRow(row);
  LetGoUnlessARowHolds(path);
  const int32_t count = m_listCtrl.GetItemCount();
  if (count > 0) {
    const int32_t select = std::min(row, count - 1);
    m_listCtrl.SetItemState(select, LVIS_SELECTED, LVIS_SELECTED);
  }
  m_listCtrl.TakeFocus();
}

std::string CQVXMPTessalyDlg::PrepareRowCells(int32_t row) {
  m_listCtrl.SetCellKind(row, 1, kCellPath);
  m_listCtrl.SetCellKind(row, 2, kCellEdit);
  m_listCtrl.SetCellInputFilter(row, 2, kFilterHex);
  m_listCtrl.SetCellKind(row, 0, kCellDropDown);
  std::string first;
  for (const auto& [name, info] : m_pPackOper->fileTypeMap) {
    if (info.hidden != HiddenFlag::kOptional) continue;
    m_listCtrl.AddCellOption(row, 0, name, 0);
    if (first.empty()) first = name;
  }
  EnsureRowFixInfo(row);
  return first;
}

void CQVXMPTessalyDlg::CheckRowAddress(int32_t row, const std::string& text) {
  const std::string name = RowType(row);
  const FileTypeInfo* info = m_pPackOper->FindFileType(name);
  if (!info) return;
  if (text.empty()) {
    SetCellText(row, 2, info->defaultAddress, kCellBlack);
    return;
  }
  // The same reading as the user-data addresses: either prefix, at most 8
  // characters, then only hex digits; "hello" or " 0x1000" would otherwise
  // read as address 0.
  const HexAddressText split = SplitHexAddressText(text);
  const std::string& digits = split.digits;
  if (split.form == HexAddressForm::TooLong) {
    LogRowCheck(name + ": Address too long\r\n");
    m_listCtrl.SetItemText(row, 2, "0x" + digits);
    MarkCellError(row, 2, kCellText, "Address too long: " + ShownName(text));
    return;
  }
  if (split.form == HexAddressForm::NotHex) {
    LogRowCheck(name + ": Address format error\r\n");
    m_listCtrl.SetItemText(row, 2, text);
    MarkCellError(row, 2, kCellText, "Address format error: " + ShownName(text));
    return;
  }
  if ((ParseHexU32(digits) & 3u) != 0) {
    LogRowCheck(name + ": Address must be four bytes alignment\r\n");
    m_listCtrl.SetItemText(row, 2, "0x" + digits);
    MarkCellError(row, 2, kCellText, "Address must be four bytes alignment: 0x" + digits);
    return;
  }
  SetCellText(row, 2, "0x" + std::string(8 - digits.size(), '0') + digits, kCellBlack);
}

bool CQVXMPTessalyDlg::AcceptRowPath(int32_t row, int32_t column, const std::string& path) {
  if (column != 1) return true;
  const std::string unkept = UnkeptPathCause(path);
  if (unkept.empty()) return true;
  AppendLog(RowType(row) + ": \"" + ShownName(path) + "\" is not taken: " + unkept + "\r\n");
  return false;
}

void CQVXMPTessalyDlg::CheckRowFile(int32_t row, const std::string& path) {
  const int r = CheckRowImage(row, path);
  if (r == 0 && !path.empty()) AppendLog(RowType(row) + ": File Check OK \r\n");
  ReadBackRowAddresses(row);
}

int CQVXMPTessalyDlg::CheckRowImage(int32_t row, const std::string& path) {
  const std::string name = RowType(row);
  ClearFailure();
  std::string given;
  const int r = m_pPackOper->CheckImageFile(name, path, given);
  if (r < 0) {
    AppendLog("FileType error!\r\n");
    MarkCellError(row, 1, kCellText, "FileType error!");
    return r;
  }
  if (r > 0) {
    // The file and why, with what the check compared (the MD5 its name
    // gives and the one it has, the chip it is for, its sizes), or why it
    // could not be read (a FIFO, a folder, too large).
    const std::string cause = FileCauseLine(path, RefusalCause(r, std::move(given), true));
    AppendLog(name + StringTableText(r) + (cause.empty() ? "" : cause + "\r\n"));
    MarkCellError(row, 1, kCellText, MessageText(r) + (cause.empty() ? "" : "\r\n" + cause));
    return r;
  }
  m_listCtrl.SetCellColor(row, 1, kCellBlack, kCellText);
  if (!path.empty()) return CheckRowSize(row);
  if (m_listCtrl.GetCellColor(row, 2, kCellText) != kCellGrey) m_listCtrl.SetCellColor(row, 2, kCellBlack, kCellText);
  SetCellText(row, 3, "", kCellBlack);
  return 0;
}

int CQVXMPTessalyDlg::CheckRowSize(int32_t row) {
  const std::string path = m_listCtrl.GetItemText(row, 1);
  const FileTypeInfo* info = m_pPackOper->FindFileType(RowType(row));
  if (path.empty() || !info) return 0;
  const int32_t size = m_pPackOper->GetImagePayloadSize(path);
  if (size > 0) m_listCtrl.SetItemText(row, 3, std::to_string(size));
  if (info->checkVersion) {
    const std::string version = m_pPackOper->GetImageVersionString(path);
    if (!version.empty()) m_listCtrl.SetItemText(row, 4, version);
  }
  return 0;
}

void CQVXMPTessalyDlg::CheckRowDependencies() {
  const int32_t rows = m_listCtrl.GetItemCount();
  for (int32_t row = 0; row < rows; ++row) m_listCtrl.SetCellColor(row, 4, kSystemWindowColor, kCellBackground);
  for (int32_t row = 0; row < rows; ++row) {
    const std::string name = RowType(row);
    ImageBitmap unmet;
    const int r = m_pPackOper->CheckImageDependencies(name, unmet);
    if (r <= 0) continue;
    // One line: the image, the images it waits for, the reason.
    AppendLog(name + ": ");
    std::string others;
    for (const auto& [other, info] : m_pPackOper->fileTypeMap) {
      if (!unmet.Test(info.slot)) continue;
      AppendLog(other + " ", false);
      others += (others.empty() ? "" : ", ") + other;
      for (int32_t k = 0; k < rows; ++k)
        if (RowType(k) == other) MarkCellError(k, 4, kCellBackground, name + " depends on it: " + MessageText(r));
    }
    MarkCellError(row, 4, kCellBackground,
                  others.empty() ? MessageText(r) : "it depends on " + others + ": " + MessageText(r));
    AppendLog(StringTableText(r), false);
  }
}

void CQVXMPTessalyDlg::AddUnpackedFileRow(const std::string& name, const std::string& path,
                                          const std::string& address) {
  if (name.empty() || path.empty() || address.empty()) return;
  const FileTypeInfo* info = m_pPackOper->FindFileType(name);
  if (!info) return;
  if (std::string unkept = m_bCmdJob ? std::string() : UnkeptPathCause(path); !unkept.empty()) {
    LogSkippedFiles({{path, std::move(unkept)}});
    return;
  }
  for (uint32_t i = 0; i < TypeRowCount(); ++i) {
    const int32_t row = static_cast<int32_t>(i);
    if (RowType(row) != name) continue;
    if (m_listCtrl.GetItemText(row, 1).empty()) {
      m_listCtrl.SetItemText(row, 1, path);
      m_listCtrl.SetItemText(row, 2, address);
      CheckRowFile(row, path);
    } else if (info->hidden == HiddenFlag::kOptional) {
      const int32_t added = m_listCtrl.InsertItem(m_listCtrl.GetItemCount(), name);
      PrepareRowCells(added);
      m_listCtrl.SetItemText(added, 0, name);
      m_listCtrl.SetItemText(added, 1, path);
      m_listCtrl.SetItemText(added, 2, address);
      CheckRowFile(added, path);
    } else {
      AppendLog(ShownName(path) + ": " + name + " is already added.\r\n");
    }
    return;
  }
}

bool CQVXMPTessalyDlg::IsRowUsable(int32_t row) const {
  for (int32_t column = 0; column < m_listCtrl.GetColumnCount(); ++column) {
    if (m_listCtrl.GetCellColor(row, column, kCellText) == kCellRed ||
        m_listCtrl.GetCellColor(row, column, kCellBackground) == kCellRed)
      return false;
  }
  return !m_listCtrl.GetItemText(row, 1).empty() && !m_listCtrl.GetItemText(row, 2).empty();
}

int CQVXMPTessalyDlg::CollectImageRanges() {
  m_writeStarts.clear();
  m_writeSizes.clear();
  m_writeNames.clear();
  m_pPackOper->ResetImages();
  for (int32_t row = 0; row < m_listCtrl.GetItemCount(); ++row) {
    if (!IsRowUsable(row)) continue;
    const std::string name = RowType(row);
    m_pPackOper->AddImageSize(name, m_listCtrl.GetItemText(row, 1));
    std::string address = m_listCtrl.GetItemText(row, 2);
    if (address.size() < 2 || address[1] != 'x') address = "0x" + address;
    const FileTypeInfo* info = m_pPackOper->FindFileType(name);
    m_pPackOper->SetSlotAddress(address, info ? info->slot : -1);
  }
  const uint32_t base = m_pPackOper->flashBase;
  std::map<int32_t, std::string> slotNames;
  for (const auto& [name, info] : m_pPackOper->fileTypeMap) slotNames.emplace(info.slot, name);
  for (size_t i = 0; i < m_pPackOper->images.size(); ++i) {
    const ImageSlot& slot = m_pPackOper->images[i];
    if (slot.size == 0) continue;
    m_writeStarts.push_back(slot.address >= base ? slot.address - base : slot.address);
    m_writeSizes.push_back(slot.size - m_pPackOper->headerSize);
    const auto named = slotNames.find(static_cast<int32_t>(i));
    m_writeNames.push_back(named != slotNames.end() ? named->second : "slot " + std::to_string(i));
  }
  m_strFlashSize = GetWindowText(IDC_COMBO_FLASH_SIZE);
  return 0;
}

std::string CQVXMPTessalyDlg::FirstOverlapText() const {
  // In order of their starts, a range that begins before the furthest end
  // so far shares a byte with the range that reaches there.
  std::vector<size_t> order;
  for (size_t i = 0; i < m_writeStarts.size() && i < m_writeSizes.size(); ++i)
    if (m_writeSizes[i] != 0) order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) { return m_writeStarts[a] < m_writeStarts[b]; });
  const uint64_t base = m_pPackOper->flashBase;
  auto range = [&](size_t i) {
    const uint64_t start = base + m_writeStarts[i];
    char text[64];
    std::snprintf(text, sizeof text, " (0x%08llX-0x%08llX)", static_cast<unsigned long long>(start),
                  static_cast<unsigned long long>(start + m_writeSizes[i] - 1));
    return (i < m_writeNames.size() ? m_writeNames[i] : std::string()) + text;
  };
  std::optional<size_t> furthest;
  for (const size_t i : order) {
    const uint64_t end = uint64_t{m_writeStarts[i]} + m_writeSizes[i];
    if (furthest) {
      const uint64_t reach = uint64_t{m_writeStarts[*furthest]} + m_writeSizes[*furthest];
      if (m_writeStarts[i] < reach) return range(*furthest) + " and " + range(i) + " share flash";
      if (end <= reach) continue;
    }
    furthest = i;
  }
  return "";
}

void CQVXMPTessalyDlg::CheckAllFiles() {
  CollectImageRanges();
  UpdateFlashMap();
}

}  // namespace tessaly
