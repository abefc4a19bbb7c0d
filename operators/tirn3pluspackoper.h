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
// the two-bank rules. Its Bin IDs live in the base's binIdMap, so LoadImageFileByBinId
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
  // The same for `chipCode` (kChipCode or kChipCodeRdm), which its causes
  // name as this chip.
  explicit CTirn3PlusPackOper(uint32_t chipCode, const MarkerProbe& probe = MarkerFilePresent);

  static const HeaderFamilyTraits& Traits();

  // CFU files in form B. While the layout does not select the bank-1 OTA
  // header (bit h1 of `selected` clear) one pair per present image, named
  // after its version and CFU name, class 2. Otherwise one pair per present
  // bank OTA header, named after that header's version, class 0 or 1, whose
  // payload holds the blocks of the bank's present images: bank 0 is slot
  // h0 up to slot 16 (the MP RF test image travels with bank 0), bank 1
  // slot h1 and above; images of neither bank go to no file, but their
  // image type is still required. 0, -1, -6, -7, -8 (see cfufiles.h).
  int WritePayloadFiles(const ImageBitmap& present, const ImageBitmap& selected,
                        const std::string& basePath) override;

 private:
  int WriteBankPairs(const ImageBitmap& present, const std::string& basePath) const;
};

}  // namespace tessaly
