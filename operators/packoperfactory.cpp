/*
 * Maps a chip code to a newly allocated pack operator of its generation, and gives null for any
 * code that no case names.
 */
#include "operators/packoperfactory.h"

#include "operators/stirn2packoper.h"
#include "operators/tirn1packoper.h"
#include "operators/tirn2packoper.h"
#include "operators/tirn3packoper.h"
#include "operators/tirn3pluspackoper.h"
#include "operators/tirn3propackoper.h"
#include "operators/tirn4packoper.h"
#include "operators/tirn4variantpackoper.h"

namespace tessaly {

std::unique_ptr<CBasePackOper> CreatePackOperForChip(int32_t chipCode) {
  // The code is compared as unsigned against the uint32_t kChipCode constants; a negative code
  // turns into a large value.
  switch (static_cast<uint32_t>(chipCode)) {
    case CTirn1PackOper::kChipCode:
      return std::make_unique<CTirn1PackOper>();
    case CTirn2PackOper::kChipCode:
      return std::make_unique<CTirn2PackOper>();
    case CSTirn2PackOper::kChipCode:
      return std::make_unique<CSTirn2PackOper>();
    case CTirn3PackOper::kChipCode:
      return std::make_unique<CTirn3PackOper>();
    // Two codes share the Tirn3Plus operator, which is handed the code it was made for.
    case CTirn3PlusPackOper::kChipCode:
    case CTirn3PlusPackOper::kChipCodeRdm:
      return std::make_unique<CTirn3PlusPackOper>(static_cast<uint32_t>(chipCode));
    case CTirn3ProPackOper::kChipCode:
      return std::make_unique<CTirn3ProPackOper>();
    case CTirn4PackOper::kChipCode:
      return std::make_unique<CTirn4PackOper>();
    case CTirn4PackOper_VB::kChipCode:
      return std::make_unique<CTirn4PackOper_VB>();
    case Tirn4PackOper_6012KPE::kChipCode:
      return std::make_unique<Tirn4PackOper_6012KPE>();
    case Tirn4PackOper_6013LSX::kChipCode:
      return std::make_unique<Tirn4PackOper_6013LSX>();
    // Callers must test for null before use.
    default:
      return nullptr;
  }
}

}  // namespace tessaly
