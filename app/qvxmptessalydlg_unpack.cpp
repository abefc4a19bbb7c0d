// The unpack command: an image packet or a mega pack back into its image
// files, its flash layout file and its user-data files, written into a
// folder beside the chosen file and listed in the rows again.
//
// Everything read from the file is checked before the first file is
// written: lengths against the file, names against IsPlainFileName and
// against what the save folder takes (NAME_MAX, PATH_MAX), so a forged
// packet neither reads past its bytes nor writes outside its folder, and a
// refused one writes nothing.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/chipcontrols.h"
#include "app/chipnames.h"
#include "app/qvxmptessalydlg.h"
#include "app/stringtable.h"
#include "core/jsonjob.h"
#include "core/md5check.h"
#include "core/megapack.h"
#include "core/packetread.h"
#include "core/packettail.h"
#include "core/unpackplan.h"
#include "operators/tirn1packoper.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/showntext.h"
#include "platform/trace.h"
#include "platform/undoablewrites.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

constexpr size_t kDigestLen = 32;
// 0, 201 (no "-" or fewer than 32 characters after the last one) or 200
// (the 32 characters after the last "-" are not the file's MD5).
int CheckPacketFileName(const std::string& path) {
  const std::string title = CQVXMPTessalyDlg::GetFileNameOfPath(path);
  const size_t dash = title.rfind('-');
  if (dash == std::string::npos || title.size() - dash - 1 < kDigestLen) return 201;
  return VerifyFileMD5(path, title.substr(dash + 1, kDigestLen)) == 0 ? 0 : 200;
}

// The dialog's chip as a user knows it: its short name, else its code.
std::string ChipText(int32_t code) {
  const std::string_view name = ChipCodeToCommandName(code);
  if (!name.empty()) return std::string(name);
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(code));
  return text;
}

// The chips a packet's head names, as a user knows them.
std::string PacketChipText(uint8_t version, uint8_t chipByte) {
  const std::vector<int32_t> codes = ChipCodesOfPacket(version, chipByte);
  char byte[48];
  std::snprintf(byte, sizeof byte, "chip byte %u, packet version %u", chipByte, version);
  if (codes.empty()) return std::string("a chip this program does not know (") + byte + ")";
  std::string text;
  for (size_t k = 0; k < codes.size(); ++k) {
    text += (k == 0 ? "" : k + 1 == codes.size() ? " or " : ", ") + ChipText(codes[k]);
  }
  return text + " (" + byte + ")";
}

// The step's first line and the cause it returned; without one, the cause
// noted on the way, if any. Either way the note is cleared.
std::string StepFailure(std::string_view firstLine, const std::string& cause) {
  if (cause.empty()) return WithFailureCause(firstLine);
  ClearFailure();
  return std::string(firstLine) + cause + "\r\n";
}

std::string HexAddress(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", address);
  return text;
}

// What stopped an unpack's step: the value it returns and its box.
struct Refusal {
  int32_t code = 0;
  std::string box;
};

