/*
 * Turns argv[1..] into a run mode and then carries that mode out. A JSON or folder job runs on a
 * hidden main dialog. A hand-over first writes its chip and layout into ./Tools. An interactive
 * start takes its chip code from the settings file or from the chip-type dialog before the main
 * dialog runs modally. ParseArguments must run before InitInstance, which keeps the mode and sets
 * m_exitCode for ExitInstance. All text goes through env_.output, which the constructor points at
 * flushed standard output when it is empty.
 */
#include "app/qvxmptessaly.h"

#include <csignal>
#include <cstdio>
#include <new>
#include <system_error>
#include <utility>

#include "app/chipnames.h"
#include "app/cmdjobhelpers.h"
#include "app/ictypeselectdlg.h"
#include "app/qvxmptessalydlg.h"
#include "app/settingsstore.h"
#include "platform/host.h"
#include "platform/ini.h"
#include "platform/numparse.h"
#include "platform/trace.h"

namespace tessaly {
namespace {

constexpr std::string_view kCmdError = "cmd error!\r\n";
// The program's own spelling, kept: scripts may look for it.
constexpr std::string_view kParameterError = "paramter error!\r\n";

// The code HandOverChipCode falls back to when the hand-over's chip name maps to none.
constexpr int32_t kDefaultChip = 0x6093C;

}  // namespace

std::string_view RunModeName(RunMode mode) {
  switch (mode) {
    case RunMode::kExe:
      return "exe";
    case RunMode::kCmdJson:
      return "cmd_json";
    case RunMode::kCmdVeldrin:
      return "cmd_veldrin";
    case RunMode::kCmdPackFolder:
      return "cmd_pack_folder";
  }
  // Reached only for a value outside the enumerators, such as a cast integer; such a value is
  // named like the interactive mode.
  return "exe";
}

bool CQVXMPTessalyApp::DefaultPathExists(const std::filesystem::path& path) {
  std::error_code ec;
  // An error while checking counts as absent, so an unreadable path is refused just as a missing
  // one is.
  return std::filesystem::exists(path, ec) && !ec;
}

std::string CQVXMPTessalyApp::PathExtension(std::string_view path) {
  // Example: "C:\jobs/a.b\job.JSON" gives the name "job.JSON" and ".JSON", which does not equal
  // ".json"; "dir.d/file" gives "", because the dot is not in the last element.
  const size_t cut = path.find_last_of("/\\");
  const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot));
}

CommandLineMode CQVXMPTessalyApp::ParseArguments(std::span<const std::string> args, const PathExists& exists) {
  CommandLineMode out;
  for (const std::string& arg : args) {
    if (!arg.empty()) out.args.push_back(arg);
  }
  // This tests the unfiltered list, so {""} gets past this check, leaves out.args empty and falls
  // to the parameter error.
  if (args.empty()) return out;  // the interactive dialog

  switch (out.args.size()) {
    case 1:
      if (PathExtension(out.args[0]) == ".json" && exists(out.args[0])) {
        out.mode = RunMode::kCmdJson;
      } else {
        out.error = kCmdError;
      }
      break;
    case 2:
      if (PathExtension(out.args[0]) == ".ini" && exists(out.args[0])) {
        out.mode = RunMode::kCmdVeldrin;
      } else {
        out.error = kCmdError;
      }
      break;
    // The four arguments are not judged here; the folder job's own steps judge them.
    case 4:
      out.mode = RunMode::kCmdPackFolder;
      break;
    default:  // none left after dropping the empty ones, 3, or more than 4
      out.error = kParameterError;
      break;
  }
  return out;
}

int32_t CQVXMPTessalyApp::HandOverChipCode(std::string_view chipName) {
  return CommandNameToChipCode(chipName).value_or(kDefaultChip);
}

