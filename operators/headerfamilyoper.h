#pragma once
// CHeaderFamilyPackOper: the operations that the operators of the
// header-record generations answer alike, written once over a HeaderFamilyTraits record. Each chip's
// operator derives from it and is its traits plus a constructor; the
// generations stay apart from each other (neither derives from the other).
#include <cstdint>
#include <span>
#include <string>

#include "core/basepackoper.h"
#include "operators/headerfamily.h"

namespace tessaly {

class CHeaderFamilyPackOper : public CBasePackOper {
 public:
  int CheckImageFile(const std::string& name, const std::string& path) override;
  // As the base; a missing or unreadable file gives 3.
  int LoadImageFile(const std::string& name, const std::string& path) override;
  // The base's merge and tail with the traits' tail options.
  int BuildPacketData() override;
  // The base's split of the tail with the traits' tail options.
  int GetSubImageNameFromPacket() override;
  std::string GetImageVersionString(const std::string& path) const override;
  int CheckImageDependencies(const std::string& name, ImageBitmap& unmet) override;
  int GetImageFlashAddress(const std::string& path, uint32_t& address) const override;
  // The family's image-set rules with the traits' bank-0 bound.
  void CheckRequiredImages(const std::string& packMode, const ImageBitmap& selected,
                           const ImageBitmap& present, ImageBitmap& warnings,
                           ImageBitmap& errors) override;
  // The shared block compression with the traits' head options.
  int CompressImage(std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t& outLen) override;

  // The version record that the last CheckImageFile of the slot left.
  const VersionRecord* CachedVersion(int32_t slot) const { return checks_.CachedVersion(slot); }
  const HeaderFamilyTraits& traits() const { return traits_; }

 protected:
  // Flash base 0x00800000, the traits' tables expanded through `probe`
  // (asked only now: later marker changes do not alter the layout), header
  // size 512. `traits` must outlive the operator.
  CHeaderFamilyPackOper(const HeaderFamilyTraits& traits, const MarkerProbe& probe);

 private:
  const HeaderFamilyTraits& traits_;
  HeaderFamilyChecks checks_;
};

}  // namespace tessaly