// Reads the head of the packet of `length` bytes that `readAt` gives (a
// file, or a copy of it in memory) and weighs it before any image is read:
// its own checks (every length it states against `length`), then each
// slot whose claim the head and the first bytes of its image show, against
// the chip's largest flash. A refusal takes the head and a few bytes of
// each slot, whatever the packet's length. `path` names the packet in the
// boxes; `head` keeps the entries for the read that follows.
std::optional<Refusal> WeighPacketHead(const PacketBytesAt& readAt, uint64_t length, const std::string& path,
                                       int32_t chipCode, CBasePackOper& oper, PacketHead& head) {
  using Dlg = CQVXMPTessalyDlg;
  std::string why;
  const std::optional<PacketReadResult> verdict = ReadPacketHead(
      readAt, length, PacketIndicatorLen(chipCode), ExpectedPacketChipByte(chipCode), head, &why);
  const auto readFailed = [] {
    return Refusal{Dlg::kUnpackOpenFailed, WithFailureCause("GetSubImageFromPacket: Open packet file failed\n")};
  };
  if (!verdict) return readFailed();
  switch (*verdict) {
    case PacketReadResult::kOk:
      break;
    case PacketReadResult::kTooShort:
      return Refusal{Dlg::kUnpackTooShort, "LoadPacketImage: Packet len < 44 bytes\n"};
    case PacketReadResult::kBadMagic:
      return Refusal{Dlg::kUnpackBadMagic, "LoadPacketImage: Packet header != 0x4D47\n"};
    case PacketReadResult::kWrongChip:
      // The head is there: a shorter file is kTooShort.
      return Refusal{Dlg::kUnpackWrongChip, "packet ic type error\n" + ShownName(Dlg::GetFileNameOfPath(path)) +
                                                " is a packet of " + PacketChipText(head.bytes[38], head.bytes[39]) +
                                                ", not of " + ChipText(chipCode) + "\r\n"};
    case PacketReadResult::kNoIndicator:
      return Refusal{Dlg::kUnpackNoIndicator, "LoadPacketImage: Packet subIndicator == 0\n"};
    case PacketReadResult::kBadLength:
      return Refusal{Dlg::kUnpackBadLength, "LoadPacketImage: Packet length error\n" + ShownName(path) + ": " + why + "\r\n"};
  }
  // Slots beyond the operator's count are never read (as below).
  const int32_t slotCount = std::min<int32_t>(oper.GetMaxImageCount(), static_cast<int32_t>(kImageSlotCount));
  std::vector<HeadSlotClaim> claims;
  std::array<uint8_t, kHeadClaimPeekLen> start{};
  for (const PacketSlotPlace& entry : head.entries) {
    if (entry.slot >= slotCount) continue;
    const std::span<uint8_t> peek = std::span<uint8_t>(start).first(std::min<size_t>(entry.size, start.size()));
    if (!readAt(entry.offset, peek)) return readFailed();
    claims.push_back({.index = entry.slot, .payload = oper.HeadPayloadOfSlot(entry.size, peek)});
  }
  // A refusal names the slot's files when the tail, read alone, can tell:
  // it is read only then, and only when it is short. The operator's tail
  // is as it was afterwards.
  constexpr uint64_t kNamingTailLimit = 1u << 20;
  const uint64_t tailLen = length - head.packetLen;
  std::vector<uint8_t> heldTail;
  bool tailRead = false;
  const auto namesOf = [&](size_t k) -> std::string {
    if (!tailRead) {
      tailRead = true;
      if (tailLen > kNamingTailLimit) return {};
      heldTail.swap(oper.tailData);
      oper.tailData.resize(static_cast<size_t>(tailLen));
      if (!readAt(head.packetLen, oper.tailData)) oper.tailData.clear();
    }
    return tailLen > kNamingTailLimit ? std::string() : oper.HeadSlotFileNames(claims, k);
  };
  std::string cause;
  const int weighed = WeighHeadClaims(claims, LargestFlashBytes(chipCode), cause, namesOf);
  if (tailRead && tailLen <= kNamingTailLimit) oper.tailData.swap(heldTail);
  if (weighed != 0) return Refusal{Dlg::kUnpackSplitFailed, StepFailure("UnPackPacket error\n", ShownName(path) + ": " + cause)};
  return std::nullopt;
}

}  // namespace

// A path an unpack writes, or a folder it makes, as a refusal names it.
struct UnpackPath {
  std::filesystem::path path;
  std::string what;
};

// A packet whose every check has passed, to be written: its stored images
// and tail are the operator's, which its plan points into.
struct CheckedPacket {
  std::string saveFolder;
  PacketUnpackPlan plan;
  std::array<uint32_t, kImageSlotCount> subFileAddr{};
  // Every file it writes into saveFolder, each path once: its sub-files,
  // then its layout when `carriesLayout`.
  std::vector<fs::path> outputs;
  bool carriesLayout = false;
};

