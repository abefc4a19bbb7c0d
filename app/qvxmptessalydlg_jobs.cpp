// Command-line jobs on the hidden main dialog: a JSON job file, or a chip
// name, pack mode, input folder and output folder. The dialog is filled as a
// user would fill it (layout, mode, output, rows) and the pack command runs.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/chipnames.h"
#include "app/cmdjobhelpers.h"
#include "app/qvxmptessaly.h"
#include "app/qvxmptessalydlg.h"
#include "core/jsonjob.h"
#include "platform/exedir.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/freshmemory.h"
#include "platform/inputfile.h"
#include "platform/showntext.h"
#include "platform/trace.h"

namespace tessaly {
namespace {

using App = CQVXMPTessalyApp;

constexpr std::string_view kParameterError = "parameter error!\r\n";
constexpr std::string_view kPackModeError = "pack mode error!\r\n";
constexpr std::string_view kLackLayout = "Error! Lack of flash map file!\r\n";
constexpr std::string_view kLoadJsonFailed = "Load Json File Failed:";
constexpr std::string_view kLayoutKey = "IDC_MFCBUTTONPACK_LOAD_LAYOUT";
// The objects of a job file whose keys are image names: an unknown one
// stops the job.
constexpr std::string_view kImageObjects[] = {"root.Files", "root.Images"};

// No path can be longer than this (PATH_MAX less its NUL), and no address
// or name a job gives comes near it. A longer text names nothing the job can
// use, and the dialog would copy it into every row that takes it from the
// element before: such a job is refused as it is read.
constexpr size_t kMaxJobText = 4095;

// Why the job's texts cannot be used, or "" when they can.
std::string JobTextTooLong(const PackConfig& job) {
  const auto check = [](std::string_view what, const std::string& text) -> std::string {
    if (text.size() <= kMaxJobText) return "";
    return std::string(what) + " holds " + std::to_string(text.size()) + " bytes, more than the " +
           std::to_string(kMaxJobText) + " any path or value may hold";
  };
  std::string why = check("\"Flash Map\"", job.flashMap);
  if (why.empty()) why = check("the output \"Path\"", job.output.path);
  if (why.empty()) why = check("the output \"Name\"", job.output.name);
  if (why.empty()) why = check("the \"Packet\" \"Name\"", job.packet.name);
  for (const auto& [name, image] : job.images) {
    if (why.empty()) why = check("the \"Path\" of \"" + ShownName(name) + "\"", image.path);
    if (why.empty()) why = check("the \"Address\" of \"" + ShownName(name) + "\"", image.address);
  }
  for (size_t i = 0; i < job.userData.size() && why.empty(); ++i) {
    const UserDataInfo& item = job.userData[i];
    const std::string element = "\"User Data\" element " + std::to_string(i + 1);
    why = check("the \"Path\" of " + element, item.path);
    if (why.empty()) why = check("the \"Name\" of " + element, item.name);
    if (why.empty()) why = check("the \"Address\" of " + element, item.address);
  }
  return why;
}

// The image a member of "Files" or "Images" gives; empty when it gives none.
std::string_view ImageOfMember(std::string_view object, const JsonMemberKey& member) {
  if (member.entry.empty()) return {};
  for (const PackImageName& image : PackImageNames()) {
    if (object == "root.Files" ? FilesShortName(image.name) == member.entry : image.name == member.entry)
      return image.name;
  }
  return {};
}

void WriteStderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

int32_t CQVXMPTessalyDlg::ParseCommandLine(std::vector<std::string> args) {
  std::string chipName;
  switch (args.size()) {
    case 0:
      return App::kExitLogOrInput;
    case 1: {
      m_bCmdJob = 1;
      std::string error;
      if (!RedirectStdoutToFile(JsonLogPath(ExecutableDir()), error)) {
        WriteStderr("MPTessaly: cannot open the job log " + error + "\n");
        return App::kExitLogOrInput;
      }
      // A job starts from the record as constructed, whatever ran before.
      JsonReadConfig() = PackConfig();
      // A job file there is not the memory to read is no fault of the file:
      // the reader throws, and the run fails as any run short of memory does.
      std::string why;
      const auto text = ReadInputFile(args[0], kMaxJobFileSize, why);
      if (!text) {
        WriteOutput(GetLogTimeStamp() + std::string(kLoadJsonFailed) + why + "\r\n");
        return App::kExitSetup;
      }
      const std::string_view json(reinterpret_cast<const char*>(text->data()), text->size());
      if (std::string why; JsonParseFunc(json.data(), json.size(), &why) != 0) {
        WriteOutput(GetLogTimeStamp() + std::string(kLoadJsonFailed) + ShownName(args[0]) + "\r\n" + why + "\r\n");
        return App::kExitSetup;
      }
      if (const std::string tooLong = JobTextTooLong(JsonReadConfig()); !tooLong.empty()) {
        WriteOutput(GetLogTimeStamp() + std::string(kLoadJsonFailed) + ShownName(args[0]) + "\r\n" + tooLong + "\r\n");
        return App::kExitSetup;
      }
      // Any other key the reader does not know, and a value of another kind
      // than its key takes, is passed over; the job goes on, but says so,
      // for the job it runs is then not the one its file seems to ask for.
      m_jobFileWarnings = JsonJobKeyWarnings(JsonSchemaTable(), json, kImageObjects);
      // An image key the job's table does not know would be dropped
      // without a word, and the pack would go on without that image. The
      // job stops for it once the chip's rows are known (ApplyJsonJob): the
      // refusal lists them. Every image is named back as the file names it.
      m_jobUnknownImage.clear();
      m_jobImagePlaces.clear();
      for (const std::string_view object : kImageObjects) {
        std::set<std::string_view> named;  // of keys alike, the reader reads the first
        for (const JsonMemberKey& member : JsonMemberKeys(JsonSchemaTable(), json, object)) {
          std::string place = std::string(object.substr(5)) + ": \"" + ShownName(member.key) + "\"";
          const std::string_view image = ImageOfMember(object, member);
          if (image.empty()) {
            if (m_jobUnknownImage.empty()) m_jobUnknownImage = std::move(place);
          } else if (named.insert(image).second) {
            // "Images" comes last and wins, as it does for the image's values.
            m_jobImagePlaces[std::string(image)] = std::move(place);
          }
        }
      }
      chipName = JsonReadConfig().icType;
      break;
    }
    // The chip text is kept as it was given: a refusal quotes it back.
    case 2:
      m_bHandOver = 1;
      chipName = LowerAscii(args[1]);
      JsonReadConfig().icType = args[1];
      break;
    case 4:
      m_bCmdJob = 1;
      chipName = LowerAscii(args[0]);
      JsonReadConfig().icType = args[0];
      break;
    default:
      WriteOutput(kParameterError);
      return App::kExitCommandLine;
  }
  // An unknown name leaves the chip unset; the dialog's start reports it.
  if (const auto code = JobChipNameToCode(chipName)) m_nChipCode = *code;
  return App::kExitDone;
}

void CQVXMPTessalyDlg::WriteJobFileWarnings() {
  for (const std::string& line : m_jobFileWarnings) WriteOutput(line + "\r\n");
  m_jobFileWarnings.clear();
}

int32_t CQVXMPTessalyDlg::RunCommandLinePack(std::vector<std::string> args) {
  // The whole job is one run: a file placed by the folder search is read
  // there once, and the pack packs those bytes.
  return RunJobNet([&] {
    int32_t result = App::kExitDone;
    WithRunInputs([&] { result = RunCommandLineJob(args); });
    return result;
  });
}

int32_t CQVXMPTessalyDlg::RunJobNet(const std::function<int32_t()>& step) {
  int32_t result = App::kExitDone;
  try {
    result = step();
  } catch (const std::bad_alloc& e) {
    // A pack whose outputs took their names has succeeded, whatever could
    // not be had after.
    if (m_bPackCommitted && !m_bPackError) return App::kExitDone;
    // A job that runs out of memory fails with a message, never aborts.
    ClearFailure();
    WriteOutput("Pack error!\r\n" + OutOfMemoryCauseOf(e) + "\r\n");
    result = App::kExitPackFailed;
  } catch (const std::exception& e) {
    // Any other failure no step caught: said as what it is.
    ClearFailure();
    WriteOutput("Pack error!\r\n" + std::string(e.what()) + "\r\n");
    result = App::kExitPackFailed;
  }
  return result;
}

int32_t CQVXMPTessalyDlg::RunCommandLineJob(const std::vector<std::string>& args) {
  if (args.size() == 1) {
    if (ApplyJsonJob(args[0]) == 0) return App::kExitPackFailed;
  } else if (args.size() == 4) {
    RunEntry([this] { OnRemoveAllRows(); });
    const std::string& mode = args[1];
    const PackModeKind kind = FolderJobPackMode(mode);
    if (kind != PackModeKind::kNone) {
      SetCheck(IDC_RADIO_PACK_FOR_MP, kind == PackModeKind::kMP ? BST_CHECKED : BST_UNCHECKED);
      SetCheck(IDC_RADIO_PACK_FOR_OTA, kind == PackModeKind::kOTA ? BST_CHECKED : BST_UNCHECKED);
      SetCheck(IDC_RADIO_PACK_FOR_CFU, kind == PackModeKind::kCFU ? BST_CHECKED : BST_UNCHECKED);
    }
    SetCheck(IDC_CHECK_PACK_SAVE_PATH, BST_CHECKED);
    SetWindowText(IDC_EDIT_PACKET_SAVED_PATH, (std::filesystem::path(args[3]) / mode).string());
    if (FindLayoutInFolder(args[2]) == 0) return App::kExitNoLayout;
    AddFilesFromFolder(args[2]);
  } else {
    return App::kExitCommandLine;
  }
  // With none of the three modes checked the pack would write nothing and
  // still end as done: a job that names no mode fails instead.
  if (GetCheck(IDC_RADIO_PACK_FOR_MP) != BST_CHECKED && GetCheck(IDC_RADIO_PACK_FOR_OTA) != BST_CHECKED &&
      GetCheck(IDC_RADIO_PACK_FOR_CFU) != BST_CHECKED) {
    WriteOutput(std::string(kPackModeError) +
                (args.size() == 1 ? JobPackModeCause(JsonReadConfig().packMode) : FolderJobPackModeCause(args[1])) +
                "\r\n");
    return App::kExitNoPackMode;
  }
  // The pack runs as if "Confirm" had been pressed. A job asks no question,
  // so every stop of the pack sets m_bPackError. A job's settings live in
  // memory: there is no "./PackSetting.ini" to delete afterwards.
  if (!SendCommand(IDC_BUTTON_PACK, BN_CLICKED)) {
    TESSALY_TRACE("RunCommandLinePack: no pack command\n");
    return App::kExitPackFailed;
  }
  return m_bPackError ? App::kExitPackFailed : App::kExitDone;
}

int32_t CQVXMPTessalyDlg::ApplyJsonJob(const std::string& /*jobPath: read by ParseCommandLine*/) {
  const PackConfig& job = JsonReadConfig();

  // Every image the job names must be one a job knows and have a row of
  // this chip. The refusal lists the rows a job can name: without a
  // display, it is where a job's author learns the names this chip takes.
  const auto jobNames = PackImageNames();
  std::vector<std::string> rows;
  for (int32_t row = 0; row < m_listCtrl.GetItemCount(); ++row) {
    std::string type = RowType(row);
    const bool named =
        std::any_of(jobNames.begin(), jobNames.end(), [&](const PackImageName& n) { return n.name == type; });
    if (named && std::find(rows.begin(), rows.end(), type) == rows.end()) rows.push_back(std::move(type));
  }
  // A name refused under "Files" is answered with the names "Files" takes:
  // an "Images" name there is the very mistake being refused.
  const auto refuse = [&](const std::string& refusal) {
    const bool underFiles = refusal.starts_with("Files: ");
    std::string listed;
    for (const std::string& row : rows)
      listed += (listed.empty() ? "\"" : ", \"") + ShownName(underFiles ? FilesShortName(row) : row) + "\"";
    WriteOutput(refusal + "\r\nthe rows of " + std::string(ChipCodeToCommandName(m_nChipCode)) + ": " + listed +
                "\r\n");
    return 0;
  };
  if (!m_jobUnknownImage.empty()) return refuse(m_jobUnknownImage + " is not an image name of a job");
  for (const auto& [name, image] : job.images) {
    if (image.path.empty() && image.address.empty()) continue;
    if (std::find(rows.begin(), rows.end(), name) != rows.end()) continue;
    const auto place = m_jobImagePlaces.find(name);
    return refuse((place != m_jobImagePlaces.end() ? place->second : "Images: \"" + ShownName(name) + "\"") +
                  " has no row for this chip");
  }

  bool layoutLoaded = false;
  if (!job.flashMap.empty()) {
    RunEntry([&] {
      if (LoadLayout(job.flashMap, 0) == 0) {
        layoutLoaded = true;
        // The packet carries the layout file.
        m_pPackOper->LoadFlashMapFile(job.flashMap);
      }
    });
    // A layout the job names but that cannot be read stops the job; one that
    // is read but malformed leaves the job's own addresses, as in the dialog.
    if (!m_strLayoutReadError.empty()) {
      WriteOutput("Flash Map cannot be loaded: " + m_strLayoutReadError + "\r\n");
      return 0;
    }
  }

  if (!job.packMode.empty()) {
    const PackModeWords words = ParsePackModeText(job.packMode);
    if (words.mode != PackModeKind::kNone) {
      SetCheck(IDC_RADIO_PACK_FOR_MP, words.mode == PackModeKind::kMP ? BST_CHECKED : BST_UNCHECKED);
      SetCheck(IDC_RADIO_PACK_FOR_OTA, words.mode == PackModeKind::kOTA ? BST_CHECKED : BST_UNCHECKED);
      SetCheck(IDC_RADIO_PACK_FOR_CFU, words.mode == PackModeKind::kCFU ? BST_CHECKED : BST_UNCHECKED);
    }
    if (words.option == PackOption::kRaw) SetCheck(IDC_CHECK_PACK_RAW, BST_CHECKED);
    if (words.option == PackOption::kCompress) SetCheck(IDC_CHECK_PACK_COMPRESS, BST_CHECKED);
  }

  if (!job.output.path.empty()) {
    SetCheck(IDC_CHECK_PACK_SAVE_PATH, BST_CHECKED);
    SetWindowText(IDC_EDIT_PACKET_SAVED_PATH, job.output.path);
  }
  if (!job.output.name.empty()) {
    SetCheck(IDC_CHECK_PACK_SAVE_NAME, BST_CHECKED);
    SetWindowText(IDC_EDIT_PACKET_SAVED_NAME, job.output.name);
  }

  // The map may change while rows are checked; walk a copy of its names.
  std::vector<std::string> names;
  for (const auto& entry : m_pPackOper->fileTypeMap) names.push_back(entry.first);
  for (const std::string& name : names) {
    // With a layout the layout's addresses stand.
    if (!layoutLoaded) LoadListItem(name, 2);
    LoadListItem(name, 1);
  }

  if (!job.userData.empty()) SetCheck(IDC_CHECK_USER_DATA, BST_CHECKED);
  return 1;
}

void CQVXMPTessalyDlg::LoadListItem(const std::string& name, int32_t column) {
  const auto& images = JsonReadConfig().images;
  const auto found = images.find(name);
  if (found == images.end()) return;
  const std::string& text = column == 1 ? found->second.path : found->second.address;
  for (int32_t row = 0; row < m_listCtrl.GetItemCount(); ++row) {
    if (m_listCtrl.GetItemText(row, 0) != name) continue;
    m_listCtrl.SetItemText(row, column, text);
    // As if the user had edited the cell.
    RunEntry([this, row, column] { OnCellChanged(row, column); });
    return;
  }
}

int32_t CQVXMPTessalyDlg::FindLayoutInFolder(const std::string& folder) {
  const auto names = ListFolderFiles(folder);
  const std::optional<std::string> layout = names ? FindLayoutFileName(*names) : std::nullopt;
  if (!layout) {
    // A layout that is there but no file (a FIFO, a folder, a link to
    // nothing) is named, so that the user does not look for a missing one.
    std::string text(kLackLayout);
    if (const std::optional<std::string> why = LayoutEntryNotAFile(folder)) text += *why + "\r\n";
    WriteOutput(text);
    return 0;
  }
  const std::string path = (std::filesystem::path(folder) / *layout).string();
  settings().Write(m_strSettingPath, "PackFile", kLayoutKey, path);
  RunEntry([&] {
    LoadLayout(path, 1);
    // A file refused as an input is not carried either.
    if (m_strLayoutReadError.empty()) m_pPackOper->LoadFlashMapFile(path);
  });
  return 1;
}

void CQVXMPTessalyDlg::AddFilesFromFolder(const std::string& folder) {
  // Every entry named as an image is tried, whatever it is: a FIFO, a
  // folder or a broken link is refused with a line like any other file.
  std::vector<std::string> paths;
  if (const auto names = ListFolderEntries(folder)) {
    for (const std::string& name : ImageFileNames(*names)) paths.push_back((std::filesystem::path(folder) / name).string());
  }
  // A file the job leaves out says so, and why: a folder may hold files of
  // another chip or stale copies that the user expects in the pack.
  std::vector<SkippedFile> skipped;
  RunEntry([&] { PlaceChosenFiles(paths, &skipped); });
  LogSkippedFiles(skipped);
}

}  // namespace tessaly
