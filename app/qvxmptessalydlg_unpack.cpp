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

// The save folder exists afterwards (created one level deep when missing).
// A symlink there is refused: it would send the files somewhere else.
bool EnsureSaveFolder(const std::string& folder) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(folder, ec);
  if (fs::is_directory(status)) return true;
  if (fs::is_symlink(status)) {
    TESSALY_TRACE("save folder: " + folder + " is a symlink\n");
    return false;
  }
  if (fs::exists(status)) {
    TESSALY_TRACE("save folder: a file of that name is in the way\n");
    return false;
  }
  if (!fs::create_directory(folder, ec)) {
    TESSALY_TRACE("save folder: " + ec.message() + "\n");
    return false;
  }
  return true;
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

// Reads the head of the packet of `length` bytes at `base` in `reader`'s
// file and weighs it before any image is read: its own checks (every
// length it states against `length`), then each slot whose claim the head
// and the first bytes of its image show, against the chip's largest
// flash. A refusal takes the head and a few bytes of each slot, whatever
// the packet's length. `path` names the packet in the boxes; `head` keeps
// the entries for the read that follows.
std::optional<Refusal> WeighPacketHead(FileReader& reader, uint64_t base, uint64_t length, const std::string& path,
                                       int32_t chipCode, CBasePackOper& oper, PacketHead& head) {
  using Dlg = CQVXMPTessalyDlg;
  std::string why;
  const std::optional<PacketReadResult> verdict = ReadPacketHead(
      reader, base, length, PacketIndicatorLen(chipCode), ExpectedPacketChipByte(chipCode), head, &why);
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
    if (!reader.ReadAt(base + entry.offset, peek)) return readFailed();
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
      if (!reader.ReadAt(base + head.packetLen, oper.tailData)) oper.tailData.clear();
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

// A packet whose every check has passed, to be written: its stored images
// and tail are the operator's, which its plan points into.
struct CheckedPacket {
  std::string saveFolder;
  PacketUnpackPlan plan;
  std::array<uint32_t, kImageSlotCount> subFileAddr{};
};

namespace {

// Where a packet's bytes are read from: exactly out.size() bytes at an
// offset of the packet, false when they are not there.
using PacketBytesAt = std::function<bool(uint64_t offset, std::span<uint8_t> out)>;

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
  PacketHead head;
  if (const std::optional<Refusal> refusal =
          WeighPacketHead(reader, 0, *reader.size(), path, m_nChipCode, oper, head)) {
    UnpackBox(refusal->box);
    return refusal->code;
  }
  const bool dropLayout = nameCheck && nameCheck();
  ClearFailure();
  errno = 0;
  CheckedPacket packet;
  packet.saveFolder = PacketSaveFolder(path);
  const PacketBytesAt fromFile = [&reader](uint64_t offset, std::span<uint8_t> out) { return reader.ReadAt(offset, out); };
  if (const std::optional<Refusal> refusal = ReadCheckedPacket(fromFile, head, path, m_nChipCode, oper, packet)) {
    UnpackBox(refusal->box);
    return refusal->code;
  }
  return WriteCheckedPacket(packet, clearRows, dropLayout);
}

int32_t CQVXMPTessalyDlg::WriteCheckedPacket(CheckedPacket& packet, int32_t clearRows, bool dropLayout) {
  CBasePackOper& oper = *m_pPackOper;
  const std::string& savePath = packet.saveFolder;
  const std::array<uint32_t, kImageSlotCount>& subFileAddr = packet.subFileAddr;
  if (!EnsureSaveFolder(savePath)) {
    UnpackBox(WithFailureCause("Create save folder error\n"));
    return kUnpackFolderFailed;
  }
  // Only this packet's files become rows; they are written one slot's
  // expansion at a time.
  oper.unPackSaveList.clear();
  if (oper.SaveCheckedSubImages(packet.plan, savePath) != 0) {
    UnpackBox(StepFailure("SaveSubFile error\n", packet.plan.cause));
    return kUnpackSaveFailed;
  }
  if (oper.Unpack(savePath) != 0) {
    UnpackBox(WithFailureCause("SaveFlashmap error\n"));
    return kUnpackLayoutFailed;
  }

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
  AppendLog("Packet File: Unpack Done \r\n");
  return 0;
}

int32_t CQVXMPTessalyDlg::UnpackMegaPack(const std::string& path, int32_t clearRows,
                                         const std::function<bool()>& nameCheck) {
  const std::string saveDir = MegaPackSaveFolder(path);
  ClearFailure();
  errno = 0;
  // The description first; the rest only once its sizes fit the file.
  FileReader reader;
  const std::optional<std::vector<uint8_t>> file = reader.Open(path) ? ReadMegaPackStart(reader) : std::nullopt;
  if (!file) {
    UnpackBox(WithFailureCause("UnpackMegaPack: Open packet file failed\n"));
    return kMegaOpenFailed;
  }
  constexpr std::string_view kSizeError = "UnpackMegaPack: packet file size error\n";
  constexpr std::string_view kWriteError = "UnpackMegaPack: Open write file failed\n";

  const std::string sizeErrorLine(kSizeError);
  const auto sizeError = [&path, &sizeErrorLine](const std::string& why) {
    return sizeErrorLine + ShownName(path) + ": " + why + "\r\n";
  };
  MegaPackHead head;
  std::string why;
  if (!ReadMegaPackHead(*file, head, &why)) {
    UnpackBox(sizeError(why));
    return kMegaSizeError;
  }
  PackConfig& job = JsonReadConfig();
  job.Reset();
  // A description that is no JSON object describes no sizes.
  if (JsonParseFunc(reinterpret_cast<const char*>(head.json.data()), head.json.size()) != 0) {
    ClearFailure();
    UnpackBox(sizeError("its description (" + std::to_string(head.json.size()) +
                        " bytes) is not a JSON object that states the sizes of its parts"));
    return kMegaSizeError;
  }
  if (ChipCodeOfMegaPackName(job.icType) != m_nChipCode) {
    UnpackBox("packet ic type error\n" + ShownName(GetFileNameOfPath(path)) + " is a mega pack for the chip \"" +
              ShownName(job.icType) + "\", not for " + ChipText(m_nChipCode) + "\r\n");
    return kMegaWrongChip;
  }
  // Every size and every name is checked before anything is written.
  std::vector<int32_t> userSizes;
  userSizes.reserve(job.userData.size());
  for (const UserDataInfo& item : job.userData) userSizes.push_back(item.size);
  // The packet inside is weighed by its head before the body is read, as
  // its unpack would weigh it: a packet refused from its head is neither
  // read nor written. Sizes that do not fit the file, and names that are no
  // plain file names, are refused below as before.
  uint64_t need = 0;
  bool sizesKnown = job.packet.size >= 0;
  for (const int32_t size : userSizes) {
    sizesKnown = sizesKnown && size >= 0;
    need += static_cast<uint64_t>(std::max(size, 0));
  }
  need += static_cast<uint64_t>(std::max(job.packet.size, 0));
  const fs::path packetPath = fs::path(saveDir) / job.packet.name;
  // The packet's own refusal stands for the mega pack's: its box, then what
  // was not unpacked.
  const auto packetStops = [&] {
    UnpackBox("UnpackMegaPack: the packet " + ShownName(job.packet.name) + " inside could not be unpacked\r\n" +
              "the user data was not unpacked\r\n");
    return kMegaPacketFailed;
  };
  const auto packetRefused = [&](const Refusal& refusal) {
    UnpackBox(refusal.box);
    return packetStops();
  };
  std::optional<PacketHead> inner;
  const auto weighInner = [&] {
    ClearFailure();
    return WeighPacketHead(reader, file->size(), uint64_t(job.packet.size), packetPath.string(), m_nChipCode,
                           *m_pPackOper, inner.emplace());
  };
  if (sizesKnown && file->size() + need <= *reader.size() && IsPlainFileName(job.packet.name)) {
    if (const std::optional<Refusal> refusal = weighInner()) return packetRefused(*refusal);
  }
  bool tooShort = false;
  ClearFailure();
  const std::optional<std::vector<uint8_t>> bodyBytes =
      ReadMegaPackBody(reader, file->size(), job.packet.size, userSizes, tooShort, &why);
  if (!bodyBytes) {
    UnpackBox(StepFailure("UnpackMegaPack: Open packet file failed\n", why));
    return kMegaOpenFailed;
  }
  MegaPackBody body;
  std::string splitWhy;
  if (!SplitMegaPackBody(*bodyBytes, job.packet.size, userSizes, body, &splitWhy)) {
    UnpackBox(sizeError(tooShort && !why.empty() ? why : splitWhy));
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
  const bool dropLayout = nameCheck && nameCheck();
  // Every name the unpack gives is weighed before its first file: the save
  // folder's, the packet's and the user-data files' beside it, then the
  // packet's own (its folder, files and layout) with its other checks.
  ClearFailure();
  if (const std::string refusal = OutputNameRefusal(saveDir); !refusal.empty()) {
    UnpackBox(StepFailure("UnpackMegaPack: Create save folder error\n", refusal));
    return kMegaFolderFailed;
  }
  for (const std::string& name : names) {
    if (const std::string refusal = OutputNameRefusal(fs::path(saveDir) / name); !refusal.empty()) {
      UnpackBox(StepFailure(kWriteError, refusal));
      return kMegaWriteFailed;
    }
  }
  // The packet inside stands for the whole: when it cannot be unpacked
  // (its own message says why), nothing is written. Its head was weighed
  // above (its size fits and its name is plain, or the mega pack was
  // refused). Its images are taken from the copy of it that is written
  // beside them, so the files and the packet they are unpacked from agree
  // even if the mega pack changes meanwhile.
  if (!inner) {
    if (const std::optional<Refusal> refusal = weighInner()) return packetRefused(*refusal);
  }
  const PacketBytesAt fromCopy = [&body](uint64_t offset, std::span<uint8_t> out) {
    if (offset > body.packet.size() || out.size() > body.packet.size() - offset) return false;
    std::copy_n(body.packet.begin() + static_cast<ptrdiff_t>(offset), out.size(), out.begin());
    return true;
  };
  ClearFailure();
  errno = 0;
  CheckedPacket packet;
  packet.saveFolder = PacketSaveFolder(packetPath.string());
  if (const std::optional<Refusal> refusal =
          ReadCheckedPacket(fromCopy, *inner, packetPath.string(), m_nChipCode, *m_pPackOper, packet)) {
    return packetRefused(*refusal);
  }

  if (!EnsureSaveFolder(saveDir)) {
    UnpackBox(WithFailureCause("UnpackMegaPack: Create save folder error\n"));
    return kMegaFolderFailed;
  }
  if (!WriteFileChecked(packetPath, body.packet)) {
    UnpackBox(WithFailureCause(kWriteError));
    return kMegaWriteFailed;
  }
  if (WriteCheckedPacket(packet, clearRows, dropLayout) != 0) return packetStops();

  if (clearRows) {
    // The user-data dialog reads its rows from this file; its old rows go.
    if (!settings().Write(UserDataSettingsPath(), "FileSelect", "UIS_EXTFLASH_FILE_NUM", "0"))
      TESSALY_TRACE("UnpackMegaPack: the user-data rows could not be reset\n");
  }
  for (size_t i = 0; i < job.userData.size(); ++i) {
    UserDataInfo& item = job.userData[i];
    const fs::path target = fs::path(saveDir) / item.name.str();
    ClearFailure();
    if (!WriteFileChecked(target, body.userData[i])) {
      UnpackBox(WithFailureCause(kWriteError));
      return kMegaWriteFailed;
    }
    std::error_code ec;
    const fs::path full = fs::absolute(target, ec);
    item.path = (ec ? target : full).string();
  }
  SetCheck(IDC_CHECK_USER_DATA, BST_CHECKED);
  StoreUnpackedUserData(job);
  return 0;
}

}  // namespace tessaly
