#pragma once
// CTirn2PackOper: the pack operator of chip 0x6093C. It adds to the base the
// Tirn2 default layout (26 image types) and Bin IDs, the per-file checks
// (chip byte 5, Bin ID, version, payload length), the dependency check
// between images of one bank, the version text of an image and the
// image-set rules of the pack modes.
#include <cstdint>
#include <string>

#include "core/basepackoper.h"
#include "operators/tirn2family.h"

namespace tessaly {

class CTirn2PackOper : public CBasePackOper {
 public:
  static constexpr uint32_t kChipCode = 0x6093C;

  // The tables are expanded through `probe` (Tirn2 has no marker rows).
  explicit CTirn2PackOper(const MarkerProbe& probe = MarkerFilePresent);

  static const Tirn2FamilyTraits& Traits();

  int CheckImageFile(const std::string& name, const std::string& path) override;
  // As the base; a missing or unreadable file gives 3.
  int LoadImageFile(const std::string& name, const std::string& path) override;
  // The base's merge and tail, the tail padded to a multiple of 4.
  int BuildPacketData() override;
  // The base's split of the padded tail, with the carried flash-layout file.
  int GetSubImageNameFromPacket() override;
  std::string GetImageVersionString(const std::string& path) const override;
  int CheckImageDependencies(const std::string& name, ImageBitmap& unmet) override;
  int GetImageFlashAddress(const std::string& path, uint32_t& address) const override;
  void CheckRequiredImages(const std::string& packMode, const ImageBitmap& selected,
                           const ImageBitmap& present, ImageBitmap& warnings,
                           ImageBitmap& errors) override;

  // The version record that the last CheckImageFile of the slot left.
  const VersionRecord* CachedVersion(int32_t slot) const { return checks_.CachedVersion(slot); }

 private:
  Tirn2FamilyChecks checks_;
};

}  // namespace tessaly
