// Addresses and sizes read back into the rows: the flash address in an
// image's own header and, for an OTA header row, the address and size the
// OTA header file lists for each image of its bank. The facts are then
// compared with the layout's and shown in the address and size cells.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "app/qvxmptessalydlg.h"
#include "platform/numparse.h"
#include "platform/trace.h"

namespace tessaly {
namespace {

// A generator lists far fewer images per bank; a bound keeps a faulty one
// from looping for ever.
constexpr int32_t kMaxOtaHeaderEntries = 1024;

// An OTA header file opened for reading single entries. Only regular files
// are opened (never a device or a pipe), and only the 8 bytes an entry
// needs are read, each within the file.
class OtaHeaderFile {
 public:
  explicit OtaHeaderFile(const std::string& path) {
    if (path.empty()) return;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
      TESSALY_TRACE("File could not be opened " + std::to_string(ec ? ec.value() : ENOENT) + "\n");
      return;
    }
    size_ = std::filesystem::file_size(path, ec);
    if (!ec) file_.open(path, std::ios::binary);
    if (ec || !file_) TESSALY_TRACE("File could not be opened " + std::to_string(errno) + "\n");
  }
  bool open() const { return file_.is_open() && static_cast<bool>(file_); }
  // The 32-bit little-endian address and size at `offset`; false when they
  // do not lie wholly inside the file.
  bool ReadEntry(int32_t offset, uint32_t& address, uint32_t& size) {
    if (!open() || offset < 0 || static_cast<uint64_t>(offset) + 8 > size_) return false;
    unsigned char bytes[8];
    file_.seekg(offset);
    if (!file_.read(reinterpret_cast<char*>(bytes), sizeof bytes)) {
      file_.clear();
      return false;
    }
    address = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    size = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | static_cast<uint32_t>(bytes[7]) << 24;
    return true;
  }

 private:
  std::ifstream file_;
  uint64_t size_ = 0;
};

// The addresses of a row's facts that take part in a conflict (those known
// and not 0): "the layout gives 0x0080E000, the image's header 0x00900000".
std::string AddressesText(const FileAddrFixInfo& fix) {
  std::string text;
  const std::pair<int32_t, const char*> facts[] = {
      {fix.otaBankAddress, "the layout"}, {fix.otaHeaderAddress, "the OTA header"}, {fix.imageHeaderAddress, "the image's header"}};
  for (const auto& [address, source] : facts) {
    if (address == -1 || address == 0) continue;
    char value[16];
    std::snprintf(value, sizeof value, "0x%08X", static_cast<uint32_t>(address));
    text += (text.empty() ? std::string(source) + " gives " : ", " + std::string(source) + " ") + value;
  }
  return text;
}

}  // namespace

void CQVXMPTessalyDlg::LogRowCheck(const std::string& line) {
  if (!rowChecksQuiet_) AppendLog(line);
}

void CQVXMPTessalyDlg::ReadBackRowAddresses(int32_t row) {
  const std::string path = m_listCtrl.GetItemText(row, 1);
  FileAddrFixInfo& fix = m_rowFixInfo[row];
  fix.imageHeaderAddress = -1;
  uint32_t address = kUnsetAddress;
  // A file that cannot be read says nothing of its address.
  if (!path.empty() && m_pPackOper->GetImageFlashAddress(path, address) == 0)
    fix.imageHeaderAddress = static_cast<int32_t>(address);
  ReadOTAHeaderEntries(row);
  CheckRowAgainstOTAHeader(row);
}

void CQVXMPTessalyDlg::ReadOTAHeaderEntries(int32_t row) {
  const std::string type = RowType(row);
  int32_t bank = -1;
  if (type == "Bank0 OTA Header File") bank = 0;
  else if (type == "Bank1 OTA Header File") bank = 1;
  else return;

  OtaHeaderFile file(m_listCtrl.GetItemText(row, 1));
  for (int32_t index = 0; index < kMaxOtaHeaderEntries; ++index) {
    std::string name;
    int32_t offset = 0;
    if (m_pOTAHeadrDlg->GetOTAImageNameAndOffset(index, bank, name, offset) != 0) break;
    uint32_t address = 0, size = 0;
    const bool known = file.ReadEntry(offset, address, size);
    for (int32_t k = 0; k < m_listCtrl.GetItemCount(); ++k) {
      if (RowType(k) != name) continue;
      FileAddrFixInfo& fix = m_rowFixInfo[k];
      fix.otaHeaderAddress = known ? static_cast<int32_t>(address) : -1;
      fix.otaHeaderSize = known ? static_cast<int32_t>(size) : -1;
      CheckRowAgainstOTAHeader(k);
    }
  }
}

void CQVXMPTessalyDlg::CheckRowAgainstOTAHeader(int32_t row) {
  const std::string type = RowType(row);
  const FileAddrFixInfo& fix = m_rowFixInfo[row];
  const uint32_t size = static_cast<uint32_t>(ParseDecimalI32(m_listCtrl.GetItemText(row, 3)));
  // A finding is its message, then what it compared, on the line after:
  // in the log and in the cell's cause alike.
  const auto refuse = [&](int32_t column, const std::string& message, const std::string& cause) {
    LogRowCheck(type + ":" + message + "\r\n" + cause + "\r\n");
    MarkCellError(row, column, kCellText, message + "\r\n" + cause);
  };
  switch (fix.CheckFixedSize(size)) {
    case -1:
      // Both sizes are known here; each is the 32-bit number its file
      // states, whatever its top bit.
      refuse(3, "size in setting file conflict with OTA Header!",
             "the layout gives " + std::to_string(static_cast<uint32_t>(fix.otaBankSize)) + " bytes, the OTA header " +
                 std::to_string(static_cast<uint32_t>(fix.otaHeaderSize)));
      break;
    case -2: {
      // Where both are known they are equal, or the case above holds.
      const bool byLayout = fix.otaBankSize != -1;
      const uint32_t limit = static_cast<uint32_t>(byLayout ? fix.otaBankSize : fix.otaHeaderSize);
      refuse(3, "file size is larger than setting!",
             "the image is " + std::to_string(size) + " bytes, more than the " + std::to_string(limit) + " bytes the " +
                 (byLayout ? "layout" : "OTA header") + " gives it");
      break;
    }
    default:
      m_listCtrl.SetCellColor(row, 3, kCellBlack, kCellText);
      break;
  }
  if (fix.HasFixedAddress()) {
    m_listCtrl.SetCellKind(row, 2, kCellNoEditor);
    if (fix.HasAddressConflict()) {
      // The cell shows the row's own address: the layout's, else the OTA
      // header's (a conflict has two addresses, so one of them is set),
      // not whatever text it had before.
      const int32_t own = fix.otaBankAddress != -1 && fix.otaBankAddress != 0 ? fix.otaBankAddress : fix.otaHeaderAddress;
      char text[16];
      std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(own));
      m_listCtrl.SetItemText(row, 2, text);
      refuse(2, "address conflict with OTA Header!", AddressesText(fix));
    } else {
      char text[16];
      std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(fix.GetFixedAddress()));
      SetCellText(row, 2, text, kCellGrey);
    }
    return;
  }
  m_listCtrl.SetCellKind(row, 2, kCellEdit);
  m_listCtrl.SetCellInputFilter(row, 2, kFilterHex);
  m_listCtrl.SetCellColor(row, 2, kCellBlack, kCellText);
  m_listCtrl.SetCellColor(row, 3, kCellBlack, kCellText);
  CheckRowAddress(row, m_listCtrl.GetItemText(row, 2));
}

}  // namespace tessaly
