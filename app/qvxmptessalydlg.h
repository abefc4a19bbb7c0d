#pragma once
// CQVXMPTessalyDlg: the main dialog. It owns the pack operator of the chip
// chosen at start-up and the OTA header dialog, carries the image rows, the
// pack options and the log pane, and keeps its state in the settings file.
// This is the model (no Qt); gui/ draws it, command-line jobs run it hidden.
//
// Sources, one per concern: _init (construction, start, message map,
// destruction and small helpers), _settings (the settings file), _log (the
// log pane), _pack (the pack command). Later concerns add their own source
// beside these.
//
// Every entry from outside (a control's handler, the list's cell
// notification, the layout timer, a key) runs inside a command scope: while
// one runs, IsBusy() is true, and actions deferred meanwhile run once the
// outermost scope ends. Nothing runs after a failed InitDialog().
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/dialogmodel.h"
#include "app/editlistctrl.h"
#include "app/fileaddrfixinfo.h"
#include "app/otaheaderdialog.h"
#include "app/packcommand.h"
#include "app/resource.h"
#include "app/settingsstore.h"
#include "core/basepackoper.h"
#include "platform/host.h"

namespace tessaly {

// The application's name: the caption of every message box of the dialogs.
inline constexpr std::string_view kAppName = "QVXMPTessaly";

// What the main dialog is built with.
struct MainDialogEnv {
  Host& host;
  // The file store in interactive and hand-over runs, the memory store in
  // command-line jobs (a job never touches "./PackSetting.ini").
  SettingsStore& settings;
  // Where a job's log lines and "Tessaly Ini\r\n" go, written as data and
  // flushed; standard output when empty.
  std::function<void(std::string_view)> output{};
  // The operator for a chip code, null when it has none; CreatePackOperForChip when empty.
  std::function<std::unique_ptr<CBasePackOper>(int32_t chipCode)> createPackOper{};
  // The OTA header dialog; a stand-in without generator when empty.
  std::function<std::unique_ptr<OtaHeaderDialog>()> createOtaHeaderDialog{};
};

class CQVXMPTessalyDlg : public CDialogModel {
 public:
  static constexpr std::string_view kCaption = "MP_Tessaly_v2.0.6.4";
  static constexpr std::string_view kSettingPath = "./PackSetting.ini";
  static constexpr std::string_view kHandOverSettingPath = "./Tools/PackSetting.ini";
  static constexpr std::string_view kUnknownChipText =
      "Tessaly has no right to build setting files, please restart it with higher permission !";
  // Keys of the main dialog's virtual keys.
  static constexpr int32_t kVkReturn = 0x0D;
  static constexpr int32_t kVkDelete = 0x2E;

  explicit CQVXMPTessalyDlg(MainDialogEnv env);
  ~CQVXMPTessalyDlg() override;

  // --- life ---
  // The dialog's start: creates the operator for m_nChipCode (read from the
  // settings file unless a job set it), sets the controls up for the chip,
  // restores the settings and builds the rows. False for a chip without an
  // operator: the box has been shown and the dialog ended with IDCANCEL.
  // Runs once; a second call returns the first result.
  bool InitDialog();
  bool Initialized() const { return initState_ == InitState::kReady; }
  // The window's destruction: saves the settings and releases the operator
  // and the sub-dialogs. Runs once.
  void Destroy();

  // --- message map and command scope ---
  using Handler = std::function<void()>;
  // Enters `handler` in the message map, wrapped in the command scope.
  void MapCommand(int32_t id, int32_t code, Handler handler);
  // Runs `action` as one entry from outside (nothing after a failed start).
  void RunEntry(const Handler& action);
  bool IsBusy() const { return commandDepth_ > 0; }
  // Runs `action` once the outermost command has ended (at once when none
  // runs). With a tag, an action already waiting under the same tag makes
  // this one redundant.
  void DeferUntilIdle(Handler action, int32_t tag = 0);
  // A key pressed anywhere in the dialog: Enter runs the "Confirm" handler,
  // Delete the "Remove" handler; both are consumed (true).
  bool PreTranslateKeyDown(int32_t vk);

  // --- log pane ---
  // "[hh:mm:ss]" of the host's local time.
  std::string GetLogTimeStamp() const;
  // Appends the text (behind one time stamp when `stamped`) to the pane and,
  // in a job, writes the same bytes to the output.
  void AppendLog(std::string_view text, bool stamped = true);
  // Writes to the job output only (flushed).
  void WriteOutput(std::string_view text);

