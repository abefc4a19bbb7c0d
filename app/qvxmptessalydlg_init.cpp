// The main dialog's construction, start, message map and destruction.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <new>
#include <span>
#include <utility>

#include "app/chipcontrols.h"
#include "app/otaheadrdlg.h"
#include "app/qvxmptessalydlg.h"
#include "core/jsonjob.h"
#include "operators/packoperfactory.h"
#include "platform/exedir.h"
#include "platform/failure.h"
#include "platform/freshmemory.h"
#include "platform/md5.h"
#include "platform/numparse.h"
#include "platform/showntext.h"
#include "platform/trace.h"

namespace tessaly {
namespace {

// Column headings and their share of the list's width in percent.
struct ListColumn {
  const char* heading;
  int32_t percent;
};
constexpr ListColumn kListColumns[] = {
    {"File Type", 15}, {"File Path", 58}, {"Address", 10}, {"Size", 8}, {"Version", 7}};
// The list's client width before a view has measured it.
constexpr int32_t kNominalListWidth = 800;

constexpr std::string_view kFolderTitle = "Open\xEF\xBC\x9A";  // "Open" and a full-width colon

}  // namespace

CQVXMPTessalyDlg::CQVXMPTessalyDlg(MainDialogEnv env) : env_(std::move(env)) {
  if (!env_.output) {
    env_.output = [](std::string_view text) {
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
    };
  }
  if (!env_.createPackOper) env_.createPackOper = CreatePackOperForChip;
  m_pOTAHeadrDlg = env_.createOtaHeaderDialog ? env_.createOtaHeaderDialog()
                                              : std::make_unique<COTAHeadrDlg>(env_.host, env_.settings);
  m_pShowFlashDlg = std::make_unique<CShowFlashDlg>();
  // The user-data dialog reports as the main dialog does: job-log lines
  // while a command-line job runs, boxes otherwise.
  m_pUserDataDlg = std::make_unique<CUserDataDlg>(env_.host, env_.settings, [this] { return m_bCmdJob != 0; });
  SetCaption(std::string(kCaption));
  AddControls();
  RegisterMessageMap();
}

CQVXMPTessalyDlg::~CQVXMPTessalyDlg() {
  // The host outlives the dialog: no tick may reach a dialog that is gone.
  env_.host.timers.KillTimer(this, kLayoutTimerId);
}

void CQVXMPTessalyDlg::AddControls() {
  AddControl(IDC_MFCBUTTON_RESET_TOOL, ControlKind::PushButton, "Reset Tessaly");
  AddControl(IDC_STATIC_LOGO, ControlKind::Static);
  AddControl(IDC_BUTTON_BROWSE, ControlKind::PushButton, "Browse");
  AddControl(IDC_BUTTON_PACK, ControlKind::PushButton, "Confirm");
  AddControl(IDC_EDIT_LOG, ControlKind::MultiLineEdit);
  AddControl(IDC_EDIT_PACKET_SAVED_PATH, ControlKind::Edit).enabled = false;
  AddControl(IDC_BUTTON_SAVE_PATH, ControlKind::PushButton, ". . .").enabled = false;
  AddControl(IDC_LIST_FILES, ControlKind::Other);
  AddControl(IDC_BUTTON_ADD_ROW, ControlKind::PushButton, "Add");
  AddControl(IDC_BUTTON_REMOVE_ROW, ControlKind::PushButton, "Remove");
  AddControl(IDC_BUTTON_SHOW_DETAIL, ControlKind::PushButton, "Show Detail");
  AddControl(IDC_BUTTON_UNPACK, ControlKind::PushButton, "UnPack");
  AddControl(IDC_COMBO_FLASH_SIZE, ControlKind::ComboBox);
  AddControl(IDC_CHECK_PACK_SAVE_PATH, ControlKind::CheckBox, "Save Path");
  AddControl(IDC_SPLIT_GEN_OTA, ControlKind::PushButton, "Gen OTA Bank0");
  AddControl(IDC_BUTTON_REMOVE_ALL, ControlKind::PushButton, "Remove All");
  AddControl(IDC_MFCBUTTONPACK_LOAD_LAYOUT, ControlKind::PushButton, "Load Layout");
  AddControl(IDC_RADIO_PACK_FOR_MP, ControlKind::RadioButton, "ForMP", kPackModeRadioGroup).visible = false;
  AddControl(IDC_RADIO_PACK_FOR_OTA, ControlKind::RadioButton, "ForOTA", kPackModeRadioGroup).visible = false;
  AddControl(IDC_RADIO_PACK_FOR_CFU, ControlKind::RadioButton, "ForCFU", kPackModeRadioGroup).visible = false;
  AddControl(IDC_CHECK_PACK_RAW, ControlKind::CheckBox, "RAW Data").visible = false;
  AddControl(IDC_CHECK_PACK_COMPRESS, ControlKind::CheckBox, "Compress Data").visible = false;
  AddControl(IDC_CHECK_PACK_SAVE_NAME, ControlKind::CheckBox, "File Name");
  AddControl(IDC_EDIT_PACKET_SAVED_NAME, ControlKind::Edit).enabled = false;
  AddControl(IDC_CHECK_USER_DATA, ControlKind::CheckBox, "User Data");
  AddControl(IDC_BUTTON_USER_DATA, ControlKind::PushButton, "User Data");
  AddControl(IDC_EDIT_HEX, ControlKind::Edit).visible = false;
  AddControl(IDC_CHECK_MERGE_OTA_BANK, ControlKind::CheckBox, "Merge OTA Bank Mode").visible = false;
}

void CQVXMPTessalyDlg::RegisterMessageMap() {
  MapCommand(IDC_SPLIT_GEN_OTA, BN_CLICKED, [this] { OnGenOTAHeader(); });
  MapCommand(IDC_BUTTON_BROWSE, BN_CLICKED, [this] { OnBrowseFiles(); });
  MapCommand(IDC_BUTTON_PACK, BN_CLICKED, [this] { OnPack(); });
  MapCommand(IDC_BUTTON_SAVE_PATH, BN_CLICKED, [this] { OnChooseSaveFolder(); });
  MapCommand(IDC_BUTTON_ADD_ROW, BN_CLICKED, [this] { OnAddRow(); });
  MapCommand(IDC_BUTTON_REMOVE_ROW, BN_CLICKED, [this] { OnRemoveRow(); });
  MapCommand(IDC_BUTTON_REMOVE_ALL, BN_CLICKED, [this] { OnRemoveAllRows(); });
  MapCommand(IDC_MFCBUTTONPACK_LOAD_LAYOUT, BN_CLICKED, [this] { OnLoadLayout(); });
  MapCommand(IDC_BUTTON_UNPACK, BN_CLICKED, [this] { GetSubImageFromPacket(); });
  MapCommand(IDC_RADIO_PACK_FOR_MP, BN_CLICKED, [this] { OnPackModeMpOta(); });
  MapCommand(IDC_RADIO_PACK_FOR_OTA, BN_CLICKED, [this] { OnPackModeMpOta(); });
  RegisterHandlers();
  m_listCtrl.SetNotifyHandler([this](const EditListNotify& n) {
    if (n.code != kEditListCellChanged) return;
    RunEntry([this, row = n.row, column = n.column] { OnCellChanged(row, column); });
  });
  m_listCtrl.SetCommitCheck(
      [this](int32_t row, int32_t column, const std::string& text) { return AcceptRowPath(row, column, text); });
}

// --- command scope ---------------------------------------------------------

void CQVXMPTessalyDlg::MapCommand(int32_t id, int32_t code, Handler handler) {
  OnCommand(id, code, [this, handler = std::move(handler)] { RunEntry(handler); });
}

void CQVXMPTessalyDlg::RunEntry(const Handler& action) {
  if (initState_ != InitState::kReady || destroyed_ || !action) return;
  struct Depth {
    int32_t& depth;
    explicit Depth(int32_t& d) : depth(d) { ++depth; }
    ~Depth() { --depth; }
  };
  // A command the user gave is the outermost entry: above it is only the
  // view's event loop, which cannot take an exception. A lack of memory that
  // no step of it reported stops the command there, with a box that says
  // so. A job has its own net around its whole run; an inner entry hands it
  // on to the entry that holds it.
  const bool outermost = commandDepth_ == 0 && !m_bCmdJob;
  try {
    Depth scope(commandDepth_);
    WithRunInputs(action);
  } catch (const std::bad_alloc& e) {
    if (!outermost) throw;
    ClearFailure();
    const std::string cause = OutOfMemoryCauseOf(e) + "\r\n";
    AppendLog(cause);
    host().ui.ShowMessage(cause, kAppName, MsgIcon::None, MsgButtons::Ok);
  }
  if (commandDepth_ == 0) RunDeferred();
}

void CQVXMPTessalyDlg::WithRunInputs(const Handler& action) {
  // An operator made during the run is lent the inputs at its next entry.
  if (runInputs_) {
    if (m_pPackOper) m_pPackOper->SetRunInputs(runInputs_.get());
    action();
    return;
  }
  struct Run {
    CQVXMPTessalyDlg& dlg;
    explicit Run(CQVXMPTessalyDlg& d) : dlg(d) {
      dlg.runInputs_ = std::make_unique<LoadedInputs>();
      if (dlg.m_pPackOper) dlg.m_pPackOper->SetRunInputs(dlg.runInputs_.get());
    }
    ~Run() {
      if (dlg.m_pPackOper) dlg.m_pPackOper->SetRunInputs(nullptr);
      dlg.runInputs_.reset();
    }
  } run(*this);
  action();
}

void CQVXMPTessalyDlg::DeferUntilIdle(Handler action, int32_t tag) {
  if (!action) return;
  if (!IsBusy()) {
    RunEntry(action);
    return;
  }
  if (tag != 0) {
    for (const auto& waiting : deferred_)
      if (waiting.first == tag) return;
  }
  deferred_.emplace_back(tag, std::move(action));
}

void CQVXMPTessalyDlg::RunDeferred() {
  // Each waiting action runs as an entry of its own; what it defers in turn
  // waits for it to end.
  while (!deferred_.empty() && commandDepth_ == 0) {
    Handler next = std::move(deferred_.front().second);
    deferred_.erase(deferred_.begin());
    RunEntry(next);
  }
}

bool CQVXMPTessalyDlg::PreTranslateKeyDown(int32_t vk) {
  if (vk == kVkReturn) {
    SendCommand(IDC_BUTTON_PACK, BN_CLICKED);
    return true;
  }
  if (vk == kVkDelete) {
    SendCommand(IDC_BUTTON_REMOVE_ROW, BN_CLICKED);
    return true;
  }
  return false;
}

// --- start -----------------------------------------------------------------

bool CQVXMPTessalyDlg::InitDialog() {
  if (initState_ != InitState::kNotRun) return initState_ == InitState::kReady;

  ShowWindow(IDC_STATIC_LOGO, m_bHandOver == 0);
  WriteOutput("Tessaly Ini\r\n");
  WriteJobFileWarnings();
  SetWindowText(IDC_SPLIT_GEN_OTA, "Gen OTA Bank0");

  for (const ListColumn& column : kListColumns)
    m_listCtrl.InsertColumn(m_listCtrl.GetColumnCount(), column.heading, LVCFMT_CENTER,
                            kNominalListWidth * column.percent / 100);
  m_listCtrl.SetAutoAppendRow(0);

  m_strSettingPath = std::string(m_bHandOver ? kHandOverSettingPath : kSettingPath);
  if (!m_bCmdJob) {
    const std::string code = ReadPackSetting(m_strSettingPath, "PACK_IC_TYPE", "");
    if (!code.empty()) m_nChipCode = ParseDecimalI32(code);
  }

  if (!CreatePackOper()) {
    initState_ = InitState::kFailed;
    std::string text(kUnknownChipText);
    // A job names its chip in words: say which words could not be used.
    if (m_bCmdJob || m_bHandOver)
      text += "\r\nthe chip type \"" + ShownName(JsonReadConfig().icType) +
              "\" names no chip this program can pack for\r\n";
    host().ui.ShowMessage(text, kAppName, MsgIcon::None, MsgButtons::Ok);
    TESSALY_TRACE("ERROR IC TYPE!\n");
    EndDialog(IDCANCEL);
    return false;
  }
  m_pOTAHeadrDlg->CreateOTAGenOper(m_nChipCode);

  if (FindKeySwitchFile() == 0) {
    auto socv = m_pPackOper->fileTypeMap.find("SOCV Config File");
    if (socv != m_pPackOper->fileTypeMap.end()) socv->second.hidden = HiddenFlag::kListed;
  }
  CountTypeRows();
  if (!m_bOptionalTypes) ShowWindow(IDC_BUTTON_ADD_ROW, false);

  initState_ = InitState::kReady;
  if (!m_bCmdJob) LoadSettings(m_strSettingPath);

  if (static_cast<uint32_t>(m_listCtrl.GetItemCount()) < m_nTypeCount) {
    m_listCtrl.DeleteAllItems();
    // The facts read back for the restored rows belong to rows that are gone.
    m_rowFixInfo.clear();
    BuildDefaultRows();
  } else {
    CheckRowDependencies();
  }
  for (int32_t row = 0; row < m_listCtrl.GetItemCount(); ++row) SetupRowCells(row);

  rowChecksQuiet_ = true;
  if (!m_strLayoutPath.empty()) {
    const std::string layout = m_strLayoutPath;
    LoadLayout(layout, 0);
    m_pPackOper->LoadFlashMapFile(layout);
  }
  for (int32_t row = 0; row < m_listCtrl.GetItemCount(); ++row) ReadBackRowAddresses(row);
  rowChecksQuiet_ = false;
  // Every fact is in: each row's findings are logged once.
  for (int32_t row = 0; row < m_listCtrl.GetItemCount(); ++row) CheckRowAgainstOTAHeader(row);
  // The flash map window exists, hidden, from here on; what the start
  // draws into it is shown when "Show Detail" shows it.
  m_pShowFlashDlg->Create();
  CheckAllFiles();
  return true;
}

bool CQVXMPTessalyDlg::CreatePackOper() {
  const ChipControlSetup* setup = FindChipControlSetup(m_nChipCode);
  if (!setup) return false;
  m_pPackOper = env_.createPackOper(m_nChipCode);
  if (!m_pPackOper) return false;
  m_pPackOper->chipFlash = LargestFlashBytes(m_nChipCode);

  ResetContent(IDC_COMBO_FLASH_SIZE);
  for (std::string& entry : FlashSizeEntries(*setup)) AddString(IDC_COMBO_FLASH_SIZE, std::move(entry));
  SetCurSel(IDC_COMBO_FLASH_SIZE, 0);
  ApplyInputSizeLimit();
  for (const int32_t id : setup->shown) ShowWindow(id, true);
  for (const int32_t id : setup->hidden) ShowWindow(id, false);
  packModes_ = setup->packModes;
  if (packModes_) {
    if (m_bHandOver) {
      ShowWindow(IDC_SPLIT_GEN_OTA, false);
      ShowWindow(IDC_MFCBUTTON_RESET_TOOL, false);
      EnableWindow(IDC_MFCBUTTONPACK_LOAD_LAYOUT, false);
    }
    OnPackModeMpOta();
  }
  return true;
}

void CQVXMPTessalyDlg::CountTypeRows() {
  m_nTypeCount = 0;
  for (const auto& [name, info] : m_pPackOper->fileTypeMap) {
    if (info.hidden != HiddenFlag::kHidden) ++m_nTypeCount;
    if (info.hidden == HiddenFlag::kOptional) m_bOptionalTypes = 1;
  }
}

void CQVXMPTessalyDlg::BuildDefaultRows() {
  const auto& map = m_pPackOper->fileTypeMap;
  for (const auto& [name, info] : map) {
    if (info.hidden != HiddenFlag::kListed) continue;
    // Before the first row whose type lies in a later slot: the rows end in
    // slot order, equal slots in name order.
    int32_t at = m_listCtrl.GetItemCount();
    for (int32_t row = 0; row < m_listCtrl.GetItemCount(); ++row) {
      const FileTypeInfo* other = m_pPackOper->FindFileType(m_listCtrl.GetItemText(row, 0));
      if (other && other->slot > info.slot) {
        at = row;
        break;
      }
    }
    const int32_t row = m_listCtrl.InsertItem(at, name);
    m_listCtrl.SetItemText(row, 2, info.defaultAddress);
  }
}

void CQVXMPTessalyDlg::SetupRowCells(int32_t row) {
  m_listCtrl.SetCellKind(row, 1, kCellPath);
  m_listCtrl.SetCellKind(row, 2, kCellEdit);
  m_listCtrl.SetCellInputFilter(row, 2, kFilterHex);
  if (static_cast<uint32_t>(row) >= m_nTypeCount) {
    m_listCtrl.SetCellKind(row, 0, kCellDropDown);
    bool first = true;
    for (const auto& [name, info] : m_pPackOper->fileTypeMap) {
      if (info.hidden != HiddenFlag::kOptional) continue;
      m_listCtrl.AddCellOption(row, 0, name, first ? 1 : 0);
      first = false;
    }
  }
  EnsureRowFixInfo(row);
}

int32_t CQVXMPTessalyDlg::ListColumnPercent(int32_t column) {
  if (column < 0 || static_cast<size_t>(column) >= std::size(kListColumns)) return 0;
  return kListColumns[column].percent;
}

void CQVXMPTessalyDlg::EnsureRowFixInfo(int32_t row) { m_rowFixInfo.try_emplace(row); }

// --- destruction -----------------------------------------------------------

void CQVXMPTessalyDlg::Destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  deferred_.clear();
  host().timers.KillTimer(this, kLayoutTimerId);
  if (initState_ == InitState::kReady) {
    if (m_bResetTool) m_nChipCode = -1;
    SaveSettings(m_strSettingPath);
  } else if (initState_ == InitState::kFailed) {
    // A chip without an operator: forget only the chip, so that the next
    // start asks for one again; the stored rows and options stay as they are.
    if (!WritePackSetting(m_strSettingPath, "PACK_IC_TYPE", "-1"))
      TESSALY_TRACE("Destroy: PACK_IC_TYPE not written\n");
  }
  m_pPackOper.reset();
  m_pOTAHeadrDlg.reset();
  if (m_pShowFlashDlg) m_pShowFlashDlg->DestroyWindow();
  m_pShowFlashDlg.reset();
  m_pUserDataDlg.reset();
}

