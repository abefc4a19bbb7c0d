#include "operators/tirn4variantpackoper.h"

#include "operators/tirn4packoper.h"
#include "operators/tirn4tables.h"

namespace tessaly {
namespace {

Tirn4VariantTraits VariantTraits(uint32_t chipCode, const Tirn4VariantTables& tables) {
  HeaderFamilyTraits family = Tirn4FamilyTraits(chipCode, tables.tableA);
  family.rules = {.configNames = {}, .mp = ImageSetRule::kNone, .ota = ImageSetRule::kNone, .cfu = ImageSetRule::kNone,
                  .other = ImageSetRule::kNone};
  return {.family = family, .tableB = tables.tableB};
}

}  // namespace

CTirn4VariantPackOper::CTirn4VariantPackOper(const Tirn4VariantTraits& traits, const MarkerProbe& probe)
    : CHeaderFamilyPackOper(traits.family, probe) {
  // The family constructor has expanded table A with every Bin ID and the
  // CFU names into the active maps.
  layoutMapA_ = fileTypeMap;
  std::map<int32_t, CfuTypeInfo> noCfu;
  for (const PackTables& tables : traits.tableB) ExpandPackTables(tables, layoutMapB_, binIdMap, noCfu, probe);
}

void CTirn4VariantPackOper::SelectLayoutMap(bool mergeOtaBank) {
  fileTypeMap = mergeOtaBank ? layoutMapB_ : layoutMapA_;
}

const Tirn4VariantTraits& Tirn4PackOper_6012KPE::Traits() {
  static const Tirn4VariantTraits traits = VariantTraits(kChipCode, Tirn4KpeTables());
  return traits;
}

const Tirn4VariantTraits& Tirn4PackOper_6013LSX::Traits() {
  static const Tirn4VariantTraits traits = VariantTraits(kChipCode, Tirn4KpeTables());
  return traits;
}

const Tirn4VariantTraits& CTirn4PackOper_VB::Traits() {
  static const Tirn4VariantTraits traits = VariantTraits(kChipCode, Tirn4VbTables());
  return traits;
}

Tirn4PackOper_6012KPE::Tirn4PackOper_6012KPE(const MarkerProbe& probe) : CTirn4VariantPackOper(Traits(), probe) {}
Tirn4PackOper_6013LSX::Tirn4PackOper_6013LSX(const MarkerProbe& probe) : CTirn4VariantPackOper(Traits(), probe) {}
CTirn4PackOper_VB::CTirn4PackOper_VB(const MarkerProbe& probe) : CTirn4VariantPackOper(Traits(), probe) {}

}  // namespace tessaly
