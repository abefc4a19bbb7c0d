// The main dialog's pack command: from the rows to the raw images, the image
// packet with its mega pack, or the CFU files, and the packet record.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "app/chipcontrols.h"
#include "app/qvxmptessalydlg.h"
#include "app/stringtable.h"
#include "core/jsonjob.h"
#include "core/megapack.h"
#include "core/packdata.h"
#include "core/packettail.h"
#include "operators/cfufiles.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/freshmemory.h"
#include "platform/ini.h"
#include "platform/numparse.h"
#include "platform/showntext.h"

namespace tessaly {
namespace {

constexpr std::string_view kErrorCaption = "Error";
constexpr std::string_view kWarningCaption = "Warning";
// The first line of a pack that failed where no step said why: it ran out of
// memory, or met another failure that no step caught.
constexpr std::string_view kPackOutOfMemory = "Pack error!\r\n";

// The chip whose OTA packs carry user data in its type rows.
constexpr int32_t kChipUserDataInRows = 0x6093C;

constexpr std::string_view kBank0App = "Bank0 APP Image";

// An output's path as the log names it: absolute, so that it can be found.
std::string FullPath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(path, ec);
  return ec ? path : full.lexically_normal().string();
}

bool ControlShown(const CDialogModel& dlg, int32_t id) {
  const ControlState* control = dlg.FindControl(id);
  return control && control->visible;
}

}  // namespace

PackOutcome CQVXMPTessalyDlg::OnPack() {
  // One command: a layout tick during a box waits until the pack returns.
  PackOutcome outcome = PackOutcome::kFailed;
  m_bPackCommitted = false;
  RunEntry([this, &outcome] {
    try {
      outcome = RunPack();
    } catch (const std::bad_alloc& e) {
      // Once the outputs have their names the pack has succeeded.
      if (m_bPackCommitted) {
        outcome = PackOutcome::kDone;
        return;
      }
      // The last net: a step that ran out of memory without saying so still
      // ends the pack as a failure with a message. What the operator holds
      // goes first, so that the message itself finds memory.
      m_pPackOper->ResetImages();
      ClearFailure();
      outcome = PackStop(std::string(kPackOutOfMemory) + OutOfMemoryCauseOf(e) + "\r\n", true);
    } catch (const std::exception& e) {
      // Any other failure that no step caught is reported as what it is,
      // never as a lack of memory, and never aborts.
      m_pPackOper->ResetImages();
      ClearFailure();
      outcome = PackStop(std::string(kPackOutOfMemory) + e.what() + "\r\n", true);
    }
  });
  if (outcome == PackOutcome::kFailed) m_bPackError = 1;
  return outcome;
}

PackOutcome CQVXMPTessalyDlg::PackStop(std::string_view text, bool errorBox) {
  // The box goes when it is closed: the log pane keeps the message and its
  // cause. A job's output already has them through its own boxes.
  if (!m_bCmdJob) {
    std::string line(text);
    if (line.empty() || line.back() != '\n') line += "\r\n";
    AppendLog(line);
  }
  if (errorBox)
    host().ui.ShowMessage(text, kErrorCaption, MsgIcon::Error, MsgButtons::Ok);
  else
    host().ui.ShowMessage(text, kAppName, MsgIcon::None, MsgButtons::Ok);
  m_bPackError = 1;
  return PackOutcome::kFailed;
}

bool CQVXMPTessalyDlg::PackQuestion(std::string_view text) {
  return host().ui.Ask(text, kWarningCaption, MsgIcon::Warning);
}

namespace {

// The stop of a pack that packs no image: its writer's message and why.
std::string NothingPackedText(const std::string& packType, bool anyRowHoldsAFile) {
  return (packType == "CFU" ? "WritePayloadFiles error!\r\n" : "WritePacket error!\r\n") +
         std::string("no image was packed: ") +
         (anyRowHoldsAFile ? "none of the images listed goes into a file of this pack mode"
                           : "no row holds an image file") +
         "\r\n";
}

}  // namespace

