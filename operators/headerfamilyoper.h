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
  using CBasePackOper::CheckImageFile;
  int CheckImageFile(const std::string& name, const std::string& path, std::string& cause) override;
  // As the base; a missing or unreadable file gives the traits'
  // loadMissingResult.
  int LoadImageFile(const std::string& name, const std::string& path) override;
  // The base's merge and tail with the traits' tail options.
  // The base's split of the tail with the traits' tail options.
  std::string GetImageVersionString(const std::string& path) const override;
  int CheckImageDependencies(const std::string& name, ImageBitmap& unmet) override;
  int GetImageFlashAddress(const std::string& path, uint32_t& address) const override;
  // The image-set rules of the traits, with their bank-0 bounds.
  void CheckRequiredImages(const std::string& packMode, const ImageBitmap& selected,
                           const ImageBitmap& present, ImageBitmap& warnings,
                           ImageBitmap& errors) override;
  // The shared block compression with the traits' head options.
  int CompressImage(std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t& outLen) override;
  // The shared expansion; where the traits' tail asks for proven compressed
  // images, any other input is plain (outLen 0), as the tail reader judges.
  int DecompressImage(std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t& outLen) override;
  // The traits' slot count.
  int32_t GetMaxImageCount() const override;

  // The version record that the last CheckImageFile of the slot left.
  const VersionRecord* CachedVersion(int32_t slot) const { return checks_.CachedVersion(slot); }
  const HeaderFamilyTraits& traits() const { return traits_; }

 protected:
  // The traits' tail options, for the unpack's steps.
  TailOptions PacketTailOptions() const override { return traits_.tail; }
  // The traits' flash base, their tables expanded through `probe`
  // (asked only now: later marker changes do not alter the layout), header
  // size 512. `traits` must outlive the operator.
  CHeaderFamilyPackOper(const HeaderFamilyTraits& traits, const MarkerProbe& probe);
  // The chip this operator serves, where its traits serve more than one:
  // the checks' causes name it.
  void ServeChip(int32_t chipCode) { checks_.SetChipCode(chipCode); }

 private:
  const HeaderFamilyTraits& traits_;
  HeaderFamilyChecks checks_;
};

}  // namespace tessaly
