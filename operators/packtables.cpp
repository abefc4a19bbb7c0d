#include "operators/packtables.h"

#include "platform/exedir.h"

namespace tessaly {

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
  return false;
}

FileTypeInfo ToFileTypeInfo(const LayoutRow& row) {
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
    if (RowIsActive(row, probe)) fileTypeMap[std::string(row.name)] = ToFileTypeInfo(row);
  }
  for (const BinIdRow& row : tables.binIds) binIdMap[std::string(row.name)] = row.binId;
  for (const CfuRow& row : tables.cfu) {
    cfuTypeMap[row.slot] = CfuTypeInfo{.name = std::string(row.name), .number = row.number};
  }
}

}  // namespace tessaly
