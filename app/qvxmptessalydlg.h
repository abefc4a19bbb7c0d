#pragma once
// CQVXMPTessalyDlg: the main dialog. It owns the pack operator of the chip
// chosen at start-up and the OTA header dialog, carries the image rows, the
// pack options and the log pane, and keeps its state in the settings file.
// This is the model (no Qt); gui/ draws it, command-line jobs run it hidden.
//
// Sources, one per concern: _init (construction, start, message map,
// destruction and small helpers), _settings (the settings file), _log (the
// log pane), _layout (the flash layout file and its watch), _rows (the image
// rows and their checks), _readback (addresses read back from image and OTA
// header files), _pack (the pack command), _unpack (the unpack command),
// _handlers (the option and small-button handlers). Later concerns add their
// own source beside these.
//
// Every entry from outside (a control's handler, the list's cell
// notification, the layout timer, a key) runs inside a command scope: while
// one runs, IsBusy() is true, and actions deferred meanwhile run once the
// outermost scope ends. Nothing runs after a failed InitDialog().
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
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
#include "app/showflashdlg.h"
#include "app/userdatadlg.h"
#include "core/basepackoper.h"
#include "core/packconfig.h"
#include "platform/host.h"
#include "platform/md5.h"

namespace tessaly {

class CPackData;
struct CheckedPacket;  // a packet an unpack has checked, to be written (_unpack)
class UndoableWrites;  // platform/undoablewrites.h
struct CheckedMegaPack;  // a mega pack an unpack has checked, to be written (_unpack)
class FileReader;  // platform/files.h

// Cell colours of the image rows.
inline constexpr uint32_t kCellBlack = 0;
inline constexpr uint32_t kCellRed = 255;         // a refused value or a file that failed its check
inline constexpr uint32_t kCellGrey = 0x808080;   // an address fixed by the layout or a header
inline constexpr int32_t kCellText = 1;           // which colour: the text
inline constexpr int32_t kCellBackground = 2;     // which colour: the background

// The loaded flash layout file as it was when loaded. Copies keep their
// times, so the path and the size count too.
struct LayoutFileStamp {
  std::string path;
  int64_t writeTime = 0;  // last-write time at the file system's resolution
  uint64_t size = 0;
  bool operator==(const LayoutFileStamp&) const = default;
};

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
  // The OTA header dialog; COTAHeadrDlg on this host and settings store when empty.
  std::function<std::unique_ptr<OtaHeaderDialog>()> createOtaHeaderDialog{};
};

class CQVXMPTessalyDlg : public CDialogModel {
 public:
  static constexpr std::string_view kCaption = "MP_Tessaly_v2.0.6.4";
  static constexpr std::string_view kSettingPath = kPackSettingsFile;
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
  // A command is one run of the operator: each input file it checks or
  // loads is read once, and what is packed is what was checked.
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

  // --- flash map window ---
  // The flash map's part of CheckAllFiles, after the image ranges are
  // collected: the flash size (m_strFlashSize, KBytes), the files' ranges
  // (m_writeStarts, m_writeSizes: offsets from the flash base) and no image
  // areas, then a redraw. The pack command reads the overlap flag it sets.
  void UpdateFlashMap();

  // --- settings file ---
  void LoadSettings(const std::string& path);
  void SaveSettings(const std::string& path);

  // --- flash layout file ---
  static constexpr uint32_t kLayoutTimerId = 1;
  static constexpr uint32_t kLayoutTimerMs = 1000;
  // Loads the layout (boxes only when `allowBoxes`): 0 when loaded or
  // unchanged, -1 when missing or malformed (the layout is then cleared).
  int32_t LoadLayout(const std::string& path, int32_t allowBoxes);
  // The flash range the "User Data" button hands the user-data dialog.
  void SetUserDataRange();
  // "Load Layout": a chosen file is stored, loaded and handed to the operator.
  void OnLoadLayout();
  // Timer 1: the layout again, without boxes.
  void OnLayoutTimer();