// --- small handlers --------------------------------------------------------

void CQVXMPTessalyDlg::OnPackModeMpOta() {
  SetCheck(IDC_CHECK_PACK_RAW, BST_UNCHECKED);
  ShowWindow(IDC_CHECK_PACK_RAW, true);
  ShowWindow(IDC_CHECK_PACK_COMPRESS, true);
}

void CQVXMPTessalyDlg::OnChooseSaveFolder() {
  if (auto folder = host().ui.ChooseFolder(kFolderTitle, ""))
    SetWindowText(IDC_EDIT_PACKET_SAVED_PATH, *folder);
}

// --- helpers ---------------------------------------------------------------

int CQVXMPTessalyDlg::CalculateFileMD5(const uint8_t* data, uint32_t length, std::string& md5) {
  if (!data && length != 0) {
    TESSALY_TRACE("CalculateFileMD5: CryptHashData failed (no data)\n");
    return -4;
  }
  static constexpr uint8_t kNothing = 0;
  md5 += Md5Hex(std::span<const uint8_t>(data ? data : &kNothing, length));
  return 0;
}

int CQVXMPTessalyDlg::CalculatePiecesMD5(BytePieces pieces, std::string& md5) {
  md5 += Md5Hex(pieces);
  return 0;
}

std::string CQVXMPTessalyDlg::GetFileNameOfPath(std::string_view path) {
  const size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

int CQVXMPTessalyDlg::FindKeySwitchFile() { return FindSwitchFile("dll/key.switch"); }

}  // namespace tessaly
