#pragma once
// Per-chip tables: each generation's default layout, Bin IDs and CFU names
// are constant data written with designated initializers, and one function
// expands them into an operator's maps. A generation that is another plus
// differences expands the other's rows (or slices of them) and then its own.
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "core/headertlv.h"
#include "core/packrecords.h"

namespace tessaly {

// Marker files beside the executable that switch layout rows.
inline constexpr std::string_view kNoUpperstackSwitch = "dll/noupperstack.switch";

// When a row takes part in the layout, judged by a marker file.
enum class MarkerRule : uint8_t {
  kAlways,
  kOnlyWithoutMarker,  // the row exists while the marker file is absent
  kOnlyWithMarker,     // the row exists while the marker file is present
};

// One layout row: an image name with its slot and flash-layout keys.
struct LayoutRow {
  int32_t slot = -1;
  std::string_view name{};
  std::string_view defaultAddress{};  // "0x" and eight hex digits, or empty
  std::string_view addressKey{};      // empty together with sizeKey
  std::string_view sizeKey{};
  HiddenFlag hidden = HiddenFlag::kListed;
  bool checkMd5 = true;
  bool checkVersion = true;
  MarkerRule marker = MarkerRule::kAlways;
  std::string_view markerFile{};  // relative to the executable's folder
};

// The TLV_BIN_ID that files of an image type carry.
struct BinIdRow {
  std::string_view name{};
  uint32_t binId = 0;
};

// The CFU name and number of a slot.
struct CfuRow {
  int32_t slot = -1;
  std::string_view name{};
  int32_t number = -1;
};

struct PackTables {
  std::span<const LayoutRow> layout{};
  std::span<const BinIdRow> binIds{};
  std::span<const CfuRow> cfu{};
};

// Tells whether a marker file (relative to the executable's folder) exists.
using MarkerProbe = std::function<bool(std::string_view markerFile)>;

// The probe of the running program: the file beside the executable, asked
// anew at each call.
bool MarkerFilePresent(std::string_view markerFile);

// True when the row takes part in the layout; the probe is asked only for
// rows that depend on a marker.
bool RowIsActive(const LayoutRow& row, const MarkerProbe& probe);

// Inserts the active layout rows, then the Bin IDs, then the CFU rows. Each
// row is assigned, so a later row of the same name (or slot, for CFU rows)
// replaces an earlier one; the maps keep what the tables do not name.
void ExpandPackTables(const PackTables& tables, std::map<std::string, FileTypeInfo>& fileTypeMap,
                      BinIdMap& binIdMap, std::map<int32_t, CfuTypeInfo>& cfuTypeMap,
                      const MarkerProbe& probe = MarkerFilePresent);

// The layout map's form of one row.
FileTypeInfo ToFileTypeInfo(const LayoutRow& row);

}  // namespace tessaly