  // --- rows ---
  // The share of the list's width that column `column` keeps, in percent;
  // 0 for a column the list does not have.
  static int32_t ListColumnPercent(int32_t column);
  void EnsureRowFixInfo(int32_t row);
  // The list's notification 1025: an edited cell.
  void OnCellChanged(int32_t row, int32_t column);
  void OnBrowseFiles();
  // Browse after its chooser, also used by the folder job: clears the red
  // type rows and the added rows, places each file in the first type row that
  // accepts it, then checks the dependencies and all rows.
  // Each file placed in no row goes into `skipped` with the reason, in plain
  // words and with the values the check compared; without `skipped` each is
  // logged (LogSkippedFiles) once the rows are checked.
  struct SkippedFile {
    std::string path;
    std::string reason;
  };
  void PlaceChosenFiles(const std::vector<std::string>& paths, std::vector<SkippedFile>* skipped = nullptr);
  // One line per file: "\"<path>\": placed in no row: <reason>".
  void LogSkippedFiles(const std::vector<SkippedFile>& skipped);
  // Reads ahead those of `paths` that a type row may take, window after
  // window as the rows try them, never past the chip's largest flash for
  // all the run holds (LoadedInputs::ReadAhead).
  void ReadAheadWhatRowsMayTake(LoadedInputs& inputs, const std::vector<std::string>& paths);
  // Lets the run go of a file's bytes once no row holds it (a row's file
  // replaced or removed): what the run keeps is what its rows hold.
  void LetGoUnlessARowHolds(const std::string& path);
  void OnAddRow();
  void OnRemoveRow();
  void OnRemoveAllRows();
  // Clears a type row or deletes an added row; -1: the first selected row.
  void RemoveRow(int32_t row);
  // An added row's cells; the first optional type name ("" when none).
  std::string PrepareRowCells(int32_t row);
  // Validates and rewrites an address cell.
  void CheckRowAddress(int32_t row, const std::string& text);
  // Checks the row's file, logs success and reads the addresses back.
  void CheckRowFile(int32_t row, const std::string& path);
  // Whether a path typed or browsed into a row's file cell may go there:
  // one the settings file cannot keep is refused with a line in the log,
  // and the cell keeps what it had.
  bool AcceptRowPath(int32_t row, int32_t column, const std::string& path);
  int CheckRowImage(int32_t row, const std::string& path);
  int CheckRowSize(int32_t row);
  void CheckRowDependencies();
  void AddUnpackedFileRow(const std::string& name, const std::string& path, const std::string& address);
  // Reloads the operator's slots from the usable rows and the flash map's ranges.
  int CollectImageRanges();
  // The refresh every row-changing command runs.
  void CheckAllFiles();
  // No red mark (text or background) in any cell, a path and an address.
  bool IsRowUsable(int32_t row) const;

  // --- addresses read back from files ---
  void ReadBackRowAddresses(int32_t row);
  void ReadOTAHeaderEntries(int32_t row);
  void CheckRowAgainstOTAHeader(int32_t row);
  // A row check's log line; dropped while the start-up gathers the rows'
  // facts (the layout, the files' headers, the OTA header file), which
  // checks each row several times: it checks every row once more at the
  // end, so each finding is logged once.
  void LogRowCheck(const std::string& line);

  // --- pack command ---
  // "Confirm" (also Enter and the command-line jobs): checks the rows and the
  // user data and writes the raw images, the image packet with its mega pack,
  // or the CFU files. Runs as one command; every stop but a user's Cancel
  // sets m_bPackError.
  PackOutcome OnPack();
  // The user data listed in the user-data dialog (or the job) into the
  // write-side job record: 0, -1 none listed, -2 a conflict or an unreadable
  // file.
  int GetUserData();
  // Chip 0x6093C in OTA mode: each user-data file into the first type row
  // that accepts it, results as GetUserData.
  int PlaceUserDataInRows();
  // 0, or -1 after reporting a user-data file that starts below the flash
  // base or inside another file's or an image row's range.
  int CheckUserDataConflict(std::vector<UserDataItem> items);
  // Appends one line per listed image whose slot is set in `bits`.
  void makeReadyInfo(std::string& out, const ImageBitmap& bits) const;
  static bool IsIndicator(const ImageBitmap& bits) { return bits.Any(); }
  // The packet record of this pack, built before its commit appends it to
  // m_strPacketInfoPath.
  std::string PacketInfoRecord();

