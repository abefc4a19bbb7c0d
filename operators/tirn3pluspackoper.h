#pragma once
// CTirn3PlusPackOper: the pack operator of chips 0x6093F and 0x60121 (one
// class for both; nothing in it depends on the code). It is the header
// family's operator over the Tirn3Plus tables (28 image types in 32 slots,
// with CFU names), whose chip check reads header record TLV_IC_TYPE (0x10)
// and nothing behind the header; loading, the padded tail, compression,
// version texts and dependencies are Tirn3's.
//
// Its image-set rules: "MP" the MP rule, "OTA" one bank or both by whether
// the layout selects the bank-1 header, every other mode text one bank or
// both strictly; the bank-1 upperstack image is never a bank-1 mismatch of
// the two-bank rules. WritePayloadFiles is the base's until CFU files are
// built. Its Bin IDs live in the base's binIdMap, so LoadImageFileByBinId
// (which nothing calls) finds Tirn3Plus image types.
#include <cstdint>

#include "operators/headerfamilyoper.h"

namespace tessaly {

class CTirn3PlusPackOper : public CHeaderFamilyPackOper {
 public:
  static constexpr uint32_t kChipCode = 0x6093F;
  static constexpr uint32_t kChipCodeRdm = 0x60121;

  // Tirn3Plus has no marker rows; `probe` is asked for none.
  explicit CTirn3PlusPackOper(const MarkerProbe& probe = MarkerFilePresent);

  static const HeaderFamilyTraits& Traits();
};

}  // namespace tessaly