int32_t CQVXMPTessalyApp::PrepareHandOverSettings(const std::filesystem::path& tools, std::string_view layoutPath,
                                                  std::string_view chipName) {
  std::error_code ec;
  // When creation fails, or a non-folder of that name exists, the second is_directory stays false
  // and the setup fails.
  if (!std::filesystem::is_directory(tools, ec)) {
    std::filesystem::create_directory(tools, ec);
    if (ec || !std::filesystem::is_directory(tools, ec)) return kExitSetup;
  }
  const std::filesystem::path settings = tools / "PackSetting.ini";
  const std::string code = std::to_string(HandOverChipCode(chipName));
  // The file is deleted only when it holds another code (a missing file reads as ""). Removing a
  // file that does not exist is no error, so a first run passes.
  if (ReadIniString(settings, "PackFile", "PACK_IC_TYPE", "") != code) {
    std::filesystem::remove(settings, ec);
    if (ec) return kExitSetup;
  }
  if (!WriteIniString(settings, "PackFile", "IDC_MFCBUTTONPACK_LOAD_LAYOUT", layoutPath) ||
      !WriteIniString(settings, "PackFile", "PACK_IC_TYPE", code)) {
    return kExitSetup;
  }
  return kExitDone;
}

ChipSelection CQVXMPTessalyApp::SelectInteractiveChip(SettingsStore& store, const std::filesystem::path& settings,
                                                      HostUi& ui, CICTypeSelectDlg& dialog) {
  const std::string stored = store.Read(settings, "PackFile", "PACK_IC_TYPE", "");
  // A stored "-1" is taken as an empty key, so the dialog asks again.
  const int32_t code = stored.empty() ? -1 : ParseDecimalI32(stored);
  if (code != -1) return {ChipChoice::kStored, code};

  // A cancel returns before any write, so the settings keep no chip.
  if (ui.RunModal(dialog) != IDOK) return {ChipChoice::kCancelled, -1};
  const int32_t chosen = dialog.GetICType();
  if (!store.Write(settings, "PackFile", "PACK_IC_TYPE", std::to_string(chosen))) {
    // The chosen code is still returned, and InitInstance passes it on to the dialog.
    return {ChipChoice::kNotStored, chosen};
  }
  return {ChipChoice::kStored, chosen};
}

bool CQVXMPTessalyApp::CloseMainDialog(CQVXMPTessalyDlg& dialog) {
  // Destroy runs first so that a restarted instance reads the settings this one has just saved.
  dialog.Destroy();
  if (!dialog.RestartRequested()) return true;
  if (dialog.host().restarter.Restart()) return true;
  TESSALY_TRACE("RestartTool: the new instance did not start\n");
  return false;
}


CQVXMPTessalyApp::CQVXMPTessalyApp(AppEnv env)
    : env_(std::move(env)), m_icTypeDlg(std::make_unique<CICTypeSelectDlg>()) {
  if (!env_.output) {
    env_.output = [](std::string_view text) {
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
    };
  }
}

CQVXMPTessalyApp::~CQVXMPTessalyApp() = default;

void CQVXMPTessalyApp::Output(std::string_view text) const { env_.output(text); }

bool CQVXMPTessalyApp::NeedsDisplay(const CommandLineMode& mode) {
  return mode.error.empty() && (mode.mode == RunMode::kExe || mode.mode == RunMode::kCmdVeldrin);
}

