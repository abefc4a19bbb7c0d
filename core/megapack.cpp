/*
 * Builds the mega pack, one file joining a JSON description, the image packet and the user-data
 * files, and checks ahead whether one can be built. CheckMegaPackParts sums the parts and refuses
 * what the 16- and 32-bit lengths cannot hold; AssembleMegaPack repeats that check and lays out
 * the bytes. CPackData::CheckMegaPack estimates the description before any packet exists, while
 * PrepareMegaPack reads the written packet back, prints the real description, assembles and hashes
 * the file and stages it in an OutputCommit under its MD5 name. WritePacketWithUserData commits
 * what PrepareMegaPack staged, and only then logs the name. megaPackOutcome_, megaPackCause_,
 * megaPackPath_ and namedLog_ carry the result between these calls.
 */
#include "core/megapack.h"

#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "core/jsonjob.h"
#include "core/md5check.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/freshmemory.h"
#include "platform/showntext.h"
#include "platform/trace.h"

namespace tessaly {

namespace {

// The first user-data name that an earlier entry already has.
std::optional<std::string_view> RepeatedUserDataName(const std::vector<UserDataInfo>& userData) {
  // The views point into the entries' own names, so the returned view is valid only while
  // `userData` and its texts are.
  std::set<std::string_view> seen;
  for (const UserDataInfo& item : userData) {
    // insert's second is false when the name is already in the set, so for names a, b, a the third
    // entry's "a" is returned: the later of the first repeated pair in list order.
    if (!seen.insert(item.name.str()).second) return item.name.str();
  }
  return std::nullopt;
}

// The cause is traced and also returned, so the caller can note it with the outcome.
MegaPackCheck Refusal(MegaPackOutcome outcome, std::string cause) {
  TESSALY_TRACE("WritePacketWithUserData: " + cause + "\n");
  return {outcome, std::move(cause)};
}

// The stand-in for the packet's name while its MD5 is not known: of the
// same length, so the description is as long as it will be.
std::string PacketNameStandIn(const std::string& outputBase) {
  // With outputBase "out/app" this gives "app-" followed by 32 '0' characters and ".bin", 40
  // characters, as many as any 32-digit hex digest gives.
  return GetFileNameFromPath(outputBase + "-" + std::string(32, '0') + ".bin");
}

}  // namespace

MegaPackCheck CheckMegaPackParts(size_t jsonLen, uint64_t packetSize, const std::vector<UserDataInfo>& userData) {
  // The limit is the largest multiple of 4 below 65536: 65532 rounds to itself, but 65533 would
  // round to 65536, which the 16-bit length field cannot hold.
  if (jsonLen > kMegaPackMaxJsonLen) {
    return Refusal(MegaPackOutcome::kJsonTooLong,
                   "the mega pack's description of " + std::to_string(userData.size()) + " user-data file" +
                       (userData.size() == 1 ? "" : "s") + " would be " + std::to_string(jsonLen) +
                       " bytes, more than the " + std::to_string(kMegaPackMaxJsonLen) +
                       " its 16-bit length field can hold");
  }
  // Rounds up to a multiple of 4: 13 becomes 16, 16 stays 16.
  const size_t jsonArea = (jsonLen + 3) & ~size_t{3};
  // Four bytes of magic and length come first; the sum is kept in 64 bits so it cannot wrap before
  // it is compared with UINT32_MAX.
  uint64_t total = 4 + jsonArea + packetSize;
  for (const UserDataInfo& item : userData) {
    // An entry whose data is longer than its size passes: only its first `size` bytes go into the
    // pack.
    if (!item.data || item.size == kPackNotSet || item.size < 0 ||
        static_cast<size_t>(item.size) > item.data->size()) {
      return Refusal(MegaPackOutcome::kBadUserData, "user data \"" + ShownName(item.name.str()) + "\" has no data of its size");
    }
    total += static_cast<uint64_t>(item.size);
  }
  if (total > UINT32_MAX) {
    return Refusal(MegaPackOutcome::kTooLarge, "the mega pack would be " + std::to_string(total) +
                                                   " bytes, more than its 32-bit lengths can hold");
  }
  return {};
}

std::optional<std::vector<uint8_t>> AssembleMegaPack(std::string_view json,
                                                     std::span<const uint8_t> packet,
                                                     const std::vector<UserDataInfo>& userData,
                                                     MegaPackOutcome& refusal) {
  // Running the check first is what makes every entry's data present and at least `size` long
  // before the copy below dereferences it.
  const MegaPackCheck check = CheckMegaPackParts(json.size(), packet.size(), userData);
  if (check.refused()) {
    refusal = check.outcome;
    return std::nullopt;
  }
  // The same sums as the check, which has already shown that they fit 32 bits.
  const size_t jsonArea = (json.size() + 3) & ~size_t{3};
  uint64_t total = 4 + jsonArea + packet.size();
  for (const UserDataInfo& item : userData) total += static_cast<uint64_t>(item.size);

  std::vector<uint8_t> out;
  // The whole length is reserved once, so the inserts below never reallocate.
  AllocateForRun(total, "the mega pack", [&] { out.reserve(static_cast<size_t>(total)); });
  out.push_back(kMegaPackMagic[0]);
  out.push_back(kMegaPackMagic[1]);
  // The padded length is stored low byte first; the check keeps it at most 65532.
  out.push_back(static_cast<uint8_t>(jsonArea));
  out.push_back(static_cast<uint8_t>(jsonArea >> 8));
  out.insert(out.end(), json.begin(), json.end());
  // Pads with zeros up to the padded length: a 13-byte description gets 3 zero bytes and the
  // packet starts at offset 20.
  out.resize(4 + jsonArea, 0);
  out.insert(out.end(), packet.begin(), packet.end());
  for (const UserDataInfo& item : userData) {
    out.insert(out.end(), item.data->begin(), item.data->begin() + item.size);
  }
  return out;
}

std::optional<std::string> MegaPackNameClash(const std::string& packetName,
                                             const std::vector<UserDataInfo>& userData) {
  for (const UserDataInfo& item : userData) {
    // The packet's name is compared first, so a user-data file named like the packet is reported
    // even when names also repeat.
    if (item.name == packetName) return "a user-data file is named " + ShownName(item.name.str()) + " like the packet";
  }
  if (const std::optional<std::string_view> repeated = RepeatedUserDataName(userData))
    return "two user-data files are both named " + ShownName(*repeated);
  return std::nullopt;
}

MegaPackCheck CPackData::CheckMegaPack(const ImageBitmap& selection, const ImageBitmap& storedPlain) const {
  const PackConfig& job = JsonWriteConfig();
  // Without user data no mega pack is written, so nothing here can refuse.
  if (job.userData.empty()) return {};
  const std::string icName = GetICTypeName(chipCode_);
  if (icName.empty()) {
    return Refusal(MegaPackOutcome::kNoChipName,
                   "the chip has no name to write in a mega pack's description, so its user data cannot be packed");
  }
  // Only repeats among the user data are checked here; a clash with the packet's own name waits
  // for PrepareMegaPack, as that name needs the packet's digest.
  if (const std::optional<std::string_view> repeated = RepeatedUserDataName(job.userData)) {
    return Refusal(MegaPackOutcome::kNameClash, "two user-data files are both named " + ShownName(*repeated) +
                                                    ": unpacked they would be one file");
  }
  // A packet the writer refuses stops the run there, with its own words.
  const std::optional<uint64_t> packetSize = PacketLength(selection, storedPlain);
  if (!packetSize) return {};
  // The packet's size goes into an int32_t field of the description.
  if (*packetSize > INT32_MAX) {
    return Refusal(MegaPackOutcome::kTooLarge, "the packet would be " + std::to_string(*packetSize) +
                                                   " bytes, more than a mega pack's description can name");
  }
  // The description as the writer will print it: the chip and the packet's
  // name and size are all it adds to the job.
  PackConfig& record = JsonWriteConfig();
  // The chip name, packet name and size are set only to print the description and are put back
  // right after printing, whatever it returned, so this check leaves the job record as it found
  // it.
  const std::string savedIcType = record.icType;
  const PackPacket savedPacket = record.packet;
  record.icType = icName;
  record.packet.name = PacketNameStandIn(outputBase_);
  record.packet.size = static_cast<int32_t>(*packetSize);
  std::string json;
  const int printed = JsonPrintFunc(&json);
  record.icType = savedIcType;
  record.packet = savedPacket;
  if (printed < 0) return {};  // the writer says so when it prints it
  // The printed length stands in for the description's length in the same check PrepareMegaPack
  // makes on the real one.
  return CheckMegaPackParts(json.size(), *packetSize, job.userData);
}

MegaPackOutcome CPackData::WritePacketWithUserData(const std::string& packetPath) {
  OutputCommit outputs;
  namedLog_.clear();
  // A refusal has already set megaPackOutcome_ and, where known, megaPackCause_.
  if (PrepareMegaPack(packetPath, packetPath, outputs) != MegaPackOutcome::kWritten)
    return megaPackOutcome_;
  // When the renames fail, the path and pending log lines are cleared so no name is reported for a
  // file that is not there.
  if (!outputs.Commit()) {
    TESSALY_TRACE("Create Packet file failed\n");
    megaPackCause_ = outputs.cause();
    megaPackPath_.clear();
    namedLog_.clear();
    return megaPackOutcome_ = MegaPackOutcome::kWriteFailed;
  }
  LogNamed();
  return megaPackOutcome_;
}

MegaPackOutcome CPackData::PrepareMegaPack(const std::string& packetPath, const std::filesystem::path& packetFile,
                                           OutputCommit& outputs) {
  // Cleared before anything can fail, so no path or cause from an earlier run survives this one.
  megaPackPath_.clear();
  megaPackCause_.clear();
  // Every return of the lambda is stored in megaPackOutcome_ on its way out.
  megaPackOutcome_ = [&] {
    std::error_code ec;
    // The error_code overload does not throw: a missing path and a failed query both count as an
    // unreadable packet.
    if (!std::filesystem::is_regular_file(packetFile, ec)) {
      TESSALY_TRACE("Open Packet file failed\n");
      return MegaPackOutcome::kPacketUnreadable;
    }
    const std::string icName = GetICTypeName(chipCode_);
    if (icName.empty()) {
      TESSALY_TRACE("WritePacketWithUserData: the chip has no name for a mega pack\n");
      return MegaPackOutcome::kNoChipName;
    }
    PackConfig& job = JsonWriteConfig();
    // Unlike CheckMegaPack, the chip name and packet name set here stay in the job record.
    job.icType = icName;
    job.packet.name = GetFileNameFromPath(packetPath);
    if (const std::optional<std::string> clash = MegaPackNameClash(job.packet.name, job.userData)) {
      TESSALY_TRACE("WritePacketWithUserData: " + *clash + "\n");
      megaPackCause_ = *clash;
      return MegaPackOutcome::kNameClash;
    }

    // The packet is read back from its file, which may still be its
    // temporary: a cause names it by the name it is to take.
    std::optional<std::vector<uint8_t>> packet;
    FileReader reader;
    // On failure Open is handed megaPackCause_ to record why.
    if (reader.Open(packetFile, {}, megaPackCause_)) {
      packet.emplace();
      AllocateForRun(*reader.size(), "reading " + ShownName(packetPath),
                     [&] { packet->resize(static_cast<size_t>(*reader.size())); });
      // The file must hold exactly the size the reader reported: a short read or bytes left over
      // both fail.
      if (!reader.ReadExact(*packet) || !reader.AtEnd()) {
        megaPackCause_ = "the packet " + ShownName(packetPath) + " could not be read back for its mega pack";
        packet.reset();
      }
    }
    if (!packet) {
      TESSALY_TRACE("Open Packet file failed\n");
      return MegaPackOutcome::kPacketUnreadable;
    }
    if (packet->size() > INT32_MAX) {
      TESSALY_TRACE("WritePacketWithUserData: packet too large to describe\n");
      return MegaPackOutcome::kTooLarge;
    }
    job.packet.size = static_cast<int32_t>(packet->size());

    std::string json;
    if (JsonPrintFunc(&json) < 0) {
      TESSALY_TRACE("WritePacketWithUserData: printing the description failed\n");
      return MegaPackOutcome::kJsonTooLong;
    }
    // The same check CheckMegaPack made on its estimate, now on the description as printed.
    const MegaPackCheck check = CheckMegaPackParts(json.size(), packet->size(), job.userData);
    if (check.refused()) {
      megaPackCause_ = check.cause;
      return check.outcome;
    }
    // Left as kWritten unless AssembleMegaPack refuses, and read only when it did.
    MegaPackOutcome refusal = MegaPackOutcome::kWritten;
    const std::optional<std::vector<uint8_t>> mega = AssembleMegaPack(json, *packet, job.userData, refusal);
    if (!mega) return refusal;

    std::string md5;
    // A missing callback counts as a digest failure; the cast cannot cut the length, since the
    // check kept the whole file within UINT32_MAX bytes.
    if (!md5Callback_ || md5Callback_(mega->data(), static_cast<uint32_t>(mega->size()), md5) != 0) {
      TESSALY_TRACE("Calculate Packet File MD5 Error\n");
      return MegaPackOutcome::kMd5Failed;
    }
    const std::string name = MegaPackName(md5);
    CheckedFileWriter file;
    // The chain stops at the first step that fails; Add stages the file under its MD5 name for the
    // commit.
    if (!file.Open(name) || !file.Write(*mega) || !outputs.Add(file, name)) {
      TESSALY_TRACE("Create Packet file failed\n");
      megaPackCause_ = outputs.cause();  // a name no file can have; otherwise the writer noted why
      return MegaPackOutcome::kWriteFailed;
    }
    megaPackPath_ = name;
    // The line is printed by LogNamed only once the outputs are committed.
    namedLog_.push_back("packet with userdata name: " + ShownName(name) + "\n");
    return MegaPackOutcome::kWritten;
  }();
  return megaPackOutcome_;
}

}  // namespace tessaly
