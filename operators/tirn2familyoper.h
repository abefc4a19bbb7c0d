#pragma once
// CTirn2FamilyPackOper: the operations that the Tirn2 and STirn2 operators
// answer alike, written once over a Tirn2FamilyTraits record. Each chip's
// operator derives from it and is its traits plus a constructor; the
// generations stay apart from each other (neither derives from the other).
#include <cstdint>
#include <span>
#include <string>

#include "core/basepackoper.h"
#include "operators/tirn2family.h"

namespace tessaly {

class CTirn2FamilyPackOper : public CBasePackOper {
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
  const Tirn2FamilyTraits& traits() const { return traits_; }

 protected:
  // Flash base 0x00800000, the traits' tables expanded through `probe`
  // (asked only now: later marker changes do not alter the layout), header
  // size 512. `traits` must outlive the operator.
  CTirn2FamilyPackOper(const Tirn2FamilyTraits& traits, const MarkerProbe& probe);

 private:
  const Tirn2FamilyTraits& traits_;
  Tirn2FamilyChecks checks_;
};

}  // namespace tessaly