namespace {

// The first path of `paths` (in the order they are written) that an earlier
// one, or a folder of `folders`, already takes, with both named: index and
// refusal. Two files of one name would leave only the second; a file at a
// folder's name cannot be written once the folder is made.
std::optional<std::pair<size_t, std::string>> SharedPath(std::span<const UnpackPath> paths,
                                                         std::span<const UnpackPath> folders = {}) {
  for (size_t k = 0; k < paths.size(); ++k) {
    const auto same = [&](const UnpackPath& other) { return other.path == paths[k].path; };
    const auto earlier = std::find_if(paths.begin(), paths.begin() + static_cast<ptrdiff_t>(k), same);
    const auto folder = std::find_if(folders.begin(), folders.end(), same);
    if (earlier == paths.begin() + static_cast<ptrdiff_t>(k) && folder == folders.end()) continue;
    const std::string other = folder != folders.end() ? folder->what : earlier->what;
    return std::pair(k, ShownName(paths[k].path.string()) + " would be both " + other + " and " + paths[k].what +
                            ": one would be lost");
  }
  return std::nullopt;
}

// Reads the packet whose head WeighPacketHead passed (through `readAt`)
// into the operator, each stored image into its slot and
// the tail into its own buffer, so the packet's bytes are held once, and
// makes every other check of its unpack into packet.saveFolder: its entries
// (CheckSubImagesOfPacket against the chip's largest flash) and the length
// of every name it will write, each under the message of the step that
// would write it. Slots beyond the operator's count are outside every loop
// over slots (the tail reader's too): they are not read.
std::optional<Refusal> ReadCheckedPacket(const PacketBytesAt& readAt, const PacketHead& head,
                                         const std::string& path, int32_t chipCode, CBasePackOper& oper,
                                         CheckedPacket& packet) {
  using Dlg = CQVXMPTessalyDlg;
  oper.ResetImages();
  const int32_t slotCount = std::min<int32_t>(oper.GetMaxImageCount(), static_cast<int32_t>(kImageSlotCount));
  const auto readFailed = [&oper] {
    oper.ResetImages();
    return Refusal{Dlg::kUnpackOpenFailed, WithFailureCause("GetSubImageFromPacket: Open packet file failed\n")};
  };
  for (const PacketSlotPlace& entry : head.entries) {
    if (entry.slot >= slotCount) continue;
    ImageSlot& image = oper.images[static_cast<size_t>(entry.slot)];
    SizeUnpackBuffer(image.data, entry.size, "the images of " + ShownName(path));
    if (!readAt(entry.offset, image.data)) return readFailed();
    image.size = entry.size;
    packet.subFileAddr[static_cast<size_t>(entry.slot)] = entry.address;
  }
  SizeUnpackBuffer(oper.tailData, head.length - head.packetLen, "the tail of " + ShownName(path));
  if (!readAt(head.packetLen, oper.tailData)) return readFailed();

  // No slot, and no sum of slots, may claim more payload than any pack for
  // this chip could have put in its flash (the chip's largest, whatever
  // layout the packet carries).
  PacketUnpackPlan& plan = packet.plan;
  if (oper.CheckSubImagesOfPacket(LargestFlashBytes(chipCode), plan) != 0) {
    return Refusal{Dlg::kUnpackSplitFailed,
                   StepFailure("UnPackPacket error\n", plan.cause.empty() ? std::string() : ShownName(path) + ": " + plan.cause)};
  }
  ClearFailure();
  // The first generation's tail has no layout entry: the layout file the
  // operator held before is not this packet's and must not be written
  // beside its files or loaded as if it had come with them.
  if (dynamic_cast<CTirn1PackOper*>(&oper) != nullptr) {
    oper.flashMapName.clear();
    oper.flashMapData.clear();
  }
  // Every name it writes is known: one that its folder cannot take stops the
  // unpack before its first file, not half way through them.
  if (const std::string refusal = OutputNameRefusal(packet.saveFolder); !refusal.empty())
    return Refusal{Dlg::kUnpackFolderFailed, StepFailure("Create save folder error\n", refusal)};
  if (const std::string refusal = PlannedNameRefusal(plan, packet.saveFolder); !refusal.empty())
    return Refusal{Dlg::kUnpackSaveFailed, StepFailure("SaveSubFile error\n", refusal)};
  if (!oper.flashMapData.empty()) {
    if (const std::string refusal = OutputNameRefusal(fs::path(packet.saveFolder) / oper.flashMapName); !refusal.empty())
      return Refusal{Dlg::kUnpackLayoutFailed, StepFailure("SaveFlashmap error\n", refusal)};
  }
  // Each file under a name of its own: the sub-files in tail order, then
  // the layout.
  std::vector<UnpackPath> paths;
  for (const PacketUnpackPlan::Slot& slot : plan.slotList) {
    for (size_t k = slot.firstFile; k < slot.firstFile + slot.fileCount; ++k)
      paths.push_back({fs::path(packet.saveFolder) / plan.files[k].name, "a file of slot " + std::to_string(slot.index)});
  }
  const size_t files = paths.size();
  if (!oper.flashMapData.empty()) paths.push_back({fs::path(packet.saveFolder) / oper.flashMapName, "the flash layout"});
  if (const auto shared = SharedPath(paths)) {
    if (shared->first < files) return Refusal{Dlg::kUnpackSaveFailed, StepFailure("SaveSubFile error\n", shared->second)};
    return Refusal{Dlg::kUnpackLayoutFailed, StepFailure("SaveFlashmap error\n", shared->second)};
  }
  for (UnpackPath& p : paths) packet.outputs.push_back(std::move(p.path));
  packet.carriesLayout = paths.size() > files;
  return std::nullopt;
}

// Makes the packet's save folder and claims each of its files, so that the
// unpack can be undone: nothing is written yet.
std::optional<Refusal> ClaimPacketOutputs(const CheckedPacket& packet, UndoableWrites& writes) {
  using Dlg = CQVXMPTessalyDlg;
  std::string cause;
  if (!writes.MakeFolder(packet.saveFolder, cause))
    return Refusal{Dlg::kUnpackFolderFailed, StepFailure("Create save folder error\n", cause)};
  for (size_t k = 0; k < packet.outputs.size(); ++k) {
    if (writes.Claim(packet.outputs[k], cause)) continue;
    const bool layout = packet.carriesLayout && k + 1 == packet.outputs.size();
    return layout ? Refusal{Dlg::kUnpackLayoutFailed, StepFailure("SaveFlashmap error\n", cause)}
                  : Refusal{Dlg::kUnpackSaveFailed, StepFailure("SaveSubFile error\n", cause)};
  }
  return std::nullopt;
}

}  // namespace

