#include "app/qvxmptessaly.h"

#include <system_error>

#include "app/chipnames.h"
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
  return "exe";
}

bool CQVXMPTessalyApp::DefaultPathExists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec) && !ec;
}

std::string CQVXMPTessalyApp::PathExtension(std::string_view path) {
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
  if (!std::filesystem::is_directory(tools, ec)) {
    std::filesystem::create_directory(tools, ec);
    if (ec || !std::filesystem::is_directory(tools, ec)) return kExitSetup;
  }
  const std::filesystem::path settings = tools / "PackSetting.ini";
  const std::string code = std::to_string(HandOverChipCode(chipName));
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
  const int32_t code = stored.empty() ? -1 : ParseDecimalI32(stored);
  if (code != -1) return {ChipChoice::kStored, code};

  if (ui.RunModal(dialog) != IDOK) return {ChipChoice::kCancelled, -1};
  const int32_t chosen = dialog.GetICType();
  if (!store.Write(settings, "PackFile", "PACK_IC_TYPE", std::to_string(chosen))) {
    return {ChipChoice::kNotStored, chosen};
  }
  return {ChipChoice::kStored, chosen};
}

bool CQVXMPTessalyApp::CloseMainDialog(CQVXMPTessalyDlg& dialog) {
  dialog.Destroy();
  if (!dialog.RestartRequested()) return true;
  if (dialog.host().restarter.Restart()) return true;
  TESSALY_TRACE("RestartTool: the new instance did not start\n");
  return false;
}

bool CQVXMPTessalyApp::WriteHandOverDone(const std::filesystem::path& file) {
  return WriteIniString(file, "Done", "Done", "Done");
}

}  // namespace tessaly
