#include "operators/tirn4variantpackoper.h"

#include <vector>

#include "operators/imagesetrules.h"

#include "operators/tirn4packoper.h"
#include "operators/tirn4tables.h"

namespace tessaly {
namespace {

Tirn4VariantTraits VariantTraits(uint32_t chipCode, const Tirn4VariantTables& tables) {
  return {.family = Tirn4FamilyTraits(chipCode, tables.tableA), .tableB = tables.tableB};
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

void CTirn4VariantPackOper::CheckRequiredImages(const std::string& packMode, const ImageBitmap& selected,
                                                const ImageBitmap& present, ImageBitmap& warnings,
                                                ImageBitmap& errors) {
  const ImageSetMarks marks = CheckTirn4VariantRules(packMode, selected, present, Tirn4VariantLayoutOf(fileTypeMap));
  warnings = marks.warnings;
  errors = marks.errors;
}

bool CTirn4VariantPackOper::IsPresent(const ImageBitmap& present, const std::string& name) const {
  const FileTypeInfo* row = FindFileType(name);
  return row && ::tessaly::IsPresent(present, row->slot);
}

bool CTirn4VariantPackOper::TestPresence(const ImageBitmap& present, std::span<const std::string> names,
                                         char op) const {
  std::vector<int32_t> slots;
  for (const std::string& name : names) {
    const FileTypeInfo* row = FindFileType(name);
    slots.push_back(row ? row->slot : -1);
  }
  return ::tessaly::TestPresence(present, slots, op);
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
