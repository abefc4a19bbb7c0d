#pragma once
// CTirn4PackOper: the pack operator of chip 0x609310. It is the header
// family's operator with 256 slots, flash base 0x04000000 and header size
// 512 over the Tirn4 tables (41 image types, ten of them hidden), whose
// chip check reads header record TLV_IC_TYPE (0x0F). Every file's length
// must be 512 plus its TLV_FILE_SIZE, DSP data included. Version texts are
// the bytes reversed for the OTA header Bin ID and bit fields for every
// other. Dependencies are met within a bank, bank 1 from slot 120.
//
// Loading, the tail (not padded) with its carried layout file, unpacking and the
// header queries are the base's; a missing or unreadable file loads as -3.
// A stored slot counts as compressed only when every field the compressor
// writes proves it (the digest included): a signed OTA header's payload
// begins with its signature, which may carry the compression mark by chance.
//
// Its image-set rules are Tirn3Pro's: "MP" the MP rule, every other mode
// text one bank or both by whether the layout selects the bank-1 header.
//
// In the CFU pack mode it writes one pair of CFU files for all present
// images, as Tirn3 does; the offer ranks the APP image type (0x37A9) before
// the upperstack (0x37A8) before the NS patch (0x37A7) before any other.
#include <cstdint>

#include "operators/cfufiles.h"
#include "operators/headerfamilyoper.h"

namespace tessaly {

class CTirn4PackOper : public CHeaderFamilyPackOper {
 public:
  static constexpr uint32_t kChipCode = 0x609310;

  // Tirn4 has no marker rows; `probe` is asked for none.
  explicit CTirn4PackOper(const MarkerProbe& probe = MarkerFilePresent);

  static const HeaderFamilyTraits& Traits();
  static const CfuOfferRanking& OfferRanking();

  // Name.payload.bin and Name.offer.bin (form A) beside the base path;
  // `selected` is not used. 0, -1, -6, -7 (see cfufiles.h).
  int WritePayloadFiles(const ImageBitmap& present, const ImageBitmap& selected,
                        const std::string& basePath) override;
};

// The traits every Tirn4 operator shares, over `tables`.
HeaderFamilyTraits Tirn4FamilyTraits(uint32_t chipCode, std::span<const PackTables> tables);

}  // namespace tessaly