// What one pack run carries from its checks to its writers.
struct CQVXMPTessalyDlg::PackRun {
  bool forOta = false;
  bool compress = false;      // "Compress Data"
  bool raw = false;           // "RAW Data"
  bool layoutLoaded = false;
  uint32_t otaTmpSize = 0;
  std::string packType;       // "MP", "OTA" or "CFU"
  std::string folder;         // the output folder, ending in '/'
  bool makeFolder = false;    // made once every check has passed
  bool layoutMissing = false; // a sized row whose layout size is unknown
  ImageBitmap fileIndicators; // the slots of the rows that hold a file
  ImageBitmap fixIndicators;  // the slots the layout sizes
};

PackOutcome CQVXMPTessalyDlg::RunPack() {
  // Check, then plan, then write: nothing is written, made or removed
  // before every check that the inputs and the job alone decide has passed.
  PackRun run;
  if (const std::optional<PackOutcome> stop = CheckPackInputs(run)) return *stop;
  if (const std::optional<PackOutcome> stop = CheckPackJob(run)) return *stop;
  if (const std::optional<PackOutcome> stop = CheckPackSlots(run)) return *stop;

  // The plan: the writer over the loaded operator merges the slots,
  // compresses the marked ones and builds the tail. Each step from here
  // that fails says why on a second line.
  ClearFailure();
  // Raw images and CFU files read a compressed slot's plain image, and so
  // does the packet when "Compress Data" is off; otherwise the build need
  // not copy a compressed image's payload.
  m_pPackOper->keepPlainImages = run.raw || run.packType == "CFU" || !run.compress;
  CPackData packData(*m_pPackOper);
  packData.SetChipCode(m_nChipCode);
  packData.SetOutputPath(m_strPacketPath);
  packData.SetMD5Callback(&CQVXMPTessalyDlg::CalculatePiecesMD5);
  // The writers' own lines join the run's output in the order they happen.
  packData.SetLogOutput([this](std::string_view line) { WriteOutput(line); });
  for (int32_t row = 0; row < m_listCtrl.GetItemCount(); ++row) {
    const std::string type = RowType(row);
    if (!m_pPackOper->FindFileType(type)) continue;
    EnsureRowFixInfo(row);
    packData.SetLayoutSize(type, m_rowFixInfo[row].GetFixedSize());
  }
  if (run.layoutLoaded) packData.SetLayoutSize(kOtaTmpSizeKey, static_cast<int32_t>(run.otaTmpSize));
  const auto flashKBytes = static_cast<uint32_t>(ParseDecimalI32(m_strFlashSize));
  packData.SetLayoutSize(kFlashSizeKey, static_cast<int32_t>(flashKBytes * 1024u));
  if (const std::optional<PackOutcome> stop = CheckPackPlan(run, packData)) return *stop;

  return WritePack(run, packData);
}