std::string CQVXMPTessalyDlg::UserDataSettingsPath() const { return m_pUserDataDlg->m_strSettingPath.string(); }

void CQVXMPTessalyDlg::StoreUnpackedUserData(const PackConfig& job) {
  // The hidden dialog checks the files as typed rows and stores them.
  m_pUserDataDlg->CreateHidden();
  m_pUserDataDlg->SetUserDataFromJob(job);
  m_pUserDataDlg->DestroyWindow();
}

void CQVXMPTessalyDlg::UnpackBox(std::string_view text) {
  if (m_bCmdJob) {
    WriteOutput(text);
    return;
  }
  // The box goes when it is closed; the log pane keeps the refusal and its
  // cause, as it keeps the pack's.
  std::string line(text);
  if (line.empty() || line.back() != '\n') line += "\r\n";
  AppendLog(line);
  host().ui.ShowMessage(text, kAppName, MsgIcon::None, MsgButtons::Ok);
}

void CQVXMPTessalyDlg::GetSubImageFromPacket() {
  FileChooser chooser;
  chooser.filter = "Bin Files (*.bin)|*.bin|All Files (*.*)|*.*||";
  const std::vector<std::string> chosen = host().ui.ChooseFiles(chooser);
  if (chosen.empty() || chosen.front().empty()) return;
  const std::string path = chosen.front();

  // The MD5 the file's name gives reads the whole file: it is checked once
  // the file's head has passed its own checks, which refuse a file that is
  // no packet, or claims more than the flash, in a few kilobytes. A packet
  // that proves to be itself brings its own layout, if any: the loaded one
  // goes, but only once the packet has passed its checks, so a packet of
  // another chip leaves the user's layout loaded.
  const auto checkName = [this, &path] {
    const int check = CheckPacketFileName(path);
    if (check != 0) {
      AppendLog("Merged File: \"" + ShownName(path) + "\"" + StringTableText(check));
    } else {
      AppendLog("Merged File: File Check OK \r\n");
    }
    return check == 0;
  };

  // The file is only read; a file shorter than two bytes matches neither kind.
  ClearFailure();
  errno = 0;
  const std::optional<std::vector<uint8_t>> head = ReadFilePrefix(path, 2);
  if (!head) {
    UnpackBox(WithFailureCause("GetSubImageFromPacket: Open packet file failed\n"));
    return;
  }
  const uint16_t word = static_cast<uint16_t>((*head)[0] | ((*head)[1] << 8));
  if (word == kPacketMagicWord) {
    LoadPacketImage(path, 1, checkName);
  } else if (word == kMegaPackMagicWord) {
    UnpackMegaPack(path, 1, checkName);
  } else {
    // The prefix is zero-padded: a file shorter than two bytes says so.
    std::error_code ec;
    const uintmax_t length = fs::file_size(path, ec);
    char first[32];
    if (!ec && length < 2) {
      std::snprintf(first, sizeof first, "it holds %ju byte%s", length, length == 1 ? "" : "s");
    } else {
      std::snprintf(first, sizeof first, "its first bytes are %02X %02X", (*head)[0], (*head)[1]);
    }
    UnpackBox("GetSubImageFromPacket: Unknown packet file\n\"" + ShownName(path) +
              "\" is neither an image packet nor a mega pack (" + first + ")\r\n");
  }
}

