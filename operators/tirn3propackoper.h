#pragma once
// CTirn3ProPackOper: the pack operator of chip 0x6013F. It is the header
// family's operator with 256 slots and flash base 0x04000000 over the
// Tirn3Pro tables (three shared images and two banks of twenty; bank 1 from
// slot 120 for dependencies and the image-set rules), whose chip check reads
// header record TLV_IC_TYPE (0x0E). DSP data files pass whatever their
// length; their version texts and those of the OTA header, application
// configuration and DSP images are the bytes reversed, every other one bit
// fields, TLV_VERSION_FORMAT playing no part.
//
// A signed OTA header begins its payload with its RSA signature, which may
// carry the compression mark by chance, so a stored slot counts as
// compressed only when every field the compressor writes proves it (the
// digest included); anything else unpacks as plain.
//
// Every mode text but "MP" follows the OTA rules; no CFU files are written
// (WritePayloadFiles is the base's). Its Bin IDs live in the base's
// binIdMap, so LoadImageFileByBinId (which nothing calls) finds Tirn3Pro
// image types.
#include <cstdint>

#include "operators/headerfamilyoper.h"

namespace tessaly {

class CTirn3ProPackOper : public CHeaderFamilyPackOper {
 public:
  static constexpr uint32_t kChipCode = 0x6013F;

  // Tirn3Pro has no marker rows; `probe` is asked for none.
  explicit CTirn3ProPackOper(const MarkerProbe& probe = MarkerFilePresent);

  static const HeaderFamilyTraits& Traits();
};

}  // namespace tessaly