std::optional<PackOutcome> CQVXMPTessalyDlg::CheckPackInputs(PackRun& run) {
  run.forOta = GetCheck(IDC_RADIO_PACK_FOR_OTA) == BST_CHECKED;

  // User data into the write-side job record (or none at all).
  if (GetCheck(IDC_CHECK_USER_DATA) == BST_CHECKED) {
    const int result =
        m_nChipCode == kChipUserDataInRows && run.forOta ? PlaceUserDataInRows() : GetUserData();
    if (result != 0) return PackStop("Please set user data\r\n");
  } else {
    JsonWriteConfig().userData.clear();
  }

  // Rows refreshed; overlapping files stop the pack and show the map.
  CheckAllFiles();
  if (FlashMapOverlaps()) {
    const std::string which = FirstOverlapText();
    const PackOutcome stop =
        PackStop("There is file overlap in config!\r\n" + (which.empty() ? "" : which + "\r\n"));
    ShowFlashMapWindow();
    return stop;
  }

  // Packet name and output folder; the folder is made only once every
  // check has passed.
  m_strPacketName.clear();
  const bool namedByUser = GetCheck(IDC_CHECK_PACK_SAVE_NAME) == BST_CHECKED;
  const std::optional<std::string> name = ChoosePacketName(namedByUser, GetWindowText(IDC_EDIT_PACKET_SAVED_NAME));
  if (!name) return PackStop("Please set file name\r\n");
  m_strPacketName = *name;
  const bool folderByUser = GetCheck(IDC_CHECK_PACK_SAVE_PATH) == BST_CHECKED;
  const std::optional<std::string> folder =
      ChoosePacketFolder(folderByUser, GetWindowText(IDC_EDIT_PACKET_SAVED_PATH), m_bHandOver != 0);
  if (!folder) return PackStop("Please set saving path\r\n");
  run.folder = *folder;
  run.makeFolder = (!folderByUser && m_bHandOver) || m_bMakeSaveFolder;
  m_strPacketPath = *folder + m_strPacketName;

  // The rows into the operator.
  if (const std::optional<PackOutcome> stop = LoadPackRows(run)) return *stop;

  // Type rows that only carried user data are emptied again.
  if (m_nChipCode == kChipUserDataInRows && run.forOta) {
    for (const int32_t row : m_userDataRows) RemoveRow(row);
  }

  // Compression marks; the writer compresses them when it is built.
  run.layoutLoaded = !m_strLayoutPath.empty();
  run.otaTmpSize = run.layoutLoaded ? ReadLayoutOtaTmpSize(m_strLayoutPath) : 0;
  run.compress = GetCheck(IDC_CHECK_PACK_COMPRESS) == BST_CHECKED;
  run.raw = GetCheck(IDC_CHECK_PACK_RAW) == BST_CHECKED;
  const CompressionChoice choice{run.compress, run.raw, run.forOta, run.layoutLoaded, run.otaTmpSize};
  for (const std::string& type : CompressionMarks(choice, PackRows())) m_pPackOper->SetImageCompress(type);
  return std::nullopt;
}

std::optional<PackOutcome> CQVXMPTessalyDlg::LoadPackRows(PackRun& run) {
  m_pPackOper->ResetImages();
  const int32_t columns = m_listCtrl.GetColumnCount();
  for (int32_t row = 0; row < m_listCtrl.GetItemCount(); ++row) {
    const std::string type = RowType(row);
    for (int32_t column = 0; column < columns; ++column) {
      if (m_listCtrl.GetCellColor(row, column, kCellText) == kCellRed ||
          m_listCtrl.GetCellColor(row, column, kCellBackground) == kCellRed)
      {
        const std::string cause = RowErrorCause(row);
        return PackStop(type + ": Setting is not correct!\r\n" + (cause.empty() ? "" : cause + "\r\n"));
      }
    }
    const FileTypeInfo* info = m_pPackOper->FindFileType(type);
    if (!info) continue;
    EnsureRowFixInfo(row);
    const FileAddrFixInfo& fix = m_rowFixInfo[row];
    if (fix.otaBankSize == -1) {
      if (!info->sizeKey.empty()) run.layoutMissing = true;
    } else if (fix.otaBankSize != 0) {
      run.fixIndicators.Set(info->slot);
    }
    const std::string path = m_listCtrl.GetItemText(row, 1);
    std::string address = m_listCtrl.GetItemText(row, 2);
    if (path.empty() || address.empty()) continue;
    if (address.size() < 2 || address[1] != 'x') address = "0x" + address;
    if (m_pPackOper->SetSlotAddress(address, info->slot) != 0)
      return PackStop(type + ":Not Same addr for 2 sub bins\r\n", true);
    run.fileIndicators.Set(info->slot);
    ClearFailure();
    const int loaded = m_pPackOper->LoadImageFile(type, path);
    // The bytes loaded are not the ones the name promises: the file changed
    // after its check.
    if (loaded == kLoadMd5Mismatch) return PackStop(ShownName(path) + StringTableText(kResultMd5Error), true);
    if (loaded != 0) return PackStop(WithFailureCause(ShownName(path) + ":Load sub bin error!\r\n"), true);
  }
  return std::nullopt;
}