void CQVXMPTessalyDlg::DropLayoutForUnpack() {
  m_strLayoutPath.clear();
  m_layoutFileTime.reset();
  LoadLayout("", 0);
}

int32_t CQVXMPTessalyDlg::LoadPacketImage(const std::string& path, int32_t clearRows,
                                          const std::function<bool()>& nameCheck) {
  CBasePackOper& oper = *m_pPackOper;
  oper.ResetImages();

  ClearFailure();
  errno = 0;
  // The head is read and weighed before the rest: a refusal from it reads
  // nothing more.
  FileReader reader;
  if (!reader.Open(path) || !reader.size()) {
    UnpackBox(WithFailureCause("GetSubImageFromPacket: Open packet file failed\n"));
    return kUnpackOpenFailed;
  }
  const PacketBytesAt fromFile = [&reader](uint64_t offset, std::span<uint8_t> out) { return reader.ReadAt(offset, out); };
  PacketHead head;
  if (const std::optional<Refusal> refusal = WeighPacketHead(fromFile, *reader.size(), path, m_nChipCode, oper, head)) {
    UnpackBox(refusal->box);
    return refusal->code;
  }
  const bool dropLayout = nameCheck && nameCheck();
  ClearFailure();
  errno = 0;
  CheckedPacket packet;
  packet.saveFolder = PacketSaveFolder(path);
  if (const std::optional<Refusal> refusal = ReadCheckedPacket(fromFile, head, path, m_nChipCode, oper, packet)) {
    UnpackBox(refusal->box);
    return refusal->code;
  }
  // From here on, a stop (a refusal, a failed write, a lack of memory
  // thrown from any step) puts the folder back as it was.
  UndoableWrites writes;
  if (const std::optional<Refusal> refusal = ClaimPacketOutputs(packet, writes)) {
    writes.Undo();
    UnpackBox(refusal->box);
    return refusal->code;
  }
  if (const int32_t code = WriteCheckedPacket(packet, writes); code != 0) return code;
  ListUnpackedPacket(packet, clearRows, dropLayout);
  writes.Keep();
  LogUnpackDone();
  return 0;
}

void CQVXMPTessalyDlg::LogUnpackDone() {
  // The files stay whatever follows: a line that cannot be had for want of
  // memory is lost, the unpack is not.
  try {
    AppendLog("Packet File: Unpack Done \r\n");
  } catch (const std::bad_alloc&) {
  }
}

int32_t CQVXMPTessalyDlg::WriteCheckedPacket(CheckedPacket& packet, UndoableWrites& writes) {
  CBasePackOper& oper = *m_pPackOper;
  // Only this packet's files become rows; they are written one slot's
  // expansion at a time.
  oper.unPackSaveList.clear();
  if (oper.SaveCheckedSubImages(packet.plan, packet.saveFolder) != 0) {
    writes.Undo();
    UnpackBox(StepFailure("SaveSubFile error\n", packet.plan.cause) + writes.UndoFailures());
    return kUnpackSaveFailed;
  }
  if (oper.Unpack(packet.saveFolder) != 0) {
    writes.Undo();
    UnpackBox(WithFailureCause("SaveFlashmap error\n") + writes.UndoFailures());
    return kUnpackLayoutFailed;
  }
  return 0;
}

