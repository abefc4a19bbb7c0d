#include "operators/tirn3pluspackoper.h"

#include "core/md5check.h"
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

}  // namespace tessaly
