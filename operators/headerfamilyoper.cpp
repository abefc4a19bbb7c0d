/*
 * Implements the shared header-family operator by forwarding each override to a HeaderFamilyTraits
 * record held by reference. File and dependency checks go to the HeaderFamilyChecks member.
 * Version text, flash address and compression go to family free functions. The required-image
 * check runs the image-set rule engine over the current layout map.
 */
#include "operators/headerfamilyoper.h"

#include "operators/checkresults.h"
#include "operators/imagesetrules.h"

namespace tessaly {

CHeaderFamilyPackOper::CHeaderFamilyPackOper(const HeaderFamilyTraits& traits, const MarkerProbe& probe)
    : traits_(traits), checks_(traits) {
  flashBase = traits_.flashBase;
  LoadFamilyTables(traits_, *this, probe);
  headerSize = 512;
}

int CHeaderFamilyPackOper::CheckImageFile(const std::string& name, const std::string& path, std::string& cause) {
  return checks_.CheckImageFile(*this, name, path, cause);
}

int CHeaderFamilyPackOper::LoadImageFile(const std::string& name, const std::string& path) {
  const int r = CBasePackOper::LoadImageFile(name, path);
  // Only the cannot-open result is remapped; every other base result, 0 included, passes through,
  // so a generation can report a missing file apart from other load failures.
  return r == kLoadCannotOpen ? traits_.loadMissingResult : r;
}

std::string CHeaderFamilyPackOper::GetImageVersionString(const std::string& path) const {
  return FamilyImageVersionString(traits_, path, binIdMap);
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
  // The layout is rebuilt from fileTypeMap on every call, so rows added or replaced since
  // construction count; traits_.rules decides both which names are configuration images and which
  // rule each mode runs.
  const ImageSetLayout layout = ImageSetLayoutOf(fileTypeMap, traits_.otaBank0End, traits_.mpBank0End, traits_.rules);
  const ImageSetMarks marks = CheckImageSetRules(packMode, selected, present, layout, traits_.rules);
  // Both output bitmaps are overwritten, not merged, so whatever the caller held in them is lost.
  warnings = marks.warnings;
  errors = marks.errors;
}

int32_t CHeaderFamilyPackOper::GetMaxImageCount() const { return traits_.slotCount; }

int CHeaderFamilyPackOper::DecompressImage(std::span<const uint8_t> in, std::span<uint8_t> out,
                                           uint32_t& outLen) {
  // With proven compression required, input the tail reader does not recognise returns success
  // with outLen 0, marking it plain, and the base expansion is never tried.
  if (traits_.tail.provenCompression && !IsProvenCompressedImage(in)) {
    outLen = 0;
    return 0;
  }
  return CBasePackOper::DecompressImage(in, out, outLen);
}

int CHeaderFamilyPackOper::CompressImage(std::span<const uint8_t> in, std::span<uint8_t> out,
                                        uint32_t& outLen) {
  // The :: qualification reaches the free function; unqualified, the name would find this member
  // and recurse.
  return ::tessaly::CompressImage(in, out, outLen, traits_.compress);
}

}  // namespace tessaly