std::optional<PackOutcome> CQVXMPTessalyDlg::CheckPackJob(PackRun& run) {
  // The pack mode.
  if (GetCheck(IDC_RADIO_PACK_FOR_MP) == BST_CHECKED) run.packType = "MP";
  else if (run.forOta) run.packType = "OTA";
  else if (GetCheck(IDC_RADIO_PACK_FOR_CFU) == BST_CHECKED) run.packType = "CFU";
  if (run.packType.empty()) return PackStop("Please set pack mode\r\n", true);
  // A chip without CFU files keeps the base writer, which writes nothing.
  if (run.packType == "CFU" && !ControlShown(*this, IDC_RADIO_PACK_FOR_CFU))
    return PackStop("CFU files are not supported for this chip\r\n", true);

  // The dual-bank OTA raw images are rounded to the job's "DFU Block Size":
  // a block larger than one bank (or the flash, without a bank size) would
  // only pad them with gigabytes of 0xFF.
  if (run.raw && run.forOta) {
    const int32_t block = JsonReadConfig().otaInfo.dfuBlockSize;
    const uint32_t bankSize =
        run.layoutLoaded ? ParseHexU32(ReadIniString(m_strLayoutPath, "HighLevel", "OTA_BANK1_SIZE", "")) : 0;
    const uint64_t limit =
        bankSize != 0 ? bankSize : uint64_t{static_cast<uint32_t>(ParseDecimalI32(m_strFlashSize))} * 1024;
    if (block != kPackNotSet && (block < 1 || static_cast<uint64_t>(block) > limit)) {
      return PackStop("DFU Block Size " + std::to_string(block) + " is not between 1 and " + std::to_string(limit) +
                      "\r\n");
    }
  }

  // Required images for the mode.
  if (run.layoutMissing) {
    if (m_bCmdJob) {
      WriteOutput("flash map is not loaded!\r\n");
    } else if (ControlShown(*this, IDC_MFCBUTTONPACK_LOAD_LAYOUT) &&
               !PackQuestion("flash map is not loaded!\r\nContinue?")) {
      return PackOutcome::kCancelled;
    }
  } else {
    ImageBitmap warnIndicators;
    ImageBitmap errorIndicators;
    m_pPackOper->CheckRequiredImages(run.packType, run.fixIndicators, run.fileIndicators, warnIndicators,
                                     errorIndicators);
    std::string readyInfo;
    if (IsIndicator(errorIndicators)) {
      makeReadyInfo(readyInfo, errorIndicators);
      return PackStop("Error:\r\n" + readyInfo, true);
    }
    if (IsIndicator(warnIndicators)) {
      makeReadyInfo(readyInfo, warnIndicators);
      if (m_bCmdJob) WriteOutput("Warning:\r\n" + readyInfo);
      else if (!PackQuestion("Warning:\r\n" + readyInfo + "Continue?")) return PackOutcome::kCancelled;
    }
  }

  // CFU files of no image would be an empty payload, and an earlier run's
  // offer beside it would announce firmware that is gone: the run fails and
  // the output folder stays as it was.
  if (run.packType == "CFU" && !IsIndicator(run.fileIndicators))
    return PackStop(NothingPackedText(run.packType, false), true);
  return std::nullopt;
}

std::optional<PackOutcome> CQVXMPTessalyDlg::CheckPackSlots(const PackRun& run) {
  // Every image of a packet goes into the job's one flash, which is never
  // above the chip's largest: a slot (one image at one address, its files'
  // payloads together) and all slots together must fit it. The unpack
  // bounds by the chip's largest flash, so every packet written unpacks.
  const InputLimit limit = InputSizeLimit();
  const UnpackBound flash = limit.bytes != 0 ? UnpackBound{.bytes = limit.bytes, .what = limit.what}
                                             : UnpackPayloadBound(LargestFlashBytes(m_nChipCode));
  const std::string cause = SlotsAboveFlash(m_pPackOper->PackedSlots(), flash);
  if (cause.empty()) return std::nullopt;
  const std::string_view writer = run.packType == "CFU" ? "WritePayloadFiles error!\r\n" : "WritePacket error!\r\n";
  return PackStop(std::string(writer) + cause + "\r\n", true);
}

