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
      .missingFileResult = kResultCannotOpen,
      .rules = ImageSetRuleChoice::kNone,
      .tables = Tirn3Tables(),
  };
  return traits;
}

CTirn3PackOper::CTirn3PackOper(const MarkerProbe& probe) : CHeaderFamilyPackOper(Traits(), probe) {}

}  // namespace tessaly