  // --- unpack command ---
  // What stopped LoadPacketImage (its step, negated).
  static constexpr int32_t kUnpackOpenFailed = -3;
  static constexpr int32_t kUnpackTooShort = -4;
  static constexpr int32_t kUnpackBadMagic = -5;
  static constexpr int32_t kUnpackWrongChip = -6;
  static constexpr int32_t kUnpackBadLength = -7;
  static constexpr int32_t kUnpackNoIndicator = -8;
  static constexpr int32_t kUnpackSplitFailed = -12;
  static constexpr int32_t kUnpackFolderFailed = -13;
  static constexpr int32_t kUnpackSaveFailed = -14;
  static constexpr int32_t kUnpackLayoutFailed = -15;
  // What stopped UnpackMegaPack.
  static constexpr int32_t kMegaOpenFailed = -2;
  static constexpr int32_t kMegaSizeError = -3;
  static constexpr int32_t kMegaWrongChip = -5;
  static constexpr int32_t kMegaFolderFailed = -6;
  static constexpr int32_t kMegaWriteFailed = -7;
  static constexpr int32_t kMegaPacketFailed = -8;  // the packet inside did not unpack
  // "UnPack": unpacks an image packet or a mega pack into a folder beside it
  // and lists the files again; the MD5 in the chosen file's name is checked
  // (and logged) once the file's head has passed its checks.
  void GetSubImageFromPacket();
  // Unpacks the image packet at `path` into PacketSaveFolder(path) and, when
  // `clearRows`, lists its files as the only rows: 0, or the kUnpack* code
  // of the step that stopped (after its box). Callers may ignore it. Every
  // check, the length of every name it writes included, is made before the
  // first file is written. `nameCheck`, when given, runs once the packet's
  // head has passed its checks, before the rest is read: true when the
  // loaded layout is to go once every check of the packet has passed (a
  // packet brings its own); a refused packet leaves it loaded.
  int32_t LoadPacketImage(const std::string& path, int32_t clearRows, const std::function<bool()>& nameCheck = {});
  // Unpacks the mega pack at `path` into MegaPackSaveFolder(path): its
  // packet (unpacked as LoadPacketImage unpacks one) and its user-data
  // files, which become the user-data rows. 0, or the kMega* code of the
  // step that stopped; the packet's checks, as every other, pass before
  // anything is written. `nameCheck` runs once the mega pack's description
  // (its sizes, its names) and its packet's head have passed, and decides
  // for its packet.
  int32_t UnpackMegaPack(const std::string& path, int32_t clearRows, const std::function<bool()>& nameCheck = {});

  // --- small handlers ---
  // ForMP / ForOTA: "RAW Data" unchecked, "RAW Data" and "Compress Data" shown.
  void OnPackModeMpOta();
  // ". . .": a chosen folder becomes the text of the output-folder edit.
  void OnChooseSaveFolder();

  // --- command-line jobs (qvxmptessalydlg_jobs.cpp) ---
  // Before InitDialog: sets the mode flags and the chip code from the
  // arguments (1: JSON job, 2: hand-over, 4: folder job). A JSON job's
  // standard output moves to its log file and the job file is read into
  // JsonReadConfig. 0 to go on; otherwise the run's exit code: -1 no
  // argument or the log cannot be opened (stderr names it), -2 the job file
  // cannot be read or is not a JSON object, -3 a wrong argument count.
  int32_t ParseCommandLine(std::vector<std::string> args);
  // Prints, once, the lines ParseCommandLine found about keys and values of
  // the job file that the job passes over (JsonJobKeyWarnings).
  void WriteJobFileWarnings();
  // After InitDialog, on the hidden dialog: fills the dialog from the job as
  // a user would and runs the pack. 0 when the pack was done; -11 when it
  // was not, -12 when a folder job's input folder has no "flash map.ini",
  // -14 when the job names no pack mode (nothing is packed then).
  int32_t RunCommandLinePack(std::vector<std::string> args);
  // RunCommandLinePack within the job's run.
  int32_t RunCommandLineJob(const std::vector<std::string>& args);
  // The one catch of a job's steps (ParseCommandLine, RunCommandLinePack):
  // `step`'s exit code, or -11 with "Pack error!" and the cause when it
  // throws (a lack of memory, or any other failure no step caught).
  int32_t RunJobNet(const std::function<int32_t()>& step);
  // Applies JsonReadConfig to the dialog: layout, pack mode and option,
  // output, the image rows and the "User Data" box. 1, or 0 (with the
  // reason printed, nothing packed) when the "Flash Map" cannot be read or
  // an image of the job is none a job knows or has no row of this chip.
  int32_t ApplyJsonJob(const std::string& jobPath);
  // The job's path (column 1) or address (column 2) for image `name` into
  // the first row of that type, checked as an edited cell.
  void LoadListItem(const std::string& name, int32_t column);
  // Loads the folder's "flash map.ini" (any letter case; boxes print in a
  // job): 1, or 0 after "Error! Lack of flash map file!\r\n".
  int32_t FindLayoutInFolder(const std::string& folder);
  // Places the folder's image files (names holding ".bin") as Browse does.
  void AddFilesFromFolder(const std::string& folder);

