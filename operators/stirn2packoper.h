#pragma once
// CSTirn2PackOper: the pack operator of chip 0x6093D. It is the Tirn2
// family's operator over the STirn2 tables, with chip byte 9, the bank-0
// range of the OTA rules reaching up to slot 16, and compressed images whose
// head word at offset 6 is 0.
#include <cstdint>

#include "operators/headerfamilyoper.h"

namespace tessaly {

class CSTirn2PackOper : public CHeaderFamilyPackOper {
 public:
  static constexpr uint32_t kChipCode = 0x6093D;

  // The upperstack rows follow "dll/noupperstack.switch" beside the
  // executable, asked through `probe` once, while the operator is built.
  explicit CSTirn2PackOper(const MarkerProbe& probe = MarkerFilePresent);

  static const HeaderFamilyTraits& Traits();
};

}  // namespace tessaly
