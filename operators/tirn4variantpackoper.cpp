/*
 * Implements the pack operator shared by the three Tirn4 variant chips. It holds both layouts as
 * maps: table A comes from the family constructor and table B is expanded beside it.
 * SelectLayoutMap copies one of them into the active fileTypeMap, and the image-set check, name
 * lookups and CFU writing then work on that layout. CFU output takes one of two routes: a pair per
 * image, or, when bank 1's OTA header is selected, one payload and offer pair per bank through
 * WriteBankPairs.
 */
#include "operators/tirn4variantpackoper.h"

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "operators/cfufiles.h"
#include "operators/imagesetrules.h"
#include "operators/tirn4packoper.h"
#include "operators/tirn4tables.h"

namespace tessaly {
namespace {

// Bank 0 ends where the user-data and bank-1 boot-area slots begin.
constexpr int32_t kBank0End = 120;

// The boot-area images, each side's, found by name in the active layout.
constexpr std::string_view kBootAreaKinds[] = {"Boot Patch Image", "Secure APP Image", "Secure APP Data"};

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
  // Table B's Bin IDs go into the same binIdMap as table A's, while its CFU names go to a
  // throwaway map, so only table A's CFU names remain.
  for (const PackTables& tables : traits.tableB) ExpandPackTables(tables, layoutMapB_, binIdMap, noCfu, probe);
}

void CTirn4VariantPackOper::SelectLayoutMap(bool mergeOtaBank) {
  // This replaces the whole active map; until the first call it holds table A.
  fileTypeMap = mergeOtaBank ? layoutMapB_ : layoutMapA_;
}

void CTirn4VariantPackOper::CheckRequiredImages(const std::string& packMode, const ImageBitmap& selected,
                                                const ImageBitmap& present, ImageBitmap& warnings,
                                                ImageBitmap& errors) {
  // The rule check reads whichever layout is active, so SelectLayoutMap must be called first.
  const ImageSetMarks marks = CheckTirn4VariantRules(packMode, selected, present, Tirn4VariantLayoutOf(fileTypeMap));
  warnings = marks.warnings;
  errors = marks.errors;
}

bool CTirn4VariantPackOper::IsPresent(const ImageBitmap& present, const std::string& name) const {
  // A name absent from the active layout counts as not present.
  const FileTypeInfo* row = FindFileType(name);
  return row && ::tessaly::IsPresent(present, row->slot);
}

bool CTirn4VariantPackOper::TestPresence(const ImageBitmap& present, std::span<const std::string> names,
                                         char op) const {
  std::vector<int32_t> slots;
  for (const std::string& name : names) {
    const FileTypeInfo* row = FindFileType(name);
    // An unknown name is passed on as slot -1, which keeps each name's position in slots.
    slots.push_back(row ? row->slot : -1);
  }
  return ::tessaly::TestPresence(present, slots, op);
}

// Returns 0 or 1 when slot is a boot-area image of that bank in the active layout, else -1. For
// example, slot 131, bank 1's secure APP image under table A, gives 1, and an APP image slot gives
// -1.
int CTirn4VariantPackOper::BootAreaSide(int32_t slot) const {
  for (const int side : {0, 1}) {
    for (const std::string_view kind : kBootAreaKinds) {
      if (CfuSlotOf(*this, "Bank" + std::to_string(side) + " " + std::string(kind)) == slot) return side;
    }
  }
  return -1;
}

int CTirn4VariantPackOper::WritePayloadFiles(const ImageBitmap& present, const ImageBitmap& selected,
                                             const std::string& basePath) {
  // Selecting bank 1's OTA header switches to one pair per bank. Otherwise each present image gets
  // its own pair in form C, marked 0 or 1 by its boot-area side and 2 for any other image.
  if (selected.Test(CfuSlotOf(*this, "Bank1 OTA Header File"))) return WriteBankPairs(present, basePath);
  CfuPlan plan(&cfuFilesWritten, cfuOutputs);
  plan.AddImagePairs(*this, present, basePath, CfuOfferForm::kC, [this](int32_t slot) {
    const int side = BootAreaSide(slot);
    return side < 0 ? 2 : side;
  });
  return plan.Write();
}

int CTirn4VariantPackOper::WriteBankPairs(const ImageBitmap& present, const std::string& basePath) const {
  const CfuBanks banks = CfuBanksOf(*this, kBank0End);
  CfuPlan plan(&cfuFilesWritten, cfuOutputs);
  const auto stop = [&plan](int result, const std::string& cause) {
    plan.Stop(result, cause);
    return plan.Write();
  };

  // A bank whose OTA header is not given has no version to name its pair
  // by: with none of its images given it is simply left out, otherwise its
  // images would go nowhere and nothing is written.
  for (int32_t slot = 0; slot < static_cast<int32_t>(kImageSlotCount); ++slot) {
    const int bank = banks.BankOf(slot);
    if (present.Test(slot) && bank >= 0 && !present.Test(banks.header[static_cast<size_t>(bank)]))
      return stop(kCfuNoVersion, CfuSlotText(*this, slot) + " is given without its bank's OTA header (Bank" +
                                     std::to_string(bank) + " OTA Header File), which names its CFU files");
  }

  // Both bank payload files first, then their versions; the offers follow
  // the image loop.
  std::array<std::optional<CfuBankPair>, 2> pairs;
  std::array<size_t, 2> payloads{};
  // Both payloads enter the plan before any offer is checked or added, which keeps the payload
  // files ahead of the offers.
  for (size_t bank = 0; bank < 2; ++bank) {
    const int32_t header = banks.header[bank];
    if (!present.Test(header)) continue;
    pairs[bank] = CfuBankPairOf(*this, header, basePath, static_cast<int>(bank), CfuOfferForm::kC);
    if (!pairs[bank]) return stop(kCfuNoImageType, CfuNoImageText(*this, header));
    payloads[bank] = plan.AddPayload(pairs[bank]->names.payload, header);
  }
  for (size_t bank = 0; bank < 2; ++bank) {
    if (pairs[bank] && !pairs[bank]->offer) return stop(kCfuNoVersion, CfuNoVersionText(*this, banks.header[bank]));
  }

  for (int32_t slot = 0; slot < static_cast<int32_t>(kImageSlotCount); ++slot) {
    if (!present.Test(slot)) continue;
    // A boot-area image gets its own pair, on side 0 below slot 120 and side 1 above it, and then
    // goes through the same lookups; it joins a bank payload only if BankOf puts it in a bank.
    if (BootAreaSide(slot) >= 0 &&
        !plan.AddImagePair(*this, slot, basePath, CfuOfferForm::kC, slot < kBank0End ? 0 : 1))
      return plan.Write();
    const std::optional<CfuImage> image = CfuImageOf(*this, slot);
    // Any present image, inside a bank or not, that has no image or no image type stops the whole
    // write.
    if (!image) return stop(kCfuNoImageType, CfuNoImageText(*this, slot));
    const std::optional<uint16_t> imageType = CfuImageType(*this, image->header());
    if (!imageType) return stop(kCfuNoImageType, CfuNoImageTypeText(*this, slot));
    const int bank = banks.BankOf(slot);
    if (bank >= 0) plan.AddBlock(payloads[static_cast<size_t>(bank)], *image, *imageType);
  }

  // The offers come last, bank 0 before bank 1.
  for (size_t bank = 0; bank < 2; ++bank) {
    if (pairs[bank]) plan.AddOffer(pairs[bank]->names.offer, banks.header[bank], *pairs[bank]->offer);
  }
  return plan.Write();
}

const Tirn4VariantTraits& Tirn4PackOper_6012KPE::Traits() {
  // KPE and LSX each build their own static traits from the same tables, with their own class's
  // kChipCode.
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