void CQVXMPTessalyDlg::ListUnpackedPacket(const CheckedPacket& packet, int32_t clearRows, bool dropLayout) {
  CBasePackOper& oper = *m_pPackOper;
  const std::string& savePath = packet.saveFolder;
  const std::array<uint32_t, kImageSlotCount>& subFileAddr = packet.subFileAddr;
  if (dropLayout) DropLayoutForUnpack();
  // The files and addresses of the type rows before they are emptied: a row
  // whose unpacked file is refused keeps its own, as Browse leaves it.
  std::vector<std::pair<std::string, std::string>> before;
  if (clearRows) {
    for (uint32_t row = 0; row < TypeRowCount(); ++row)
      before.emplace_back(m_listCtrl.GetItemText(static_cast<int32_t>(row), 1),
                          m_listCtrl.GetItemText(static_cast<int32_t>(row), 2));
    OnRemoveAllRows();
  }
  std::set<std::string> refusedTypes;
  while (!oper.unPackSaveList.empty()) {
    const UnPackSaveInfo saved = oper.unPackSaveList.front();
    oper.unPackSaveList.erase(oper.unPackSaveList.begin());
    for (const auto& [name, info] : oper.fileTypeMap) {
      if (info.slot != saved.slot) continue;
      if (saved.slot >= 0 && static_cast<size_t>(saved.slot) < subFileAddr.size()) {
        // AddUnpackedFileRow refuses such a file with its line.
        if (!m_bCmdJob && !UnkeptPathCause(saved.path).empty()) refusedTypes.insert(name);
        AddUnpackedFileRow(name, saved.path, HexAddress(subFileAddr[static_cast<size_t>(saved.slot)]));
      }
      break;
    }
  }
  for (size_t i = 0; i < before.size() && i < TypeRowCount(); ++i) {
    const auto row = static_cast<int32_t>(i);
    const auto& [path, address] = before[i];
    if (path.empty() || !m_listCtrl.GetItemText(row, 1).empty() || !refusedTypes.contains(RowType(row))) continue;
    m_listCtrl.SetItemText(row, 1, path);
    m_listCtrl.SetItemText(row, 2, address);
    CheckRowFile(row, path);
  }
  if (!oper.flashMapName.empty()) LoadLayout((fs::path(savePath) / oper.flashMapName).string(), 1);
  CheckRowDependencies();
  CheckAllFiles();
}

// The first line of a mega pack's refusal to write one of its files.
constexpr std::string_view kWriteError = "UnpackMegaPack: Open write file failed\n";

// A mega pack whose every check has passed, to be written.
struct CheckedMegaPack {
  std::string saveDir;
  std::vector<uint8_t> bodyBytes;  // its packet and user-data files, read once
  MegaPackBody body;               // views into bodyBytes
  CheckedPacket packet;            // read from body.packet
  std::vector<UnpackPath> paths;   // the packet's copy, then each user-data file
  bool dropLayout = false;
};

int32_t CQVXMPTessalyDlg::MegaPacketStops(const std::string& packetName, const std::string& box) {
  // The packet's own refusal stands for the mega pack's: its box, then
  // what was not unpacked.
  if (!box.empty()) UnpackBox(box);
  UnpackBox("UnpackMegaPack: the packet " + ShownName(packetName) + " inside could not be unpacked\r\n" +
            "the user data was not unpacked\r\n");
  return kMegaPacketFailed;
}

int32_t CQVXMPTessalyDlg::ReadMegaPackDescription(const std::string& path, FileReader& reader,
                                                  std::vector<uint8_t>& start) {
  ClearFailure();
  errno = 0;
  std::optional<std::vector<uint8_t>> file = reader.Open(path) ? ReadMegaPackStart(reader) : std::nullopt;
  if (!file) {
    UnpackBox(WithFailureCause("UnpackMegaPack: Open packet file failed\n"));
    return kMegaOpenFailed;
  }
  start = std::move(*file);
  MegaPackHead head;
  std::string why;
  if (!ReadMegaPackHead(start, head, &why)) {
    UnpackBox(MegaSizeError(path, why));
    return kMegaSizeError;
  }
  PackConfig& job = JsonReadConfig();
  job.Reset();
  // A description that is no JSON object describes no sizes.
  if (JsonParseFunc(reinterpret_cast<const char*>(head.json.data()), head.json.size()) != 0) {
    ClearFailure();
    UnpackBox(MegaSizeError(path, "its description (" + std::to_string(head.json.size()) +
                                      " bytes) is not a JSON object that states the sizes of its parts"));
    return kMegaSizeError;
  }
  if (ChipCodeOfMegaPackName(job.icType) != m_nChipCode) {
    UnpackBox("packet ic type error\n" + ShownName(GetFileNameOfPath(path)) + " is a mega pack for the chip \"" +
              ShownName(job.icType) + "\", not for " + ChipText(m_nChipCode) + "\r\n");
    return kMegaWrongChip;
  }
  return 0;
}

std::string CQVXMPTessalyDlg::MegaSizeError(const std::string& path, const std::string& why) {
  return "UnpackMegaPack: packet file size error\n" + ShownName(path) + ": " + why + "\r\n";
}