  // --- OTA header hand-off (qvxmptessalydlg_ota.cpp) ---
  // "Gen OTA Bank0" / "Gen OTA Bank1" (1083; the bank menu's commands reach
  // it by its click): the rows go to the OTA header dialog for the bank its
  // caption names; a header it writes becomes that bank's header row.
  void OnGenOTAHeader();
  // 1 when the "Flash Size" text, read as decimal KBytes, is below 16 MiB.
  static int32_t FlashBelow16MB(std::string_view flashSizeText);

  // --- helpers ---
  // The MD5 of the buffer appended to `md5` as 32 lower-case hex digits; 0,
  // or -4 when the buffer cannot be hashed (`md5` unchanged).
  static int CalculateFileMD5(const uint8_t* data, uint32_t length, std::string& md5);
  // The same over a file's bytes given as consecutive pieces.
  static int CalculatePiecesMD5(BytePieces pieces, std::string& md5);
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
  std::unique_ptr<CShowFlashDlg> m_pShowFlashDlg;      // the flash map window
  std::unique_ptr<CUserDataDlg> m_pUserDataDlg;        // the user-data dialog
  std::map<int32_t, FileAddrFixInfo> m_rowFixInfo;     // fixed facts per row
  int32_t m_nChipCode = -1;
  int32_t m_bResetTool = 0;
  int32_t m_bCmdJob = 0;      // a JSON or folder job runs (set before InitDialog)
  uint8_t m_bPackError = 0;
  // The last pack's outputs took their names: the pack has succeeded, and
  // nothing that fails after (a line that cannot be printed) undoes that.
  bool m_bPackCommitted = false;
  int32_t m_bHandOver = 0;    // hand-over mode (set before InitDialog)
  int32_t m_bMakeSaveFolder = 0;  // a folder job: the pack makes its output folder once its checks pass
  CEditListCtrl m_listCtrl{IDC_LIST_FILES};
  uint32_t m_nTypeCount = 0;  // layout rows offered as fixed type rows
  int32_t m_bOptionalTypes = 0;
  std::string m_strLog;
  std::string m_strSettingPath;
  std::string m_strLayoutPath;
  std::optional<LayoutFileStamp> m_layoutFileTime;  // empty: no layout loaded
  // Why the last LoadLayout could not read its file (missing, not a regular
  // file, too large); empty when it was read or unchanged.
  std::string m_strLayoutReadError;
  // What the JSON job file holds that the job passes over, to be printed
  // after "Tessaly Ini".
  std::vector<std::string> m_jobFileWarnings;
  // The first key under "Files" or "Images" of the JSON job file that
  // names no image a job knows, as the file writes it (`Files: "APP"`);
  // empty when there is none.
  std::string m_jobUnknownImage;
  // Where the job file names each image it gives, as the file writes it:
  // `Files: "DSP Patch Image"`, or under "Images", which wins.
  std::map<std::string, std::string> m_jobImagePlaces;
  // The "Flash Size" entry the loaded layout selects, in bytes: the job's
  // flash; 0 without a layout (the chip's largest entry is the limit then).
  uint64_t m_layoutFlashBytes = 0;
  // The layout's FLASH_SIZE when it selects no "Flash Size" entry (the
  // chip's largest is selected then), for the refusals that name the flash;
  // empty when it selects one or no layout is loaded.
  std::string m_layoutFlashSizeUnmatched;
  std::vector<int32_t> m_userDataRows;
  std::vector<uint32_t> m_writeStarts;  // image ranges for the flash map window
  std::vector<uint32_t> m_writeSizes;
  std::vector<std::string> m_writeNames;  // the image type of each range, for the overlap stop
  std::string m_strFlashSize;           // the "Flash Size" text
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
  void ClearLayout();
  // An unpacked packet's layout replaces the loaded one: the loaded one goes.
  void DropLayoutForUnpack();
  // The largest input file (an image, a user-data file) the flash can take:
  // the layout's flash, or the chip's largest "Flash Size" without one.
  InputLimit InputSizeLimit() const;
  // Gives the operator and the user-data dialog that limit.
  void ApplyInputSizeLimit();
  // A box of the unpack command; a job-output line in a command-line job.
  void UnpackBox(std::string_view text);
  // Writes the files and layout of a packet whose every check has passed,
  // into its save folder, every path claimed in `writes`: 0, or the
  // kUnpack* code of the write that failed (undone, then its box).
  int32_t WriteCheckedPacket(CheckedPacket& packet, UndoableWrites& writes);
  // Lists the written packet's files as the only rows when `clearRows` and
  // lets the loaded layout go when `dropLayout`.
  void ListUnpackedPacket(const CheckedPacket& packet, int32_t clearRows, bool dropLayout);
  // "Packet File: Unpack Done", the last line of an unpack, once its files
  // are kept.
  void LogUnpackDone();
  // The steps of UnpackMegaPack: its description read into the job, every
  // other check (sizes, names, paths, its packet's from the copy that is
  // written), then the writes; each 0 or the kMega* code after its box.
  int32_t ReadMegaPackDescription(const std::string& path, FileReader& reader, std::vector<uint8_t>& start);
  int32_t ReadCheckedMegaPack(const std::string& path, const std::function<bool()>& nameCheck, CheckedMegaPack& mega);
  int32_t WriteCheckedMegaPack(CheckedMegaPack& mega, int32_t clearRows);
  static std::string MegaSizeError(const std::string& path, const std::string& why);
  // The box of a mega pack whose packet did not unpack, after the packet's
  // own `box` (when given): kMegaPacketFailed.
  int32_t MegaPacketStops(const std::string& packetName, const std::string& box);
  // The settings file the user-data dialog keeps its rows in.
  std::string UserDataSettingsPath() const;
  // The unpacked user-data files of `job` become the user-data rows.
  void StoreUnpackedUserData(const PackConfig& job);
  std::string RowType(int32_t row) const { return m_listCtrl.GetItemText(row, 0); }
  uint32_t TypeRowCount() const;  // rows below m_nTypeCount that exist
  void SetCellText(int32_t row, int32_t column, std::string text, uint32_t color);
  // Marks a cell red (`which`: 1 text, 2 background) and keeps why, for the
  // second line of the pack's "Setting is not correct!" stop.
  void MarkCellError(int32_t row, int32_t column, int32_t which, std::string cause);
  // Why the row is refused: the cause of its first red cell, "" when none is known.
  std::string RowErrorCause(int32_t row) const;
  // The first two ranges of the flash map that share a byte, as a line that
  // names their image types and flash addresses; "" when none do.
  std::string FirstOverlapText() const;
  void DeleteAddedRow(int32_t row);
  // The pack command's steps and its rows as texts.
  PackOutcome RunPack();
  // RunPack's steps: each check returns the outcome that ends the run, or
  // nothing to go on; WritePack writes once they have all passed.
  struct PackRun;
  std::optional<PackOutcome> CheckPackInputs(PackRun& run);
  std::optional<PackOutcome> LoadPackRows(PackRun& run);
  std::optional<PackOutcome> CheckPackJob(PackRun& run);
  std::optional<PackOutcome> CheckPackSlots(const PackRun& run);
  std::optional<PackOutcome> CheckPackPlan(const PackRun& run, const CPackData& packData);
  PackOutcome WritePack(const PackRun& run, CPackData& packData);
  // A stop of the pack: the box (an "Error" box when `errorBox`), the error flag.
  PackOutcome PackStop(std::string_view text, bool errorBox = false);
  // A question of the pack: true to go on.
  bool PackQuestion(std::string_view text);
  // The flash map window's overlap flag, and showing it as "Show Detail" does.
  bool FlashMapOverlaps() const;
  void ShowFlashMapWindow();
  // The user-data dialog's rows, read through its hidden window.
  std::vector<UserDataItem> ReadUserDataRows();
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
  // The inputs of the run in progress (see RunEntry), lent to the operator.
  std::unique_ptr<LoadedInputs> runInputs_;
  // Runs `action` as one run of the operator, or as part of the one running.
  void WithRunInputs(const Handler& action);
  std::vector<std::pair<int32_t, Handler>> deferred_;

