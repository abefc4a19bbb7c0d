#pragma once
// Per-chip tables: each generation's default layout, Bin IDs and CFU names
// are constant data written with designated initializers, and one function
// expands them into an operator's maps. A generation that is another plus
// differences expands the other's rows (or slices of them) and then its own.
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// One image kind of a two-bank layout whose banks carry the same image
// types: it gives the row "Bank0 " + kind at slot bank0FirstSlot + index,
// with the keys "BANK0_" + keyStem + "_ADDR" and "_SIZE" and the bank-0
// address, and the row "Bank1 " + kind at bank1FirstSlot + index with the
// "BANK1_" keys and the bank-1 address; both carry the Bin ID.
struct BankKindRow {
  int32_t index = 0;
  std::string_view kind{};
  std::string_view keyStem{};
  std::string_view bank0Address{};
  uint32_t binId = 0;
};

// Where the two banks of a bank-kind table lie.
struct BankGeometry {
  int32_t bank0FirstSlot = 0;
  int32_t bank1FirstSlot = 0;
  std::string_view bank1Address{};
};

// The layout rows and Bin IDs of a bank-kind table (all bank-0 rows, then
// all bank-1 rows), with the strings they view. Build it once (a
// function-local static) and hand out tables().
class ExpandedBankTables {
 public:
  ExpandedBankTables(std::span<const BankKindRow> kinds, const BankGeometry& geometry);
  ExpandedBankTables(const ExpandedBankTables&) = delete;
  ExpandedBankTables& operator=(const ExpandedBankTables&) = delete;

  PackTables tables() const { return {.layout = layout_, .binIds = binIds_}; }

 private:
  std::deque<std::string> strings_;  // element addresses stay put as it grows
  std::vector<LayoutRow> layout_;
  std::vector<BinIdRow> binIds_;
};

// The table sets `first` and `then`, in this order.
std::vector<PackTables> JoinTables(std::span<const PackTables> first, std::initializer_list<PackTables> then);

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
