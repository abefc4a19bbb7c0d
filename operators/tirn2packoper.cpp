#include "operators/tirn2packoper.h"

#include "operators/checkresults.h"
#include "operators/imagesetrules.h"
#include "operators/tirn2tables.h"

namespace tessaly {

const Tirn2FamilyTraits& CTirn2PackOper::Traits() {
  static const PackTables tables[] = {{.layout = Tirn2LayoutRows(), .binIds = Tirn2BinIdRows()}};
  static const Tirn2FamilyTraits traits{
      .chipCode = kChipCode,
      .icTypeByte = 5,
      .bank1FirstSlot = 16,
      .otaBank0End = 14,
      .tables = tables,
  };
  return traits;
}

CTirn2PackOper::CTirn2PackOper(const MarkerProbe& probe) : checks_(Traits()) {
  flashBase = 0x00800000;
  LoadFamilyTables(Traits(), *this, probe);
  headerSize = 512;
}

int CTirn2PackOper::CheckImageFile(const std::string& name, const std::string& path) {
  return checks_.CheckImageFile(*this, name, path);
}

int CTirn2PackOper::LoadImageFile(const std::string& name, const std::string& path) {
  const int r = CBasePackOper::LoadImageFile(name, path);
  return r == kLoadCannotOpen ? kResultFileMissing : r;
}

int CTirn2PackOper::BuildPacketData() { return BuildPacketDataWith(Traits().tail); }

int CTirn2PackOper::GetSubImageNameFromPacket() { return GetSubImageNameFromPacketWith(Traits().tail); }

std::string CTirn2PackOper::GetImageVersionString(const std::string& path) const {
  return FamilyImageVersionString(path, binIdMap);
}

int CTirn2PackOper::CheckImageDependencies(const std::string& name, ImageBitmap& unmet) {
  return checks_.CheckImageDependencies(*this, name, unmet);
}

int CTirn2PackOper::GetImageFlashAddress(const std::string& path, uint32_t& address) const {
  return FamilyImageFlashAddress(path, address);
}

void CTirn2PackOper::CheckRequiredImages(const std::string& packMode, const ImageBitmap& selected,
                                         const ImageBitmap& present, ImageBitmap& warnings,
                                         ImageBitmap& errors) {
  const ImageSetMarks marks =
      CheckImageSetRules(packMode, selected, present, ImageSetLayoutOf(fileTypeMap, Traits().otaBank0End));
  warnings = marks.warnings;
  errors = marks.errors;
}

}  // namespace tessaly
