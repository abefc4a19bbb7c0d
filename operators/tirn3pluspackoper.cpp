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

int32_t CTirn3PlusPackOper::SlotOf(const char* name) const {
  const FileTypeInfo* row = FindFileType(name);
  return row ? row->slot : -1;
}

int CTirn3PlusPackOper::WritePayloadFiles(const ImageBitmap& present, const ImageBitmap& selected,
                                          const std::string& basePath) {
  if (selected.Test(SlotOf("Bank1 OTA Header File"))) return WriteBankPairs(present, basePath);
  CfuPlan plan;
  for (int32_t slot = 0; slot < static_cast<int32_t>(kImageSlotCount); ++slot) {
    if (present.Test(slot) && !plan.AddImagePair(*this, slot, basePath, CfuOfferForm::kB, 2)) break;
  }
  return plan.Write();
}

int CTirn3PlusPackOper::WriteBankPairs(const ImageBitmap& present, const std::string& basePath) const {
  // The MP RF test image (slot 16) is updated with bank 0.
  constexpr int32_t kBank0LastSlot = 16;
  struct Bank {
    int32_t header;           // slot of the bank's OTA header image
    std::optional<size_t> payload;  // its payload file, when the header is present
  };
  std::array<Bank, 2> banks{{{.header = SlotOf("Bank0 OTA Header File"), .payload = std::nullopt},
                             {.header = SlotOf("Bank1 OTA Header File"), .payload = std::nullopt}}};
  CfuPlan plan;
  const auto stop = [&plan](int result) {
    plan.Stop(result);
    return plan.Write();
  };

  // The bank pairs come first: each offer is known before any block.
  for (int bank = 0; bank < 2; ++bank) {
    Bank& b = banks[static_cast<size_t>(bank)];
    if (!present.Test(b.header)) continue;
    const std::optional<CfuImage> header = CfuImageOf(*this, b.header);
    if (!header) return stop(kCfuNoImageType);
    const CfuFileNames names = CfuBankPairNames(basePath, GetHeaderVersionString(header->header(), '_'), bank);
    b.payload = plan.AddPayload(names.payload, b.header);
    const std::optional<uint32_t> version = CfuVersion(*this, header->header());
    if (!version) return stop(kCfuNoVersion);
    plan.AddOffer(names.offer, b.header,
                  CfuOffer({.form = CfuOfferForm::kB, .offerClass = bank, .cfuNumber = 0, .version = *version}));
  }

  for (int32_t slot = 0; slot < static_cast<int32_t>(kImageSlotCount); ++slot) {
    if (!present.Test(slot)) continue;
    const std::optional<CfuImage> image = CfuImageOf(*this, slot);
    if (!image) return stop(kCfuNoImageType);
    const std::optional<uint16_t> imageType = CfuImageType(*this, image->header());
    if (!imageType) return stop(kCfuNoImageType);
    const bool inBank0 = banks[0].header >= 0 && banks[0].header <= slot && slot <= kBank0LastSlot;
    const bool inBank1 = banks[1].header >= 0 && slot >= banks[1].header;
    // A bank without its OTA header has no payload file; its images go nowhere.
    const Bank* bank = inBank0 ? &banks[0] : inBank1 ? &banks[1] : nullptr;
    if (bank && bank->payload) plan.AddBlock(*bank->payload, *image, *imageType);
  }
  return plan.Write();
}

}  // namespace tessaly
