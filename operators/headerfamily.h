#pragma once
// What the operators of the generations whose images start with a 512-byte
// header of records share: the per-file check with its per-slot version
// records, the dependency check between images of one bank, the version
// text and the flash-address query. The code is written once; a traits
// record carries what differs between the chips. Each operator derives from
// CBasePackOper and holds a HeaderFamilyChecks.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/basepackoper.h"
#include "core/blockcompress.h"
#include "core/headertlv.h"
#include "core/packettail.h"
#include "core/packrecords.h"
#include "operators/imagesetrules.h"
#include "operators/packtables.h"

namespace tessaly {

// Where CheckImageFile finds the chip's IC type byte.
enum class ChipCheck : uint8_t {
  kByteAfterHeader,  // the first payload byte, at file offset 512
  kIcTypeRecord,     // the first value byte of header record TLV_IC_TYPE
};

// How the version text of an image is formed.
enum class VersionTextRule : uint8_t {
  // By the image's kind (from its Bin ID) and TLV_VERSION_FORMAT, as
  // GetHeaderVersionString does.
  kHeaderKind,
  // Bytes reversed for the Bin IDs of the listed names, bit fields for every
  // other; TLV_VERSION_FORMAT plays no part.
  kReversedForListed,
};

struct HeaderFamilyTraits {
  uint32_t chipCode = 0;
  ChipCheck chipCheck = ChipCheck::kByteAfterHeader;
  uint8_t icTypeByte = 0;         // the value the chip check expects
  int32_t slotCount = 32;         // GetMaxImageCount
  uint32_t flashBase = 0x00800000;
  int32_t bank1FirstSlot = 16;    // slots below are bank 0 for dependencies
  uint32_t otaBank0End = 14;      // bound of the bank-0 range in the update rules
  uint32_t mpBank0End = 16;       // bound of the bank-0 range in the MP rule
  ImageSetRules rules = kTirn2ImageSetRules;
  // What CheckImageFile answers for a file that does not exist, once the MD5
  // name check (when the row asks for it) has passed.
  int missingFileResult = 3;
  // What LoadImageFile answers for a file that is missing or cannot be read:
  // 3, or the base's kLoadCannotOpen (-3).
  int loadMissingResult = 3;
  // Files carrying this name's Bin ID pass the check whatever their length
  // (empty: none). Both banks share Bin IDs, so one name covers both.
  std::string_view sizeExemptName{};
  VersionTextRule versionText = VersionTextRule::kHeaderKind;
  std::span<const std::string_view> reversedVersionNames{};  // kReversedForListed
  std::span<const PackTables> tables{};  // expanded in this order
  // The tail is padded to a multiple of 4, and an unpack restores the
  // flash-layout file the packet carries (or clears the one held when the
  // packet carries none), so a later Unpack never writes a stale layout.
  TailOptions tail{.padToFour = true, .readFlashMap = true};
  CompressOptions compress{};  // how the head of a compressed image is built
};

// One entry of a TLV_DEPEND_LIST record: the image of `binId` in the same
// bank must have at least `minVersion` (compared byte by byte as stored).
struct DependencyEntry {
  uint16_t binId = 0;
  std::array<uint8_t, 4> minVersion{};
};

// What a successful version read leaves for a slot: the file's TLV_VERSION
// bytes as stored and its dependency list (whole 6-byte entries only).
struct VersionRecord {
  std::array<uint8_t, 4> version{};
  std::vector<DependencyEntry> dependencies;
};

// Expands the traits' tables into the operator's maps.
void LoadFamilyTables(const HeaderFamilyTraits& traits, CBasePackOper& oper,
                      const MarkerProbe& probe = MarkerFilePresent);

class HeaderFamilyChecks {
 public:
  explicit HeaderFamilyChecks(const HeaderFamilyTraits& traits)
      : traits_(traits), chipCode_(static_cast<int32_t>(traits.chipCode)) {}

  // The chip the checks name as "this chip" where one operator serves two.
  void SetChipCode(int32_t chipCode) { chipCode_ = chipCode; }

  // Checks one image file for one image type and refreshes the slot's
  // version record: 0, 3, 103, 200 to 207 or 210. The steps run in a fixed
  // order and the first failure gives the result, its cause (what it
  // compared) in `cause`.
  int CheckImageFile(const CBasePackOper& oper, const std::string& name, const std::string& path, std::string& cause);

  // 102 with the slots of unmet dependencies in `unmet`, 0 when all are met
  // or the slot has no version record, -1 for a name outside the layout.
  int CheckImageDependencies(const CBasePackOper& oper, const std::string& name,
                             ImageBitmap& unmet) const;

  // The record left by the last check of the slot, or null.
  const VersionRecord* CachedVersion(int32_t slot) const;

  const HeaderFamilyTraits& traits() const { return traits_; }

 private:
  const HeaderFamilyTraits& traits_;
  int32_t chipCode_;
  std::array<std::optional<VersionRecord>, kImageSlotCount> versionCache_{};
};

// The version text of an image file ("" on any failure): four numbers from
// TLV_VERSION in the form the traits' rule gives the image.
std::string FamilyImageVersionString(const HeaderFamilyTraits& traits, const std::string& path,
                                     const BinIdMap& binIdMap);

// `address` = the file's TLV_FLASH_ADDR, or kUnsetAddress without one; 0, or
// 3 when the file cannot be opened.
int FamilyImageFlashAddress(const std::string& path, uint32_t& address);

}  // namespace tessaly
