/*
 * Builds the Tirn2 traits once, on the first call, and hands them with the probe to the
 * header-family base.
 */
#include "operators/tirn2packoper.h"

#include "operators/tirn2tables.h"

namespace tessaly {

const HeaderFamilyTraits& CTirn2PackOper::Traits() {
  // Static like the traits: one table set, the Tirn2 layout and Bin IDs.
  static const PackTables tables[] = {{.layout = Tirn2LayoutRows(), .binIds = Tirn2BinIdRows()}};
  static const HeaderFamilyTraits traits{
      .chipCode = kChipCode,
      .icTypeByte = 5,
      .bank1FirstSlot = 16,
      .otaBank0End = 14,
      .tables = tables,
  };
  return traits;
}

CTirn2PackOper::CTirn2PackOper(const MarkerProbe& probe) : CHeaderFamilyPackOper(Traits(), probe) {}

}  // namespace tessaly
