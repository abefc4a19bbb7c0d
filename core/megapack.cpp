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
#include "platform/trace.h"

namespace tessaly {

std::optional<std::vector<uint8_t>> AssembleMegaPack(std::string_view json,
                                                     std::span<const uint8_t> packet,
                                                     const std::vector<UserDataInfo>& userData,
                                                     MegaPackOutcome& refusal) {
  if (json.size() > kMegaPackMaxJsonLen) {
    TESSALY_TRACE("WritePacketWithUserData: JSON description longer than " +
                  std::to_string(kMegaPackMaxJsonLen) + " bytes\n");
    refusal = MegaPackOutcome::kJsonTooLong;
    return std::nullopt;
  }
  const size_t jsonArea = (json.size() + 3) & ~size_t{3};
  uint64_t total = 4 + jsonArea + packet.size();
  for (const UserDataInfo& item : userData) {
    if (!item.data || item.size == kPackNotSet || item.size < 0 ||
        static_cast<size_t>(item.size) > item.data->size()) {
      TESSALY_TRACE("WritePacketWithUserData: user data \"" + item.name + "\" has no data of its size\n");
      refusal = MegaPackOutcome::kBadUserData;
      return std::nullopt;
    }
    total += static_cast<uint64_t>(item.size);
  }
  if (total > UINT32_MAX) {
    TESSALY_TRACE("WritePacketWithUserData: mega pack longer than 32-bit lengths\n");
    refusal = MegaPackOutcome::kTooLarge;
    return std::nullopt;
  }

  std::vector<uint8_t> out;
  try {
    CheckRunAllocation(total);
    out.reserve(static_cast<size_t>(total));
  } catch (const std::bad_alloc&) {
    TESSALY_TRACE("WritePacketWithUserData: no memory for the mega pack\n");
    NoteOutOfMemory(total, "the mega pack");
    refusal = MegaPackOutcome::kNoMemory;
    return std::nullopt;
  }
  out.push_back(kMegaPackMagic[0]);
  out.push_back(kMegaPackMagic[1]);
  out.push_back(static_cast<uint8_t>(jsonArea));
  out.push_back(static_cast<uint8_t>(jsonArea >> 8));
  out.insert(out.end(), json.begin(), json.end());
  out.resize(4 + jsonArea, 0);
  out.insert(out.end(), packet.begin(), packet.end());
  for (const UserDataInfo& item : userData) {
    out.insert(out.end(), item.data->begin(), item.data->begin() + item.size);
  }
  return out;
}

std::optional<std::string> MegaPackNameClash(const std::string& packetName,
                                             const std::vector<UserDataInfo>& userData) {
  std::set<std::string_view> seen;
  for (const UserDataInfo& item : userData) {
    if (item.name == packetName) return "a user-data file is named " + item.name + " like the packet";
    if (!seen.insert(item.name.str()).second) return "two user-data files are both named " + item.name;
  }
  return std::nullopt;
}

MegaPackOutcome CPackData::WritePacketWithUserData(const std::string& packetPath) {
  megaPackPath_.clear();
  megaPackOutcome_ = [&] {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(packetPath, ec)) {
      TESSALY_TRACE("Open Packet file failed\n");
      return MegaPackOutcome::kPacketUnreadable;
    }
    const std::string icName = GetICTypeName(chipCode_);
    if (icName.empty()) {
      TESSALY_TRACE("WritePacketWithUserData: the chip has no name for a mega pack\n");
      return MegaPackOutcome::kNoChipName;
    }
    PackConfig& job = JsonWriteConfig();
    job.icType = icName;
    job.packet.name = GetFileNameFromPath(packetPath);
    if (const std::optional<std::string> clash = MegaPackNameClash(job.packet.name, job.userData)) {
      TESSALY_TRACE("WritePacketWithUserData: " + *clash + "\n");
      return MegaPackOutcome::kNameClash;
    }

    const std::optional<std::vector<uint8_t>> packet = ReadWholeFile(packetPath);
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
    MegaPackOutcome refusal = MegaPackOutcome::kWritten;
    const std::optional<std::vector<uint8_t>> mega = AssembleMegaPack(json, *packet, job.userData, refusal);
    if (!mega) return refusal;

    std::string md5;
    if (!md5Callback_ || md5Callback_(mega->data(), static_cast<uint32_t>(mega->size()), md5) != 0) {
      TESSALY_TRACE("Calculate Packet File MD5 Error\n");
      return MegaPackOutcome::kMd5Failed;
    }
    const std::string name = outputBase_ + "_WithUserData-" + md5 + ".bin";
    if (!WriteFileChecked(name, *mega)) {
      TESSALY_TRACE("Create Packet file failed\n");
      return MegaPackOutcome::kWriteFailed;
    }
    megaPackPath_ = name;
    Log("packet with userdata name: " + name + "\n");
    return MegaPackOutcome::kWritten;
  }();
  return megaPackOutcome_;
}

}  // namespace tessaly