std::optional<PackOutcome> CQVXMPTessalyDlg::CheckPackPlan(const PackRun& run, const CPackData& packData) {
  if (run.packType == "CFU") return std::nullopt;  // its names hold the images' versions: the writer checks them
  // Every name but its MD5 is known, and the writers give them: one too
  // long for its folder stops the run before the first file, under the
  // message of the writer it is for.
  const std::string md5(32, '0');
  const bool megaPack = !JsonWriteConfig().userData.empty();
  std::vector<std::pair<std::string_view, std::string>> names;
  if (run.raw) {
    const bool mp = run.packType == "MP";
    for (std::string& name : packData.RawImageNames(mp, md5))
      names.emplace_back(mp ? "GenerateRawDataMP error!\r\n" : "GenerateRawDataOTA error!\r\n", std::move(name));
  }
  names.emplace_back("WritePacket error!\r\n", packData.PacketName(md5));
  if (megaPack) names.emplace_back("WritePacketWithUserData error!\r\n", packData.MegaPackName(md5));
  const std::string named = "-" + md5 + ".bin";
  for (const auto& [writer, name] : names) {
    std::string refusal = OutputNameRefusal(name);
    if (refusal.empty()) continue;
    // The cause shows where the MD5 goes; its lengths are the real name's.
    if (const size_t at = refusal.rfind(named); at != std::string::npos) refusal.replace(at, named.size(), "-<MD5>.bin");
    // As the writer's own stops are shown: the raw images' without the error box.
    return PackStop(std::string(writer) + refusal + "\r\n", !writer.starts_with("Generate"));
  }

  // The mega pack beside the packet: what the job alone refuses in it
  // (names, the description's length) stops the run before the first file.
  if (!megaPack) return std::nullopt;
  ImageBitmap storedPlain;  // the APP image, stored plain without "Compress Data"
  if (const FileTypeInfo* app = m_pPackOper->FindFileType(std::string(kBank0App)); app && !run.compress)
    storedPlain.Set(app->slot);
  const MegaPackCheck check = packData.CheckMegaPack(run.fileIndicators, storedPlain);
  if (check.refused()) return PackStop("WritePacketWithUserData error!\r\n" + check.cause + "\r\n", true);
  return std::nullopt;
}

