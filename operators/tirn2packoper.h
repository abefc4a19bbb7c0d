#pragma once
// CTirn2PackOper: the pack operator of chip 0x6093C. It adds to the base the
// Tirn2 default layout (26 image types) and Bin IDs, the per-file checks
// (chip byte 5, Bin ID, version, payload length), the dependency check
// between images of one bank, the version text of an image and the
// image-set rules of the pack modes; the operations are the Tirn2 family's,
// run with the traits below.
#include <cstdint>

#include "operators/headerfamilyoper.h"

namespace tessaly {

class CTirn2PackOper : public CHeaderFamilyPackOper {
 public:
  static constexpr uint32_t kChipCode = 0x6093C;

  // The tables are expanded through `probe` (Tirn2 has no marker rows).
  explicit CTirn2PackOper(const MarkerProbe& probe = MarkerFilePresent);

  static const HeaderFamilyTraits& Traits();
};

}  // namespace tessaly
