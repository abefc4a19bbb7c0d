// The flash layout file: flash size, flash base, image-header size and the
// layout's address and size per image row, watched by timer 1 and loaded
// again when the file changes.
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "app/qvxmptessalydlg.h"
#include "platform/ini.h"
#include "platform/inputfile.h"
#include "platform/numparse.h"
#include "platform/showntext.h"

namespace tessaly {
namespace {

constexpr std::string_view kProperty = "Property";
constexpr std::string_view kHighLevel = "HighLevel";
constexpr std::string_view kOtaBank = "OTABank";
constexpr std::string_view kLayoutLoadedCaption = "Load Layout\xE2\x88\x9A ";  // a square-root sign and a space
constexpr std::string_view kLayoutCaption = "Load Layout";
constexpr uint32_t kLayoutLoadedColor = RGB(255, 170, 0);
constexpr std::string_view kLayoutKey = "IDC_MFCBUTTONPACK_LOAD_LAYOUT";

std::optional<LayoutFileStamp> StampOf(const std::string& path) {
  std::error_code ec;
  const auto time = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  LayoutFileStamp stamp{.path = path, .writeTime = time.time_since_epoch().count()};
  const auto size = std::filesystem::file_size(path, ec);
  stamp.size = ec ? 0 : static_cast<uint64_t>(size);
  return stamp;
}

}  // namespace

int32_t CQVXMPTessalyDlg::LoadLayout(const std::string& path, int32_t allowBoxes) {
  auto box = [&](std::string_view text) {
    if (allowBoxes) host().ui.ShowMessage(text, kAppName, MsgIcon::None, MsgButtons::Ok);
  };
  std::error_code ec;
  m_strLayoutReadError.clear();
  const std::optional<LayoutFileStamp> stamp =
      path.empty() || !std::filesystem::exists(path, ec) ? std::nullopt : StampOf(path);
  if (!stamp) {
    if (!path.empty()) m_strLayoutReadError = ShownName(path) + " cannot be opened: No such file or directory";
    host().timers.KillTimer(this, kLayoutTimerId);
    box("Can not find layout setting file!");
    ClearLayout();
    return -1;
  }
  // The same file, unchanged since it was loaded: nothing to do.
  if (m_layoutFileTime == stamp) return 0;

  host().timers.KillTimer(this, kLayoutTimerId);
  m_layoutFileTime = stamp;
  // A load that a lack of memory ends (it throws, on to the command's
  // catch) has not loaded the file: the next load of it reads it again.
  struct Unstamp {
    std::optional<LayoutFileStamp>& stamp;
    const int thrown = std::uncaught_exceptions();
    ~Unstamp() {
      if (std::uncaught_exceptions() > thrown) stamp.reset();
    }
  } unstamp{m_layoutFileTime};

  // The file is read once, bounded, and its keys looked up in memory.
  IniFile layout;
  if (!LoadIniFile(path, kMaxLayoutFileSize, layout, m_strLayoutReadError)) {
    box(m_strLayoutReadError);
    ClearLayout();
    return -1;
  }
  const std::string flashSize = layout.Read(kProperty, "FLASH_SIZE", "");
  if (flashSize.empty()) {
    box("Layout setting file format error!");
    ClearLayout();
    return -1;
  }
  // The first entry that names the size, or else the last one.
  const std::string wanted = flashSize + "KBytes";
  const int32_t entries = static_cast<int32_t>(Control(IDC_COMBO_FLASH_SIZE).items.size());
  bool selected = false;
  for (int32_t i = 0; i < entries && !selected; ++i) {
    SetCurSel(IDC_COMBO_FLASH_SIZE, i);
    selected = GetWindowText(IDC_COMBO_FLASH_SIZE) == wanted;
  }
  m_layoutFlashSizeUnmatched = selected ? std::string() : flashSize;
  EnableWindow(IDC_COMBO_FLASH_SIZE, false);
  // The job's flash is the entry selected, on which the raw images are
  // built too: one of the chip's own sizes, whatever the file states.
  const int32_t selectedKBytes = ParseDecimalI32(GetWindowText(IDC_COMBO_FLASH_SIZE));
  m_layoutFlashBytes = selectedKBytes > 0 ? uint64_t{static_cast<uint32_t>(selectedKBytes)} * 1024 : 0;
  ApplyInputSizeLimit();

  const std::string flashAddr = layout.Read(kProperty, "FLASH_ADDR", "");
  if (!flashAddr.empty()) m_pPackOper->flashBase = ParseHexU32(flashAddr);
  const std::string headerSize = layout.Read(kProperty, "IMG_HDR_SIZE", "");
  if (headerSize.empty()) {
    box("Layout setting file format error!");
    ClearLayout();
    return -1;
  }
  m_pOTAHeadrDlg->SetImageHeaderSize(ParseDecimalI32(headerSize));

  // The MP RF test image lies in bank 1's ROM patch area when the layout
  // has a bank 1, else in the OTA temporary area. The choice stays in the
  // operator's map.
  auto rfTest = m_pPackOper->fileTypeMap.find("MP RF Test Image");
  if (rfTest != m_pPackOper->fileTypeMap.end()) {
    const bool bank1 = ParseHexU32(layout.Read(kHighLevel, "OTA_BANK1_SIZE", "")) != 0;
    rfTest->second.addressKey = bank1 ? "BANK1_ROM_PATCH_ADDR" : "OTA_TMP_ADDR";
    rfTest->second.sizeKey = bank1 ? "BANK1_ROM_PATCH_SIZE" : "OTA_TMP_SIZE";
  }

  for (int32_t row = 0; row < m_listCtrl.GetItemCount(); ++row) {
    const FileTypeInfo* info = m_pPackOper->FindFileType(RowType(row));
    if (!info || info->addressKey.empty()) continue;
    std::string address = layout.Read(kHighLevel, info->addressKey, "");
    std::string size = layout.Read(kHighLevel, info->sizeKey, "");
    if (address.empty()) {
      address = layout.Read(kOtaBank, info->addressKey, "");
      size = layout.Read(kOtaBank, info->sizeKey, "");
    }
    FileAddrFixInfo& fix = m_rowFixInfo[row];
    // A type the layout does not place gets address 0 and size 0.
    fix.otaBankAddress = address.empty() ? 0 : static_cast<int32_t>(ParseHexU32(address));
    fix.otaBankSize = address.empty() ? 0 : static_cast<int32_t>(ParseHexU32(size));
    CheckRowAgainstOTAHeader(row);
  }

  SetTextColor(IDC_MFCBUTTONPACK_LOAD_LAYOUT, kLayoutLoadedColor);
  SetWindowText(IDC_MFCBUTTONPACK_LOAD_LAYOUT, std::string(kLayoutLoadedCaption));
  m_strLayoutPath = path;
  host().timers.SetTimer(this, kLayoutTimerId, kLayoutTimerMs, [this] {
    // A tick while a command runs (a box or chooser is open) waits for it.
    DeferUntilIdle([this] { OnLayoutTimer(); }, static_cast<int32_t>(kLayoutTimerId));
  });
  return 0;
}

void CQVXMPTessalyDlg::ClearLayout() {
  m_layoutFlashBytes = 0;
  m_layoutFlashSizeUnmatched.clear();
  ApplyInputSizeLimit();
  m_pOTAHeadrDlg->SetImageHeaderSize(-1);
  SetTextColor(IDC_MFCBUTTONPACK_LOAD_LAYOUT, kCellBlack);
  SetWindowText(IDC_MFCBUTTONPACK_LOAD_LAYOUT, std::string(kLayoutCaption));
  m_layoutFileTime.reset();
  for (int32_t row = 0; row < m_listCtrl.GetItemCount(); ++row) {
    FileAddrFixInfo& fix = m_rowFixInfo[row];
    fix.otaBankAddress = -1;
    fix.otaBankSize = -1;
    CheckRowAgainstOTAHeader(row);
    CheckRowFile(row, m_listCtrl.GetItemText(row, 1));
  }
  m_strLayoutPath.clear();
  env_.settings.Write(m_strSettingPath, "PackFile", kLayoutKey, "");
  EnableWindow(IDC_COMBO_FLASH_SIZE, true);
}

void CQVXMPTessalyDlg::OnLoadLayout() {
  FileChooser chooser;
  chooser.filter = "ini Files (*.ini)|*.ini|All Files (*.*)|*.*||";
  const std::vector<std::string> chosen = host().ui.ChooseFiles(chooser);
  if (chosen.empty() || chosen.front().empty()) return;
  const std::string& path = chosen.front();
  // The layout's path is a setting: one it cannot keep leaves the layout
  // loaded before in place.
  if (const std::string unkept = UnkeptPathCause(path); !unkept.empty()) {
    AppendLog("\"" + ShownName(path) + "\" is not taken as the flash map: " + unkept + "\r\n");
    return;
  }
  env_.settings.Write(m_strSettingPath, "PackFile", kLayoutKey, path);
  LoadLayout(path, 1);
  m_pPackOper->LoadFlashMapFile(path);
}

void CQVXMPTessalyDlg::OnLayoutTimer() { LoadLayout(m_strLayoutPath, 0); }

InputLimit CQVXMPTessalyDlg::InputSizeLimit() const {
  if (m_layoutFlashBytes != 0) {
    // A FLASH_SIZE that selects no entry leaves the chip's largest selected:
    // the refusal says so, not that the layout asked for it.
    if (!m_layoutFlashSizeUnmatched.empty()) {
      return InputLimit{.bytes = m_layoutFlashBytes,
                        .what = "the flash of the layout, whose FLASH_SIZE \"" + ShownName(m_layoutFlashSizeUnmatched) +
                                "\" selects no \"Flash Size\" entry, so the largest of this chip"};
    }
    return InputLimit{.bytes = m_layoutFlashBytes, .what = "the flash of the layout"};
  }
  // The list runs from the smallest size to the largest.
  const ControlState* sizes = FindControl(IDC_COMBO_FLASH_SIZE);
  const int32_t kBytes = sizes && !sizes->items.empty() ? ParseDecimalI32(sizes->items.back()) : 0;
  if (kBytes <= 0) return InputLimit{};
  return InputLimit{.bytes = uint64_t{static_cast<uint32_t>(kBytes)} * 1024, .what = "the largest flash of this chip"};
}

void CQVXMPTessalyDlg::ApplyInputSizeLimit() {
  const InputLimit limit = InputSizeLimit();
  if (m_pPackOper) {
    // What goes into the flash is an image's payload: its header stays out.
    InputLimit images = limit;
    images.headerBytes = m_pPackOper->headerSize;
    m_pPackOper->SetImageSizeLimit(std::move(images));
  }
  if (m_pUserDataDlg) m_pUserDataDlg->SetFileSizeLimit(limit);
}

}  // namespace tessaly
