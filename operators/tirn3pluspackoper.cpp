/*
 * Builds the Tirn3Plus traits once, lets the second constructor tell the base which chip code to
 * serve, and writes CFU files in one of two shapes. WritePayloadFiles tests the layout's bank-1
 * OTA header bit. When it is set, WriteBankPairs lays down a payload and an offer for each present
 * bank header, then files each present image's block into its bank's payload. Otherwise every
 * present image gets its own form-B pair. Both paths end in CfuPlan::Write, which also runs when
 * an earlier step stops the plan.
 */
#include "operators/tirn3pluspackoper.h"

#include <array>

#include "core/md5check.h"
#include "operators/cfufiles.h"
#include "operators/tirn3plustables.h"

namespace tessaly {

const HeaderFamilyTraits& CTirn3PlusPackOper::Traits() {
  static const HeaderFamilyTraits traits{
      .chipCode = kChipCode,
      .chipCheck = ChipCheck::kIcTypeRecord,
      .icTypeByte = 0x10,
      .bank1FirstSlot = 16,
      .otaBank0End = 16,
      .mpBank0End = 16,
      .rules =
          {
              .configNames = kDefaultConfigNames,
              .m1Excluded = "Bank1 Upperstack Image",
              .mp = ImageSetRule::kMp,
              .ota = ImageSetRule::kByBank1Header,
              .cfu = ImageSetRule::kByBank1HeaderStrict,
              .other = ImageSetRule::kByBank1HeaderStrict,
          },
      .missingFileResult = kResultCannotOpen,
      .tables = Tirn3PlusTables(),
  };
  return traits;
}

CTirn3PlusPackOper::CTirn3PlusPackOper(const MarkerProbe& probe) : CHeaderFamilyPackOper(Traits(), probe) {}

CTirn3PlusPackOper::CTirn3PlusPackOper(uint32_t chipCode, const MarkerProbe& probe)
    : CHeaderFamilyPackOper(Traits(), probe) {
  ServeChip(static_cast<int32_t>(chipCode));
}

int CTirn3PlusPackOper::WritePayloadFiles(const ImageBitmap& present, const ImageBitmap& selected,
                                          const std::string& basePath) {
  // The bank-1 OTA header is found by its layout name, so this test follows the layout's
  // selection.
  if (selected.Test(CfuSlotOf(*this, "Bank1 OTA Header File"))) return WriteBankPairs(present, basePath);
  CfuPlan plan(&cfuFilesWritten, cfuOutputs);
  // Every per-image offer gets class 2.
  plan.AddImagePairs(*this, present, basePath, CfuOfferForm::kB, [](int32_t) { return 2; });
  return plan.Write();
}

int CTirn3PlusPackOper::WriteBankPairs(const ImageBitmap& present, const std::string& basePath) const {
  // The MP RF test image (slot 16) is updated with bank 0.
  constexpr int32_t kBank0End = 17;
  const CfuBanks banks = CfuBanksOf(*this, kBank0End);
  // The payload file of each bank whose OTA header is present.
  std::array<std::optional<size_t>, 2> payloads;
  CfuPlan plan(&cfuFilesWritten, cfuOutputs);
  // Records the failure in the plan and still writes it, so the caller gets Write's result.
  const auto stop = [&plan](int result, const std::string& cause) {
    plan.Stop(result, cause);
    return plan.Write();
  };

  // The bank pairs come first: each offer is known before any block.
  for (int bank = 0; bank < 2; ++bank) {
    const int32_t header = banks.header[static_cast<size_t>(bank)];
    if (!present.Test(header)) continue;
    const std::optional<CfuBankPair> pair = CfuBankPairOf(*this, header, basePath, bank, CfuOfferForm::kB);
    if (!pair) return stop(kCfuNoImageType, CfuNoImageText(*this, header));
    payloads[static_cast<size_t>(bank)] = plan.AddPayload(pair->names.payload, header);
    if (!pair->offer) return stop(kCfuNoVersion, CfuNoVersionText(*this, header));
    plan.AddOffer(pair->names.offer, header, *pair->offer);
  }

  // Walks every slot in order, so blocks enter each payload in slot order.
  for (int32_t slot = 0; slot < static_cast<int32_t>(kImageSlotCount); ++slot) {
    if (!present.Test(slot)) continue;
    const std::optional<CfuImage> image = CfuImageOf(*this, slot);
    if (!image) return stop(kCfuNoImageType, CfuNoImageText(*this, slot));
    const std::optional<uint16_t> imageType = CfuImageType(*this, image->header());
    if (!imageType) return stop(kCfuNoImageType, CfuNoImageTypeText(*this, slot));
    // A bank without its OTA header has no payload file; its images go nowhere.
    const int bank = banks.BankOf(slot);
    // If the bank-1 header is absent, payloads[1] stays empty, so bank-1 images must still yield
    // an image type yet are written nowhere. A negative bank, meaning neither bank, is skipped the
    // same way.
    if (bank >= 0 && payloads[static_cast<size_t>(bank)]) {
      plan.AddBlock(*payloads[static_cast<size_t>(bank)], *image, *imageType);
    }
  }
  return plan.Write();
}

}  // namespace tessaly