PackOutcome CQVXMPTessalyDlg::WritePack(const PackRun& run, CPackData& packData) {
  if (run.makeFolder) {
    std::error_code ec;
    std::filesystem::create_directories(run.folder, ec);
    if (ec || !std::filesystem::is_directory(run.folder, ec)) {
      if (!m_bMakeSaveFolder) return PackStop("Create save folder error\r\n");
      return PackStop("failed to create output directories!\r\n" + ShownName(run.folder) + ": " +
                      (ec ? ec.message() : std::string("not a folder")) + "\r\n");
    }
  }

  // Every output is written whole under a temporary name first; only once
  // all of them and the record's text are ready does one short step name
  // them. A run that fails before, for want of memory or anything else,
  // leaves the output folder and the record as they were, and no temporary.
  OutputCommit outputs;

  // A writer's stop: its message, the name the outputs refused (when they
  // refused one) and the cause it noted.
  const auto writerStop = [&outputs](std::string text) {
    if (!outputs.cause().empty()) text += (text.ends_with('\n') ? "" : "\r\n") + outputs.cause() + "\r\n";
    return WithFailureCause(text);
  };

  // Raw images before the packet.
  if (run.raw) {
    if (run.packType == "MP") {
      if (packData.GenerateRawDataMP(run.fileIndicators, &outputs) != 0)
        return PackStop(writerStop("GenerateRawDataMP error!"));
    } else if (packData.GenerateRawDataOTA(run.fileIndicators, &outputs) != 0) {
      return PackStop(writerStop("GenerateRawDataOTA error!"));
    }
  }

  // Without "Compress Data" the packet carries the APP image plain.
  if (!run.compress) m_pPackOper->ClearImageCompress(std::string(kBank0App));

  // The packet (and its mega pack), or the CFU files.
  if (run.packType == "CFU") {
    ClearFailure();
    m_pPackOper->cfuFilesWritten.clear();
    struct Lend {
      const CBasePackOper& oper;
      ~Lend() { oper.cfuOutputs = nullptr; }
    } lend{*m_pPackOper};
    m_pPackOper->cfuOutputs = &outputs;
    const int result = m_pPackOper->WritePayloadFiles(run.fileIndicators, run.fixIndicators, packData.outputBase());
    if (result != 0) {
      // An image without its version or type records stops the run where
      // it is met, and the files planned before it are still named: the
      // cause names those the commit left (its text made before it).
      if (result == kCfuNoVersion || result == kCfuNoImageType) {
        std::vector<std::string> planned;
        for (const std::filesystem::path& name : outputs.names()) planned.push_back(name.string());
        const std::string left = CfuLeftFilesText(planned);
        AddFailureDetail(outputs.Commit() ? left : outputs.cause());
        return PackStop(WithFailureCause("WritePayloadFiles error!\r\n"), true);
      }
      return PackStop(writerStop("WritePayloadFiles error!\r\n"), true);
    }
  } else {
    if (packData.WritePacket(run.fileIndicators, outputs) != 0)
      return PackStop(writerStop("WritePacket error!\r\n"), true);
    if (!JsonWriteConfig().userData.empty() && packData.megaPackOutcome() != MegaPackOutcome::kWritten) {
      const std::string text = "WritePacketWithUserData error!\r\n";
      const std::string& cause = packData.megaPackCause();
      return PackStop(cause.empty() ? WithFailureCause(text) : text + cause + "\r\n", true);
    }
  }

  std::vector<std::string> written = packData.rawImagePaths();
  if (run.packType == "CFU") {
    written.insert(written.end(), m_pPackOper->cfuFilesWritten.begin(), m_pPackOper->cfuFilesWritten.end());
  } else {
    written.push_back(packData.packetPath());
    if (!packData.megaPackPath().empty()) written.push_back(packData.megaPackPath());
  }
  // A pack that wrote nothing (CFU files of no image at all) has not packed:
  // saying "created" and "done" would leave the user looking for files.
  if (written.empty()) return PackStop(NothingPackedText(run.packType, IsIndicator(run.fileIndicators)), true);

  // What the commit and the lines after it need, built before it: the log
  // names every file written (a desktop user sees no standard output), and
  // the record goes to its file by its full path.
  std::vector<std::string> lines{"Image packet has been created.\r\n"};
  for (const std::string& path : written) lines.push_back("Written: " + ShownName(FullPath(path)) + "\r\n");
  const std::string record = PacketInfoRecord();
  const std::filesystem::path recordFile = FullPath(m_strPacketInfoPath);
  std::string recordCause;
  recordCause.reserve(recordFile.native().size() + 160);
  outputs.BeforeCommit();

  // The commit: the renames, the CFU removals before them, the record.
  ClearFailure();
  if (!outputs.Commit()) {
    const std::string first = run.packType == "CFU" ? "WritePayloadFiles error!\r\n" : "WritePacket error!\r\n";
    return PackStop(outputs.cause().empty() ? first : first + outputs.cause() + "\r\n", true);
  }
  m_bPackCommitted = true;
  // The outputs stand; a record that cannot be kept is only reported.
  bool recorded = true;
  try {
    recorded = AppendPacketInfo(recordFile, record, recordCause);
  } catch (const std::bad_alloc&) {
    recorded = false;  // its cause could not be had; the record was not appended
  }

  // The run has succeeded: a line that cannot be printed for want of memory
  // is lost, the run's result is not, and it still ends as done.
  try {
    outputs.AfterCommit();
    packData.LogNamed();
    for (const std::string& line : lines) AppendLog(line);
    if (!recorded) AppendLog("Write PacketInfo.txt failed\r\n" + recordCause + "\r\n");
  } catch (const std::bad_alloc&) {
  }
  try {
    if (m_bCmdJob) {
      WriteOutput("Pack done!");
    } else if (m_bHandOver) {
      EndDialog(IDOK);
    } else {
      host().ui.ShowMessage("Pack done!", kAppName, MsgIcon::None, MsgButtons::Ok);
    }
  } catch (const std::bad_alloc&) {
  }
  return PackOutcome::kDone;
}