int32_t CQVXMPTessalyDlg::ReadCheckedMegaPack(const std::string& path, const std::function<bool()>& nameCheck,
                                              CheckedMegaPack& mega) {
  mega.saveDir = MegaPackSaveFolder(path);
  FileReader reader;
  std::vector<uint8_t> start;
  if (const int32_t code = ReadMegaPackDescription(path, reader, start); code != 0) return code;
  const PackConfig& job = JsonReadConfig();
  // Every size and every name is checked before anything is written.
  std::vector<int32_t> userSizes;
  userSizes.reserve(job.userData.size());
  for (const UserDataInfo& item : job.userData) userSizes.push_back(item.size);
  uint64_t need = static_cast<uint64_t>(std::max(job.packet.size, 0));
  bool sizesKnown = job.packet.size >= 0;
  for (const int32_t size : userSizes) {
    sizesKnown = sizesKnown && size >= 0;
    need += static_cast<uint64_t>(std::max(size, 0));
  }
  const fs::path packetPath = fs::path(mega.saveDir) / job.packet.name;
  // The packet inside is weighed by its head in the file before the body is
  // read, as its unpack would weigh it: a packet refused from its head is
  // neither read nor written. Sizes that do not fit the file, and names
  // that are no plain file names, are refused below.
  PacketHead inner;
  if (sizesKnown && start.size() + need <= *reader.size() && IsPlainFileName(job.packet.name)) {
    const PacketBytesAt fromFile = [&reader, base = start.size()](uint64_t offset, std::span<uint8_t> out) {
      return reader.ReadAt(base + offset, out);
    };
    ClearFailure();
    if (const std::optional<Refusal> refusal = WeighPacketHead(fromFile, uint64_t(job.packet.size), packetPath.string(),
                                                               m_nChipCode, *m_pPackOper, inner))
      return MegaPacketStops(job.packet.name, refusal->box);
  }
  bool tooShort = false;
  std::string why;
  ClearFailure();
  std::optional<std::vector<uint8_t>> bodyBytes =
      ReadMegaPackBody(reader, start.size(), job.packet.size, userSizes, tooShort, &why);
  if (!bodyBytes) {
    UnpackBox(StepFailure("UnpackMegaPack: Open packet file failed\n", why));
    return kMegaOpenFailed;
  }
  mega.bodyBytes = std::move(*bodyBytes);
  std::string splitWhy;
  if (!SplitMegaPackBody(mega.bodyBytes, job.packet.size, userSizes, mega.body, &splitWhy)) {
    UnpackBox(MegaSizeError(path, tooShort && !why.empty() ? why : splitWhy));
    return kMegaSizeError;
  }
  std::vector<std::string> names{job.packet.name};
  for (const UserDataInfo& item : job.userData) names.push_back(item.name);
  for (const std::string& name : names) {
    if (IsPlainFileName(name)) continue;
    UnpackBox(std::string(kWriteError) + NotPlainNameText(name, "the mega pack") + "\r\n");
    return kMegaWriteFailed;
  }
  // One file would overwrite the other in the save folder.
  if (const std::optional<std::string> clash = MegaPackNameClash(job.packet.name, job.userData)) {
    UnpackBox(std::string(kWriteError) + "UnpackMegaPack: " + *clash + "\n");
    return kMegaWriteFailed;
  }
  // The description holds: the MD5 the mega pack's name gives is read now.
  mega.dropLayout = nameCheck && nameCheck();
  // Every name the unpack gives is weighed before its first file: the save
  // folder's, the packet's and the user-data files' beside it, then the
  // packet's own (its folder, files and layout) with its other checks.
  ClearFailure();
  if (const std::string refusal = OutputNameRefusal(mega.saveDir); !refusal.empty()) {
    UnpackBox(StepFailure("UnpackMegaPack: Create save folder error\n", refusal));
    return kMegaFolderFailed;
  }
  for (const std::string& name : names) {
    if (const std::string refusal = OutputNameRefusal(fs::path(mega.saveDir) / name); !refusal.empty()) {
      UnpackBox(StepFailure(kWriteError, refusal));
      return kMegaWriteFailed;
    }
  }
  // The packet inside stands for the whole: when it cannot be unpacked
  // (its own message says why), nothing is written. Its head, entries and
  // images are all taken from the copy of it that is written beside its
  // files, so the files and that copy agree even if the mega pack changed
  // since its head was weighed in the file.
  const std::span<const uint8_t> copy = mega.body.packet;
  const PacketBytesAt fromCopy = [copy](uint64_t offset, std::span<uint8_t> out) {
    if (offset > copy.size() || out.size() > copy.size() - offset) return false;
    std::copy_n(copy.begin() + static_cast<ptrdiff_t>(offset), out.size(), out.begin());
    return true;
  };
  ClearFailure();
  if (const std::optional<Refusal> refusal =
          WeighPacketHead(fromCopy, copy.size(), packetPath.string(), m_nChipCode, *m_pPackOper, inner))
    return MegaPacketStops(job.packet.name, refusal->box);
  ClearFailure();
  errno = 0;
  mega.packet.saveFolder = PacketSaveFolder(packetPath.string());
  if (const std::optional<Refusal> refusal =
          ReadCheckedPacket(fromCopy, inner, packetPath.string(), m_nChipCode, *m_pPackOper, mega.packet))
    return MegaPacketStops(job.packet.name, refusal->box);
  // The files beside the packet, each on a path of its own, none where the
  // packet's folder is to be made.
  mega.paths = {{packetPath, "the packet"}};
  for (const UserDataInfo& item : job.userData)
    mega.paths.push_back({fs::path(mega.saveDir) / item.name.str(), "a user-data file"});
  const UnpackPath packetFolder{fs::path(mega.packet.saveFolder), "the folder of the packet's files"};
  if (const auto shared = SharedPath(mega.paths, std::span(&packetFolder, 1))) {
    UnpackBox(std::string(kWriteError) + shared->second + "\r\n");
    return kMegaWriteFailed;
  }
  return 0;
}

