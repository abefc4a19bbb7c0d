#pragma once
// CTirn3PackOper: the pack operator of chip 0x6093E. It is the header
// family's operator over the Tirn3 tables (26 image types in 32 slots, the
// upperstack images always listed), with chip byte 12 right after the
// header, bank 1 from slot 16, a padded tail that carries the flash-layout
// file, and the shared block compression.
//
// Its image-set rules: "MP" the MP rule, "OTA" one bank or both by whether
// the layout selects the bank-1 header, "CFU" always one bank, and any
// other mode text nothing.
//
// Its Bin IDs live in the base's binIdMap, so LoadImageFileByBinId (which
// nothing calls) finds Tirn3 image types, and GetHeaderVersionString reads
// Tirn3's Bin IDs.
//
// In the CFU pack mode it writes one pair of CFU files for all present
// images; the offer ranks image type 0x2793 before 0x279A before any other
// type.
#include <cstdint>

#include "operators/cfufiles.h"
#include "operators/headerfamilyoper.h"

namespace tessaly {

class CTirn3PackOper : public CHeaderFamilyPackOper {
 public:
  static constexpr uint32_t kChipCode = 0x6093E;

  // Tirn3 has no marker rows; `probe` is asked for none.
  explicit CTirn3PackOper(const MarkerProbe& probe = MarkerFilePresent);

  static const HeaderFamilyTraits& Traits();
  static const CfuOfferRanking& OfferRanking();

  // Name.payload.bin and Name.offer.bin (form A) beside the base path;
  // `selected` is not used. 0, -1, -6, -7 (see cfufiles.h).
  int WritePayloadFiles(const ImageBitmap& present, const ImageBitmap& selected,
                        const std::string& basePath) override;

 private:
  static const ImageSetRules& Tirn3ImageSetRules();
};

}  // namespace tessaly