// --- the flash map window ----------------------------------------------------

bool CQVXMPTessalyDlg::FlashMapOverlaps() const { return m_pShowFlashDlg && m_pShowFlashDlg->m_bOverlap != 0; }

void CQVXMPTessalyDlg::ShowFlashMapWindow() {
  if (!m_pShowFlashDlg || m_pShowFlashDlg->IsWindowVisible()) return;
  ShowFlashDetail();
}

// --- user data -----------------------------------------------------------------

std::vector<UserDataItem> CQVXMPTessalyDlg::ReadUserDataRows() {
  // The dialog's rows, restored from the settings; a job's own user data
  // replaces them.
  m_pUserDataDlg->CreateHidden();
  // A job's entries are placed against the same flash range as the
  // dialog's rows: no address means the next free one, an address below the
  // flash base is an offset from it.
  if (m_bCmdJob) {
    SetUserDataRange();
    m_pUserDataDlg->SetUserDataFromJob(JsonReadConfig());
  }
  std::vector<UserDataItem> items = m_pUserDataDlg->GetUserDataList();
  m_pUserDataDlg->DestroyWindow();
  return items;
}

int CQVXMPTessalyDlg::GetUserData() {
  const std::vector<UserDataItem> items = ReadUserDataRows();
  if (items.empty()) return -1;
  if (CheckUserDataConflict(items) != 0) return -2;
  std::vector<UserDataInfo>& list = JsonWriteConfig().userData;
  list.clear();
  for (const UserDataItem& item : items) {
    ClearFailure();
    std::optional<std::vector<uint8_t>> data = ReadWholeFile(item.path, m_pUserDataDlg->FileSizeLimit());
    if (!data) {
      const std::string text = WithFailureCause("GetUserData: Open user Data file failed\n");
      if (!m_bCmdJob) AppendLog(text);  // the box goes; the log pane keeps why the pack stopped
      host().ui.ShowMessage(text, kAppName, MsgIcon::None, MsgButtons::Ok);
      return -2;
    }
    UserDataInfo tempUserData;
    tempUserData.name = GetFileNameOfPath(item.path);
    tempUserData.address = item.address;
    tempUserData.size = static_cast<int32_t>(data->size());
    tempUserData.data = std::move(data);
    list.push_back(std::move(tempUserData));
  }
  return 0;
}

int CQVXMPTessalyDlg::PlaceUserDataInRows() {
  const std::vector<UserDataItem> items = ReadUserDataRows();
  if (items.empty()) return -1;
  m_userDataRows.clear();
  if (CheckUserDataConflict(items) != 0) return -2;
  // The files travel in the type rows here: a list an earlier pack left
  // would otherwise become a mega pack of stale files.
  JsonWriteConfig().userData.clear();
  for (const UserDataItem& item : items) {
    for (uint32_t row = 0; row < m_nTypeCount && row < static_cast<uint32_t>(m_listCtrl.GetItemCount()); ++row) {
      const auto r = static_cast<int32_t>(row);
      const std::string type = RowType(r);
      if (m_pPackOper->CheckImageFile(type, item.path) == 0) {
        m_listCtrl.SetItemText(r, 1, item.path);
        m_listCtrl.SetItemText(r, 2, item.address);
        m_userDataRows.push_back(r);
        break;
      }
      // A refused probe dropped the type's version record: the row's own
      // file is checked again so that its dependencies still count.
      const std::string own = m_listCtrl.GetItemText(r, 1);
      if (!own.empty()) m_pPackOper->CheckImageFile(type, own);
    }
  }
  return 0;
}

