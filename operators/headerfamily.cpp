#include "operators/headerfamily.h"

#include <filesystem>
#include <system_error>

#include "operators/checkresults.h"
#include "platform/files.h"
#include "platform/trace.h"

namespace tessaly {
namespace {

constexpr size_t kDependencyEntrySize = 6;

bool SlotInTable(int32_t slot) { return slot >= 0 && static_cast<size_t>(slot) < kImageSlotCount; }

std::array<uint8_t, 4> BytesOf(uint32_t le) {
  return {static_cast<uint8_t>(le), static_cast<uint8_t>(le >> 8), static_cast<uint8_t>(le >> 16),
          static_cast<uint8_t>(le >> 24)};
}

// A list whose length is not a multiple of 6 ends in a partial entry, which
// names no image and is dropped.
std::vector<DependencyEntry> ParseDependencies(std::span<const uint8_t> value) {
  std::vector<DependencyEntry> out;
  for (size_t p = 0; p + kDependencyEntrySize <= value.size(); p += kDependencyEntrySize) {
    DependencyEntry e;
    e.binId = static_cast<uint16_t>(value[p] | (value[p + 1] << 8));
    for (size_t i = 0; i < 4; ++i) e.minVersion[i] = value[p + 2 + i];
    out.push_back(e);
  }
  return out;
}

std::optional<std::vector<uint8_t>> ReadHeaderOf(const std::string& path) {
  auto header = ReadFilePrefix(path, kImageHeaderSize);
  if (!header) TESSALY_TRACE("File could not be opened \n");
  return header;
}

}  // namespace

void LoadFamilyTables(const HeaderFamilyTraits& traits, CBasePackOper& oper, const MarkerProbe& probe) {
  for (const PackTables& tables : traits.tables) {
    ExpandPackTables(tables, oper.fileTypeMap, oper.binIdMap, oper.cfuTypeMap, probe);
  }
}

int HeaderFamilyChecks::CheckImageFile(const CBasePackOper& oper, const std::string& name, const std::string& path,
                                       std::string& cause) {
  cause.clear();
  const FileTypeInfo* row = oper.FindFileType(name);
  if (!row) return kResultImageTypeError;
  const int32_t slot = row->slot;
  // The record is dropped before anything else, so a failed or empty check
  // never leaves the previous file's version behind.
  if (SlotInTable(slot)) versionCache_[slot].reset();
  if (path.empty()) return 0;
  if (int r = oper.CheckImageFileSize(path, cause); r != 0) return r;
  if (int r = oper.CheckImageFileName(path, cause); r != 0) return r;

  if (row->checkMd5) {
    if (int r = oper.CheckImageFileMd5(true, path, cause); r != 0) return r;
  }

  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return traits_.missingFileResult;
  // The header and the chip byte behind it, zero-padded when the file is
  // shorter: from the bytes the MD5 check read, where it read them.
  uint64_t fileSize = 0;
  auto head = oper.ReadImageHead(path, kImageHeaderSize + 1, &fileSize);
  if (!head) return kResultFileMissing;

  const HeaderView header(head->data(), kImageHeaderSize);
  std::optional<uint8_t> chipByte;
  std::optional<uint8_t> afterHeader;
  if (fileSize > kImageHeaderSize) afterHeader = (*head)[kImageHeaderSize];
  if (traits_.chipCheck == ChipCheck::kByteAfterHeader) {
    chipByte = afterHeader;
  } else if (const auto icType = HeaderTlvValue(TLV_IC_TYPE, header); icType && !icType->empty()) {
    chipByte = (*icType)[0];
  }
  if (chipByte != traits_.icTypeByte) {
    // Without a record, the byte where the first generations carry theirs
    // may still say whose image it is.
    cause = ChipMismatchCause(chipByte, traits_.icTypeByte, chipCode_, chipByte ? std::nullopt : afterHeader);
    return kResultIcTypeError;
  }

  const auto binId = ReadHeaderTlv16(TLV_BIN_ID, header);
  if (!binId) return kResultNoBinId;
  // A name without a Bin ID counts as Bin ID 0.
  auto expected = oper.binIdMap.find(name);
  const uint32_t rowBinId = expected == oper.binIdMap.end() ? 0u : expected->second;
  if (*binId != rowBinId) {
    cause = BinIdMismatchCause(*binId, rowBinId, name);
    return kResultBinIdError;
  }

  if (row->checkVersion) {
    const auto version = ReadHeaderTlv32(TLV_VERSION, header);
    if (!version) return kResultNoVersion;
    VersionRecord record;
    record.version = BytesOf(*version);
    if (auto list = HeaderTlvValue(TLV_DEPEND_LIST, header)) record.dependencies = ParseDependencies(*list);
    if (SlotInTable(slot)) versionCache_[slot] = std::move(record);
  }

  const auto payloadLen = ReadHeaderTlv32(TLV_FILE_SIZE, header);
  if (!payloadLen) return kResultNoFileSize;
  if (uint64_t{kImageHeaderSize} + *payloadLen == fileSize) return 0;
  if (!traits_.sizeExemptName.empty()) {
    auto exempt = oper.binIdMap.find(std::string(traits_.sizeExemptName));
    if (exempt != oper.binIdMap.end() && exempt->second == *binId) return 0;
  }
  cause = FileSizeMismatchCause(*payloadLen, kImageHeaderSize, fileSize);
  return kResultFileSizeError;
}

int HeaderFamilyChecks::CheckImageDependencies(const CBasePackOper& oper, const std::string& name,
                                              ImageBitmap& unmet) const {
  unmet.Clear();
  const FileTypeInfo* row = oper.FindFileType(name);
  if (!row) return -1;
  const VersionRecord* record = CachedVersion(row->slot);
  if (!record) return 0;
  const bool bank0 = row->slot < traits_.bank1FirstSlot;

  for (const DependencyEntry& entry : record->dependencies) {
    // Both banks share Bin IDs: the dependency is the first image of that
    // Bin ID (in name order) that lies in the same bank.
    const FileTypeInfo* dependency = nullptr;
    for (const auto& [depName, depBinId] : oper.binIdMap) {
      if (depBinId != entry.binId) continue;
      const FileTypeInfo* depRow = oper.FindFileType(depName);
      if (!depRow || (depRow->slot < traits_.bank1FirstSlot) != bank0) continue;
      dependency = depRow;
      break;
    }
    if (!dependency) continue;
    const VersionRecord* found = CachedVersion(dependency->slot);
    // std::array compares its bytes as unsigned, the first deciding first.
    if (!found || found->version < entry.minVersion) unmet.Set(dependency->slot);
  }
  return unmet.Any() ? kResultDependVersionLow : 0;
}

const VersionRecord* HeaderFamilyChecks::CachedVersion(int32_t slot) const {
  if (!SlotInTable(slot) || !versionCache_[slot]) return nullptr;
  return &*versionCache_[slot];
}

std::string FamilyImageVersionString(const HeaderFamilyTraits& traits, const std::string& path,
                                     const BinIdMap& binIdMap) {
  auto bytes = ReadHeaderOf(path);
  if (!bytes) return "";
  const HeaderView header(bytes->data(), kImageHeaderSize);
  if (traits.versionText == VersionTextRule::kHeaderKind) return GetHeaderVersionString(header, binIdMap, '.');

  const auto binId = ReadHeaderTlv16(TLV_BIN_ID, header);
  if (!binId) return "";
  VersionForm form = VersionForm::kBitField;
  for (const std::string_view name : traits.reversedVersionNames) {
    auto it = binIdMap.find(std::string(name));
    if (it != binIdMap.end() && it->second == *binId) form = VersionForm::kReversedBytes;
  }
  const auto version = ReadHeaderTlv32(TLV_VERSION, header);
  if (!version) return "";
  const auto b = BytesOf(*version);
  const uint8_t raw[4] = {b[0], b[1], b[2], b[3]};
  return FormatVersion(raw, form, '.');
}

int FamilyImageFlashAddress(const std::string& path, uint32_t& address) {
  address = kUnsetAddress;
  auto header = ReadHeaderOf(path);
  if (!header) return kResultFileMissing;
  if (auto value = ReadHeaderTlv32(TLV_FLASH_ADDR, HeaderView(header->data(), kImageHeaderSize))) {
    address = *value;
  }
  return 0;
}

}  // namespace tessaly
