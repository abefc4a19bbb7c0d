/*
 * Turns constant per-chip table rows into an operator's maps. RowIsActive asks a MarkerProbe about
 * marker files only for rows that depend on one. ExpandedBankTables generates paired bank-0 and
 * bank-1 rows from bank-kind rows and owns the strings they view. ExpandPackTables copies rows
 * into the three maps by assignment.
 */
#include "operators/packtables.h"

#include <utility>

#include "platform/exedir.h"

namespace tessaly {

// A marker counts as present only when FindSwitchFile returns 0; any other value reads as absent.
bool MarkerFilePresent(std::string_view markerFile) { return FindSwitchFile(markerFile) == 0; }

bool RowIsActive(const LayoutRow& row, const MarkerProbe& probe) {
  switch (row.marker) {
    case MarkerRule::kAlways:
      return true;
    case MarkerRule::kOnlyWithoutMarker:
      return !probe(row.markerFile);
    case MarkerRule::kOnlyWithMarker:
      return probe(row.markerFile);
  }
  // Reached only for a value outside the enumerators; such a row is treated as inactive.
  return false;
}

ExpandedBankTables::ExpandedBankTables(std::span<const BankKindRow> kinds, const BankGeometry& geometry) {
  // The returned view points into the deque element, which keeps its address as later strings are
  // appended, so views already stored in layout_ and binIds_ stay valid.
  const auto keep = [&](std::string text) -> std::string_view { return strings_.emplace_back(std::move(text)); };
  // Example: bank0FirstSlot 1, bank1FirstSlot 18, kind index 2, keyStem "APP" gives slot 3 with
  // "BANK0_APP_ADDR" and slot 20 with "BANK1_APP_ADDR".
  for (const int bank : {0, 1}) {
    const std::string prefix = bank == 0 ? "Bank0 " : "Bank1 ";
    const std::string keyPrefix = bank == 0 ? "BANK0_" : "BANK1_";
    for (const BankKindRow& kind : kinds) {
      const std::string_view name = keep(prefix + std::string(kind.kind));
      const std::string stem = keyPrefix + std::string(kind.keyStem);
      layout_.push_back(LayoutRow{
          .slot = (bank == 0 ? geometry.bank0FirstSlot : geometry.bank1FirstSlot) + kind.index,
          .name = name,
          .defaultAddress = bank == 0 ? kind.bank0Address : geometry.bank1Address,
          .addressKey = keep(stem + "_ADDR"),
          .sizeKey = keep(stem + "_SIZE"),
      });
      binIds_.push_back(BinIdRow{.name = name, .binId = kind.binId});
    }
  }
}

std::vector<PackTables> JoinTables(std::span<const PackTables> first, std::initializer_list<PackTables> then) {
  std::vector<PackTables> out(first.begin(), first.end());
  out.insert(out.end(), then.begin(), then.end());
  return out;
}

FileTypeInfo ToFileTypeInfo(const LayoutRow& row) {
  // Views become owned strings, so the map entry no longer depends on the table's storage.
  return FileTypeInfo{
      .slot = row.slot,
      .checkMd5 = row.checkMd5,
      .checkVersion = row.checkVersion,
      .hidden = row.hidden,
      .defaultAddress = std::string(row.defaultAddress),
      .addressKey = std::string(row.addressKey),
      .sizeKey = std::string(row.sizeKey),
  };
}

void ExpandPackTables(const PackTables& tables, std::map<std::string, FileTypeInfo>& fileTypeMap,
                      BinIdMap& binIdMap, std::map<int32_t, CfuTypeInfo>& cfuTypeMap,
                      const MarkerProbe& probe) {
  for (const LayoutRow& row : tables.layout) {
    // Inactive rows are skipped without erasing anything, so of two rows sharing a name under
    // opposite marker rules only the active one is written.
    if (RowIsActive(row, probe)) fileTypeMap[std::string(row.name)] = ToFileTypeInfo(row);
  }
  // Bin IDs are written whether or not their layout row is active.
  for (const BinIdRow& row : tables.binIds) binIdMap[std::string(row.name)] = row.binId;
  for (const CfuRow& row : tables.cfu) {
    cfuTypeMap[row.slot] = CfuTypeInfo{.name = std::string(row.name), .number = row.number};
  }
}

}  // namespace tessaly