int CQVXMPTessalyDlg::CheckUserDataConflict(std::vector<UserDataItem> items) {
  std::vector<FlashSpan> spans;
  std::vector<std::string> names;  // what each range is, for the cause
  for (size_t i = 0; i < items.size(); ++i) {
    const UserDataItem& item = items[i];
    spans.push_back({item.addressValue, static_cast<uint64_t>(item.addressValue) + item.size});
    names.push_back("user-data entry " + std::to_string(i + 1) + " (" + ShownName(item.path) + ")");
  }
  for (int32_t row = 0; row < m_listCtrl.GetItemCount(); ++row) {
    const uint64_t start = ParseHexU32(m_listCtrl.GetItemText(row, 2));
    const auto size = static_cast<uint32_t>(ParseDecimalI32(m_listCtrl.GetItemText(row, 3)));
    spans.push_back({start, start + size});
    names.push_back("the " + RowType(row) + " row" + (m_listCtrl.GetItemText(row, 1).empty() ? ", which has no file," : ""));
  }
  const std::optional<FlashSpanClash> clash = FirstFlashSpanClash(spans, m_pPackOper->flashBase);
  if (!clash) return 0;
  // Each range by what it is and where it lies: "user-data entry 2
  // (/data/b.bin) at 0x00900000-0x009000FF".
  const auto range = [&](size_t i) {
    char text[64];
    if (spans[i].end > spans[i].start)
      std::snprintf(text, sizeof text, " at 0x%08llX-0x%08llX", static_cast<unsigned long long>(spans[i].start),
                    static_cast<unsigned long long>(spans[i].end - 1));
    else
      std::snprintf(text, sizeof text, " at 0x%08llX", static_cast<unsigned long long>(spans[i].start));
    return names[i] + text;
  };
  std::string cause;
  if (clash->before) {
    cause = range(*clash->before) + " and " + range(clash->span) + " share flash";
  } else {
    char base[16];
    std::snprintf(base, sizeof base, "0x%08X", m_pPackOper->flashBase);
    cause = range(clash->span) + " starts below the flash base " + base;
  }
  if (m_bCmdJob) {
    WriteOutput("User Data Conflict with Image!\r\n" + cause + "\r\n");
  } else {
    AppendLog("User Data Conflict with Image!\r\n" + cause + "\r\n");
    host().ui.ShowMessage("User Data Conflict with Image!\r\n" + cause, kAppName, MsgIcon::None, MsgButtons::Ok);
  }
  return -1;
}

// --- rows and the packet record ------------------------------------------------

std::vector<PackRowText> CQVXMPTessalyDlg::PackRows() const {
  std::vector<PackRowText> rows;
  for (int32_t row = 0; row < m_listCtrl.GetItemCount(); ++row) {
    rows.push_back({m_listCtrl.GetItemText(row, 0), m_listCtrl.GetItemText(row, 1), m_listCtrl.GetItemText(row, 2),
                    m_listCtrl.GetItemText(row, 3)});
  }
  return rows;
}

void CQVXMPTessalyDlg::makeReadyInfo(std::string& out, const ImageBitmap& bits) const {
  out += ReadyInfoText(PackRows(), m_pPackOper->fileTypeMap, bits);
}

std::string CQVXMPTessalyDlg::PacketInfoRecord() {
  std::vector<std::string> paths;
  for (int32_t row = 0; row < m_listCtrl.GetItemCount(); ++row) paths.push_back(m_listCtrl.GetItemText(row, 1));
  return BuildPacketInfoRecord(host().clock.Now(), paths, m_strPacketName);
}

}  // namespace tessaly
