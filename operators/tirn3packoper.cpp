/*
 * Defines the Tirn3 operator's traits, image-set rules and CFU offer ranking. Each is a
 * function-local static, built on its first call and returned by reference. CFU payload writing
 * goes to the shared one-pair writer with that ranking.
 */
#include "operators/tirn3packoper.h"

#include "core/md5check.h"
#include "operators/tirn3tables.h"

namespace tessaly {

const HeaderFamilyTraits& CTirn3PackOper::Traits() {
  static const HeaderFamilyTraits traits{
      .chipCode = kChipCode,
      .icTypeByte = 12,
      .bank1FirstSlot = 16,
      .otaBank0End = 16,
      .mpBank0End = 16,
      .rules = Tirn3ImageSetRules(),
      .missingFileResult = kResultCannotOpen,
      .tables = Tirn3Tables(),
  };
  return traits;
}

const ImageSetRules& CTirn3PackOper::Tirn3ImageSetRules() {
  // CFU packs update one bank whatever the layout selects; a pack without a
  // mode is not checked.
  static const ImageSetRules rules{
      .configNames = kDefaultConfigNames,
      .mp = ImageSetRule::kMp,
      .ota = ImageSetRule::kByBank1Header,
      .cfu = ImageSetRule::kSingleHeader,
      .other = ImageSetRule::kNone,
  };
  return rules;
}

const CfuOfferRanking& CTirn3PackOper::OfferRanking() {
  // Static storage, so the ranking can still reach these rows after this call returns.
  static constexpr CfuOfferRankRow kRows[] = {
      {.imageType = 0x2793, .offerClass = 0},
      {.imageType = 0x279A, .offerClass = 1},
  };
  static const CfuOfferRanking ranking{.rows = kRows, .otherClass = 2};
  return ranking;
}

int CTirn3PackOper::WritePayloadFiles(const ImageBitmap& present, const ImageBitmap&,
                                      const std::string& basePath) {
  return WriteOnePairCfuFiles(*this, present, basePath, OfferRanking());
}

// Traits() is called while the constructor's arguments are evaluated, so its static exists before
// the base constructor runs and lives past every operator.
CTirn3PackOper::CTirn3PackOper(const MarkerProbe& probe) : CHeaderFamilyPackOper(Traits(), probe) {}

}  // namespace tessaly
