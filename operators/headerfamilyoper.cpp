#include "operators/headerfamilyoper.h"

#include "operators/checkresults.h"
#include "operators/imagesetrules.h"

namespace tessaly {

CHeaderFamilyPackOper::CHeaderFamilyPackOper(const HeaderFamilyTraits& traits, const MarkerProbe& probe)
    : traits_(traits), checks_(traits) {
  flashBase = 0x00800000;
  LoadFamilyTables(traits_, *this, probe);
  headerSize = 512;
}

int CHeaderFamilyPackOper::CheckImageFile(const std::string& name, const std::string& path) {
  return checks_.CheckImageFile(*this, name, path);
}

int CHeaderFamilyPackOper::LoadImageFile(const std::string& name, const std::string& path) {
  const int r = CBasePackOper::LoadImageFile(name, path);
  return r == kLoadCannotOpen ? kResultFileMissing : r;
}

int CHeaderFamilyPackOper::BuildPacketData() { return BuildPacketDataWith(traits_.tail); }

int CHeaderFamilyPackOper::GetSubImageNameFromPacket() { return GetSubImageNameFromPacketWith(traits_.tail); }

std::string CHeaderFamilyPackOper::GetImageVersionString(const std::string& path) const {
  return FamilyImageVersionString(path, binIdMap);
}

int CHeaderFamilyPackOper::CheckImageDependencies(const std::string& name, ImageBitmap& unmet) {
  return checks_.CheckImageDependencies(*this, name, unmet);
}

int CHeaderFamilyPackOper::GetImageFlashAddress(const std::string& path, uint32_t& address) const {
  return FamilyImageFlashAddress(path, address);
}

void CHeaderFamilyPackOper::CheckRequiredImages(const std::string& packMode, const ImageBitmap& selected,
                                               const ImageBitmap& present, ImageBitmap& warnings,
                                               ImageBitmap& errors) {
  if (traits_.rules == ImageSetRuleChoice::kNone) {
    warnings.Clear();
    errors.Clear();
    return;
  }
  const ImageSetMarks marks =
      CheckImageSetRules(packMode, selected, present, ImageSetLayoutOf(fileTypeMap, traits_.otaBank0End));
  warnings = marks.warnings;
  errors = marks.errors;
}

int CHeaderFamilyPackOper::CompressImage(std::span<const uint8_t> in, std::span<uint8_t> out,
                                        uint32_t& outLen) {
  return ::tessaly::CompressImage(in, out, outLen, traits_.compress);
}

}  // namespace tessaly