  // ==== control handlers (qvxmptessalydlg_handlers.cpp) ====================
 public:
  // Where the main window's view shows the window: its right edge and the
  // vertical centre of "Show Detail", in screen pixels.
  struct WindowPlacement {
    int32_t right = 0;
    int32_t detailCentreY = 0;
  };
  // Installed by the main window's view; without one (a job) both are 0.
  void SetPlacementQuery(std::function<WindowPlacement()> query) { placementQuery_ = std::move(query); }
  WindowPlacement QueryPlacement() const { return placementQuery_ ? placementQuery_() : WindowPlacement{}; }

  // "Show Detail": shows the flash map window beside the dialog or hides it.
  void OnShowDetail();
  // Refreshes the flash map, places it beside the dialog and shows it; the
  // button then reads "Hide". Also the pack command's overlap stop.
  void ShowFlashDetail();
  // "Flash Size" changed: a shown flash map is drawn anew for the new size.
  void OnFlashSizeChange();
  // "User Data" button: the user-data dialog over the flash range the
  // layout leaves for user data; the "User Data" box tells whether it
  // ended with OK.
  void OnUserDataButton();
  // "Save Path": the output-folder edit and its ". . ." button follow the box.
  void OnSavePath();
  // "File Name": the name edit follows the box; checked, it gets a proposal.
  void OnFileName();
  // "ImgPacketFile[_Patch_<v>][_App_<v>].bin" from the rows' version cells.
  std::string ProposePacketFileName() const;
  // EN_CHANGE of the name edit: characters a file name cannot hold go.
  void OnFileNameFilter();
  // EN_CHANGE of the hex edit: the text ends before its first non-hex digit.
  void OnHexFilter();
  // "ForCFU": "RAW Data" and "Compress Data" hidden and unchecked.
  void OnPackModeCfu();
  // "Compress Data" / "RAW Data": in OTA mode each excludes the other.
  void OnCompressData();
  void OnRawData();
  // "Merge OTA Bank Mode": the operator's other layout table, rows rebuilt.
  void OnMergeOtaBankMode();
  // "Reset Tessaly": flips the reset mark and the button's look, then restarts.
  void OnResetTool();
  // Marks a restart and ends the dialog as its close button does; the
  // application starts the new instance once Destroy() has saved the settings.
  void RestartTool();
  bool RestartRequested() const { return restartRequested_; }
  // The default rows of the operator's current layout table, set up as at
  // the start, with the layout's facts and the OTA headers read anew; 1.
  int RebuildImageRows();
  // Menu 140: the split button's caption, then its click.
  void OnBankSelect(int32_t bank);
  // The window menu's item that opens the About box (command IDM_ABOUTBOX).
  static constexpr std::string_view kAboutMenuText = "About QVXMPTessaly\xE2\x80\xA6";
  // WM_SYSCOMMAND: IDM_ABOUTBOX (the low four bits are the system's) runs
  // the About box modally; any other command is left to the window manager.
  void OnSysCommand(int32_t command);

 private:
  void RegisterHandlers();
  // In OTA mode with `clicked` checked, `other` is unchecked and disabled;
  // otherwise `other` is enabled again.
  void ExcludeInOtaMode(int32_t clicked, int32_t other);

  std::function<WindowPlacement()> placementQuery_;
  bool rowChecksQuiet_ = false;  // see LogRowCheck
  bool restartRequested_ = false;
  bool fileNameFiltering_ = false;  // the name filter runs (its own EN_CHANGE re-enters)
  // ==== end of control handlers =============================================
};

}  // namespace tessaly
