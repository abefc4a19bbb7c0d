/*
 * Supplies the traits of the Tirn4 family and the 0x609310 operator that uses them.
 * Tirn4FamilyTraits returns a fresh record over whatever tables it is given, so the variant
 * operators reuse it with their table A. The operator adds an offer ranking and writes its CFU
 * files through WriteOnePairCfuFiles.
 */
#include "operators/tirn4packoper.h"

#include <string_view>

#include "core/basepackoper.h"
#include "core/md5check.h"
#include "operators/tirn4tables.h"

namespace tessaly {
namespace {

constexpr std::string_view kConfigNames[] = {"System Config File"};
constexpr std::string_view kReversedVersionNames[] = {"Bank0 OTA Header File"};

}  // namespace

// Unlike Tirn3Pro's traits, these set IC type byte 0x0F, a load result for missing files and no
// size-exempt name, and they list only the OTA header as reversed.
HeaderFamilyTraits Tirn4FamilyTraits(uint32_t chipCode, std::span<const PackTables> tables) {
  return HeaderFamilyTraits{
      .chipCode = chipCode,
      .chipCheck = ChipCheck::kIcTypeRecord,
      .icTypeByte = 0x0F,
      .slotCount = 256,
      .flashBase = 0x04000000,
      .bank1FirstSlot = 120,
      .otaBank0End = 120,
      .mpBank0End = 120,
      .rules = {.configNames = kConfigNames},
      .missingFileResult = kResultCannotOpen,
      .loadMissingResult = kLoadCannotOpen,
      .versionText = VersionTextRule::kReversedForListed,
      .reversedVersionNames = kReversedVersionNames,
      .tables = tables,
      // The base's tail: not padded; an unpack restores the carried layout file.
      .tail = {.padToFour = false, .readFlashMap = true, .provenCompression = true},
  };
}

const HeaderFamilyTraits& CTirn4PackOper::Traits() {
  static const HeaderFamilyTraits traits = Tirn4FamilyTraits(kChipCode, Tirn4Tables());
  return traits;
}

CTirn4PackOper::CTirn4PackOper(const MarkerProbe& probe) : CHeaderFamilyPackOper(Traits(), probe) {}

const CfuOfferRanking& CTirn4PackOper::OfferRanking() {
  static constexpr CfuOfferRankRow kRows[] = {
      {.imageType = 0x37A9, .offerClass = 0},  // APP image
      {.imageType = 0x37A8, .offerClass = 1},  // upperstack image
      {.imageType = 0x37A7, .offerClass = 2},  // NS patch image
  };
  // Lower classes come first; every image type not listed falls into class 3.
  static const CfuOfferRanking ranking{.rows = kRows, .otherClass = 3};
  return ranking;
}

int CTirn4PackOper::WritePayloadFiles(const ImageBitmap& present, const ImageBitmap&,
                                      const std::string& basePath) {
  // selected is ignored: every present image goes into the one pair.
  return WriteOnePairCfuFiles(*this, present, basePath, OfferRanking());
}

}  // namespace tessaly