int32_t CQVXMPTessalyDlg::WriteCheckedMegaPack(CheckedMegaPack& mega, int32_t clearRows) {
  PackConfig& job = JsonReadConfig();
  // From here on, a stop (a refusal, a failed write, a lack of memory
  // thrown from any step) puts the folder back as it was.
  UndoableWrites writes;
  std::string cause;
  if (!writes.MakeFolder(mega.saveDir, cause)) {
    UnpackBox(StepFailure("UnpackMegaPack: Create save folder error\n", cause));
    return kMegaFolderFailed;
  }
  for (const UnpackPath& p : mega.paths) {
    if (writes.Claim(p.path, cause)) continue;
    writes.Undo();
    UnpackBox(StepFailure(kWriteError, cause));
    return kMegaWriteFailed;
  }
  if (const std::optional<Refusal> refusal = ClaimPacketOutputs(mega.packet, writes)) {
    writes.Undo();
    return MegaPacketStops(job.packet.name, refusal->box);
  }
  if (!WriteFileChecked(mega.paths[0].path, mega.body.packet)) {
    writes.Undo();
    UnpackBox(WithFailureCause(kWriteError) + writes.UndoFailures());
    return kMegaWriteFailed;
  }
  if (WriteCheckedPacket(mega.packet, writes) != 0) return MegaPacketStops(job.packet.name, {});
  for (size_t i = 0; i < job.userData.size(); ++i) {
    ClearFailure();
    if (!WriteFileChecked(mega.paths[i + 1].path, mega.body.userData[i])) {
      writes.Undo();
      UnpackBox(WithFailureCause(kWriteError) + writes.UndoFailures());
      return kMegaWriteFailed;
    }
  }
  ListUnpackedPacket(mega.packet, clearRows, mega.dropLayout);
  if (clearRows) {
    // The user-data dialog reads its rows from this file; its old rows go.
    if (!settings().Write(UserDataSettingsPath(), "FileSelect", "UIS_EXTFLASH_FILE_NUM", "0"))
      TESSALY_TRACE("UnpackMegaPack: the user-data rows could not be reset\n");
  }
  for (size_t i = 0; i < job.userData.size(); ++i) {
    std::error_code ec;
    const fs::path full = fs::absolute(mega.paths[i + 1].path, ec);
    job.userData[i].path = (ec ? mega.paths[i + 1].path : full).string();
  }
  SetCheck(IDC_CHECK_USER_DATA, BST_CHECKED);
  StoreUnpackedUserData(job);
  writes.Keep();
  LogUnpackDone();
  return 0;
}

int32_t CQVXMPTessalyDlg::UnpackMegaPack(const std::string& path, int32_t clearRows,
                                         const std::function<bool()>& nameCheck) {
  CheckedMegaPack mega;
  if (const int32_t code = ReadCheckedMegaPack(path, nameCheck, mega); code != 0) return code;
  return WriteCheckedMegaPack(mega, clearRows);
}

}  // namespace tessaly
