#pragma once
// The application: what CQVXMPTessalyApp decides before any dialog exists.
// The arguments are argv[1..] as the shell split them; the run mode follows
// from their count and form, and a hand-over run prepares its settings file
// here. Nothing in this file needs a display or Qt.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/settingsstore.h"

namespace tessaly {

class CBasePackOper;
class CICTypeSelectDlg;
class CQVXMPTessalyDlg;
class HostUi;
struct Host;

enum class RunMode {
  kExe,            // no argument: the interactive dialog
  kCmdJson,        // one argument: a JSON job file
  kCmdVeldrin,     // two arguments: layout file and chip name, handed over by Veldrin
  kCmdPackFolder,  // four arguments: chip name, pack mode, input folder, output folder
};

// "exe", "cmd_json", "cmd_veldrin" or "cmd_pack_folder".
std::string_view RunModeName(RunMode mode);

// The outcome of reading the arguments.
struct CommandLineMode {
  RunMode mode = RunMode::kExe;
  std::vector<std::string> args;  // the arguments that are not empty, in order
  // Empty when the mode may start; otherwise the line for standard output
  // ("cmd error!\r\n" or "paramter error!\r\n") and the run ends.
  std::string error;
};

// The chip of an interactive start.
enum class ChipChoice {
  kStored,     // the settings hold a chip code (chosen now or before)
  kCancelled,  // the chip-type dialog was left without a choice: the program ends
  kNotStored,  // chosen, but the settings file could not keep it
};
struct ChipSelection {
  ChipChoice outcome = ChipChoice::kCancelled;
  int32_t code = -1;
};

// What a run is built with. Jobs run on the job host with the in-memory
// settings store; the interactive and hand-over runs on the display's host
// with the settings files.
struct AppEnv {
  Host& host;
  SettingsStore& settings;
  // Standard output as it is at each moment (a JSON job moves it to its log).
  std::function<void(std::string_view)> output{};
  // The main dialog's operator factory; the chip's own operator when empty.
  std::function<std::unique_ptr<CBasePackOper>(int32_t chipCode)> createPackOper{};
};

class CQVXMPTessalyApp {
 public:
  // Results of a run. The process exits with the value modulo 256 (-1 is
  // 255): every failure is non-zero, so scripts can tell a failed job.
  static constexpr int32_t kExitDone = 0;
  static constexpr int32_t kExitLogOrInput = -1;     // JSON log not writable, input folder missing
  static constexpr int32_t kExitSetup = -2;          // job file unreadable or not an object, output
                                                     // folders or ./Tools settings not written
  static constexpr int32_t kExitCommandLine = -3;    // "cmd error!", "paramter error!"
  static constexpr int32_t kExitPackFailed = -11;    // the pack did not complete
  static constexpr int32_t kExitNoLayout = -12;      // no "flash map.ini" in the input folder
  static constexpr int32_t kExitUnknownChip = -13;   // a chip the main dialog cannot start
  static constexpr int32_t kExitNoPackMode = -14;    // a folder job's mode names none of mp, ota, cfu

  using PathExists = std::function<bool(const std::filesystem::path&)>;

  explicit CQVXMPTessalyApp(AppEnv env);
  ~CQVXMPTessalyApp();
  CQVXMPTessalyApp(const CQVXMPTessalyApp&) = delete;
  CQVXMPTessalyApp& operator=(const CQVXMPTessalyApp&) = delete;

  // The whole run of the mode ParseArguments chose: the settings of a
  // hand-over, the chip of an interactive start (asking through the
  // chip-type dialog), then the main dialog modally, or hidden with the job
  // run in it. A JSON job's log ends "Pack done!\r\n" or "Pack fail!\r\n".
  // Always false: the run is over when it returns.
  bool InitInstance(const CommandLineMode& mode);
  // The process's exit code: 0 when the run did what it was asked, one of
  // the kExit values otherwise.
  int32_t ExitInstance() const { return m_exitCode; }

  // Modes that show windows: the interactive start and the hand-over. Jobs
  // and rejected command lines run without a display.
  static bool NeedsDisplay(const CommandLineMode& mode);

  // Reads argv[1..]: empty arguments are dropped (a list of only empty ones
  // is a parameter error); one argument is a JSON job when it ends exactly in
  // ".json" and exists, two a hand-over when the first ends exactly in ".ini"
  // and exists, four a folder job; any other count is a parameter error.
  static CommandLineMode ParseArguments(std::span<const std::string> args,
                                        const PathExists& exists = DefaultPathExists);

  // The extension of a path's last element, from its last '.' ("" for
  // none); '/' and '\' both end an element.
  static std::string PathExtension(std::string_view path);

  // The chip code the hand-over's chip name stands for: the exact short
  // name ("6093C" ...), 0x6093C for any other text, lower case included.
  static int32_t HandOverChipCode(std::string_view chipName);

  // Prepares "<tools>/PackSetting.ini" for a hand-over: creates the folder
  // `tools` when missing, deletes the file when it holds another chip (so a
  // change of chip starts from default settings) and writes [PackFile]
  // IDC_MFCBUTTONPACK_LOAD_LAYOUT = layoutPath and PACK_IC_TYPE = the chip
  // code in decimal. kExitDone, or kExitSetup when the folder, the deletion
  // or a key cannot be made.
  static int32_t PrepareHandOverSettings(const std::filesystem::path& tools, std::string_view layoutPath,
                                         std::string_view chipName);

  // Writes [Done] Done=Done to `file` ("./VeldrinSetting.ini") after a
  // hand-over run; false when it cannot be written.
  static bool WriteHandOverDone(const std::filesystem::path& file);

  // The chip of an interactive start: [PackFile] PACK_IC_TYPE of `settings`
  // read as a signed decimal number (-1 when empty; any other value, 0 and
  // unknown codes included, is used as it is and the main dialog judges
  // it). At -1 the chip-type dialog runs modally on `ui`; its choice is
  // written back in decimal. Nothing is written when it is cancelled.
  static ChipSelection SelectInteractiveChip(SettingsStore& store, const std::filesystem::path& settings,
                                             HostUi& ui, CICTypeSelectDlg& dialog);

  static bool DefaultPathExists(const std::filesystem::path& path);

  // The end of the main dialog's run: Destroy() (the settings are saved),
  // then, when "Reset Tessaly" asked for it, a new instance of the program
  // through the dialog's host. False only when that start failed (traced).
  static bool CloseMainDialog(CQVXMPTessalyDlg& dialog);

  // Files of the working folder: the hand-over's settings folder and
  // completion flag, and the interactive start's settings file.
  static constexpr std::string_view kToolsFolder = "./Tools";
  static constexpr std::string_view kHandOverDoneFile = "./VeldrinSetting.ini";
  static constexpr std::string_view kSettingsFile = kPackSettingsFile;

 private:
  void Output(std::string_view text) const;
  void RunJob(const CommandLineMode& mode);

  AppEnv env_;
  std::unique_ptr<CICTypeSelectDlg> m_icTypeDlg;
  RunMode m_runMode = RunMode::kExe;
  int32_t m_exitCode = kExitDone;
};

}  // namespace tessaly