  // --- settings file ---
  void LoadSettings(const std::string& path);
  void SaveSettings(const std::string& path);

  // --- rows ---
  void EnsureRowFixInfo(int32_t row);
  // The list's notification 1025: an edited cell.
  void OnCellChanged(int32_t row, int32_t column);

  // --- pack command ---
  // "Confirm" (also Enter and the command-line jobs): checks the rows and the
  // user data and writes the raw images, the image packet with its mega pack,
  // or the CFU files. Runs as one command; every stop but a user's Cancel
  // sets m_bPackError.
  PackOutcome OnPack();
  // Appends one line per listed image whose slot is set in `bits`.
  void makeReadyInfo(std::string& out, const ImageBitmap& bits) const;
  static bool IsIndicator(const ImageBitmap& bits) { return bits.Any(); }
  // Appends the packet record to m_strPacketInfoPath; a failure is logged.
  void WritePacketInfo();

  // --- small handlers ---
  // ForMP / ForOTA: "RAW Data" unchecked, "RAW Data" and "Compress Data" shown.
  void OnPackModeMpOta();
  // ". . .": a chosen folder becomes the text of the output-folder edit.
  void OnChooseSaveFolder();

  // --- helpers ---
  // The MD5 of the buffer appended to `md5` as 32 lower-case hex digits; 0,
  // or -4 when the buffer cannot be hashed (`md5` unchanged).
  static int CalculateFileMD5(const uint8_t* data, uint32_t length, std::string& md5);
  // The text after the later of the last '/' and the last '\'; the whole
  // text when it has neither.
  static std::string GetFileNameOfPath(std::string_view path);
  // 0 when dll/key.switch lies beside the executable, -1 when not.
  static int FindKeySwitchFile();

  Host& host() { return env_.host; }
  SettingsStore& settings() { return env_.settings; }

  // --- members the dialog's commands share ---
  std::unique_ptr<CBasePackOper> m_pPackOper;          // the chip's operator
  std::unique_ptr<OtaHeaderDialog> m_pOTAHeadrDlg;     // the Gen OTA Header dialog
  std::map<int32_t, FileAddrFixInfo> m_rowFixInfo;     // fixed facts per row
  int32_t m_nChipCode = -1;
  int32_t m_bResetTool = 0;
  int32_t m_bCmdJob = 0;      // a JSON or folder job runs (set before InitDialog)
  uint8_t m_bPackError = 0;
  int32_t m_bHandOver = 0;    // hand-over mode (set before InitDialog)
  CEditListCtrl m_listCtrl{IDC_LIST_FILES};
  uint32_t m_nTypeCount = 0;  // layout rows offered as fixed type rows
  int32_t m_bOptionalTypes = 0;
  std::string m_strLog;
  std::string m_strSettingPath;
  std::string m_strLayoutPath;
  std::vector<int32_t> m_userDataRows;
  std::string m_strPacketPath;  // output folder + packet name of the last pack
  std::string m_strPacketName;  // the packet name without the writer's MD5 suffix
  std::string m_strPacketInfoPath{kPacketInfoPath};  // where packet records go

 protected:
  // The start of a modal run.
  void OnInitDialog() override { InitDialog(); }

 private:
  enum class InitState { kNotRun, kReady, kFailed };

  void AddControls();
  void RegisterMessageMap();
  bool CreatePackOper();
  void CountTypeRows();
  void BuildDefaultRows();
  void SetupRowCells(int32_t row);
  void RunDeferred();
  // The pack command's steps and its rows as texts.
  PackOutcome RunPack();
  std::vector<PackRowText> PackRows() const;
  // A row restored from the settings file: its file and its address cell.
  void RestoreRowFile(int32_t row, const std::string& path);
  void RestoreRowAddress(int32_t row, const std::string& text);
  std::string ReadPackSetting(const std::string& path, std::string_view key, std::string_view dflt) const;
  bool WritePackSetting(const std::string& path, std::string_view key, std::string_view value);

  MainDialogEnv env_;
  InitState initState_ = InitState::kNotRun;
  bool destroyed_ = false;
  bool packModes_ = false;  // the chip packs in modes (every chip but the first generation)
  int32_t commandDepth_ = 0;
  std::vector<std::pair<int32_t, Handler>> deferred_;
};

}  // namespace tessaly