bool CQVXMPTessalyApp::InitInstance(const CommandLineMode& mode) {
  m_runMode = mode.mode;
  if (!mode.error.empty()) {
    Output(mode.error);
    m_exitCode = kExitCommandLine;
    return false;
  }
  // Jobs skip the chip choice and the modal run; RunJob sets the exit code.
  if (m_runMode == RunMode::kCmdJson || m_runMode == RunMode::kCmdPackFolder) {
    RunJob(mode);
    return false;
  }

  // A hand-over leaves -1 here; its ParseCommandLine sets the chip from the arguments.
  int32_t chip = -1;
  if (m_runMode == RunMode::kCmdVeldrin) {
    if (PrepareHandOverSettings(std::filesystem::path(kToolsFolder), mode.args[0], mode.args[1]) != kExitDone) {
      const std::string text = "MPTessaly: " + (std::filesystem::path(kToolsFolder) / "PackSetting.ini").string() +
                               " could not be written\n";
      std::fwrite(text.data(), 1, text.size(), stderr);
      m_exitCode = kExitSetup;
      return false;
    }
  } else {
    const ChipSelection chosen = SelectInteractiveChip(env_.settings, std::filesystem::path(kSettingsFile), env_.host.ui, *m_icTypeDlg);
    // A cancel leaves m_exitCode at kExitDone, so a start the user abandoned exits with 0.
    if (chosen.outcome == ChipChoice::kCancelled) return false;
    chip = chosen.code;
  }

  CQVXMPTessalyDlg dlg(MainDialogEnv{env_.host, env_.settings, env_.output, env_.createPackOper});
  // A choice the settings file could not keep still reaches the dialog.
  dlg.m_nChipCode = chip;
  if (m_runMode == RunMode::kCmdVeldrin) {
    // The hand-over's arguments are read before the modal run; any non-zero code ends the run
    // without showing the dialog.
    const int32_t parsed = dlg.ParseCommandLine(mode.args);
    if (parsed != kExitDone) {
      m_exitCode = parsed;
      return false;
    }
  }
  env_.host.ui.RunModal(dlg);
  // A failed restart is only traced and does not change the exit code.
  CloseMainDialog(dlg);
  // The completion flag is written once the dialog has closed, whatever happened inside it.
  if (m_runMode == RunMode::kCmdVeldrin && !WriteHandOverDone(std::filesystem::path(kHandOverDoneFile))) {
    const std::string text = "MPTessaly: " + std::string(kHandOverDoneFile) + " could not be written\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    m_exitCode = kExitSetup;
  }
  return false;
}

void CQVXMPTessalyApp::RunJob(const CommandLineMode& mode) {
  // A job's standard output is only its log: a reader that went away (a
  // pipe into `head`) must neither kill the job half way nor change its
  // status. Writes then fail with EPIPE and are dropped.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args = mode.args;
  if (m_runMode == RunMode::kCmdPackFolder) {
    m_exitCode = PrepareFolderJob(args, env_.output);
    if (m_exitCode != kExitDone) return;
  }
  const bool json = m_runMode == RunMode::kCmdJson;
  CQVXMPTessalyDlg dlg(MainDialogEnv{env_.host, env_.settings, env_.output, env_.createPackOper});
  // Only a folder job lets the pack create its output folder.
  dlg.m_bMakeSaveFolder = m_runMode == RunMode::kCmdPackFolder ? 1 : 0;
  // A job file there is not the memory to read or parse fails the run as
  // any lack of memory in the pack does.
  m_exitCode = dlg.RunJobNet([&] { return dlg.ParseCommandLine(args); });
  // Without its log a JSON job has nowhere to say how it ended.
  const bool logOpen = !json || m_exitCode != kExitLogOrInput;
  // InitDialog runs only after the arguments were read; a chip without an operator stops the run
  // before any packing.
  if (m_exitCode == kExitDone) {
    if (!dlg.InitDialog()) {
      // The box naming the chip has been printed.
      m_exitCode = kExitUnknownChip;
    } else {
      m_exitCode = dlg.RunCommandLinePack(args);
    }
  }
  // A job that packed has succeeded: what cannot be had for its last line
  // or the dialog's teardown does not turn it into a failure.
  const auto afterRun = [this](const auto& step) {
    // Only std::bad_alloc is caught; every other exception leaves RunJob.
    try {
      step();
    } catch (const std::bad_alloc&) {
      // After a failed pack the lack of memory is thrown on, so the caller sees it.
      if (m_exitCode != kExitDone) throw;
    }
  };
  // Teardown runs on every path, including a parse failure, and before the final log line.
  afterRun([&] { dlg.Destroy(); });
  afterRun([&] {
    // Example: a JSON job whose log could not be opened ends with -1 and prints neither line; a
    // folder job never prints one.
    if (json && logOpen) Output(m_exitCode == kExitDone ? "Pack done!\r\n" : "Pack fail!\r\n");
  });
}

bool CQVXMPTessalyApp::WriteHandOverDone(const std::filesystem::path& file) {
  // The file ends up holding section [Done] with the key Done=Done.
  return WriteIniString(file, "Done", "Done", "Done");
}

}  // namespace tessaly
