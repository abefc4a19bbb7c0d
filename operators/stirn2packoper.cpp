/*
 * Supplies the STirn2 traits record and builds the shared header-family operator over it.
 */
#include "operators/stirn2packoper.h"

#include "operators/stirn2tables.h"

namespace tessaly {

const HeaderFamilyTraits& CSTirn2PackOper::Traits() {
  // A function-local static, built once, so the reference the base keeps outlives every operator.
  static const HeaderFamilyTraits traits{
      .chipCode = kChipCode,
      .icTypeByte = 9,
      .bank1FirstSlot = 16,
      .otaBank0End = 16,
      .tables = STirn2Tables(),
      .compress = {.clearHeadWord6 = true},
  };
  return traits;
}

CSTirn2PackOper::CSTirn2PackOper(const MarkerProbe& probe) : CHeaderFamilyPackOper(Traits(), probe) {}

}  // namespace tessaly
