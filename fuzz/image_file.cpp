// An image file (the input) through every operator's readers of image files:
// the file check with its version and dependency records, loading by image
// name and by Bin ID, the size, version and flash-address queries. The file
// is named with its own MD5, so the name check lets it through to the
// content checks.
#include <memory>

#include "fuzz/fuzzsupport.h"
#include "operators/stirn2packoper.h"
#include "operators/tirn1packoper.h"
#include "operators/tirn2packoper.h"
#include "platform/md5.h"

namespace {

using tessaly::CBasePackOper;

// The first layout row whose Bin ID is the header's, else the first row:
// the image type a user would most likely pick for the file.
std::string ImageTypeFor(const CBasePackOper& oper, std::span<const uint8_t> file) {
  std::array<uint8_t, tessaly::kImageHeaderSize> header{};
  std::copy_n(file.begin(), std::min(file.size(), header.size()), header.begin());
  const auto binId = tessaly::ReadHeaderTlv16(tessaly::TLV_BIN_ID, tessaly::HeaderView(header));
  for (const auto& [name, id] : oper.binIdMap) {
    if (binId && id == *binId && oper.FindFileType(name)) return name;
  }
  return oper.fileTypeMap.empty() ? std::string() : oper.fileTypeMap.begin()->first;
}

void ReadWith(CBasePackOper& oper, const std::string& type, const std::string& path) {
  using tessaly::fuzz::Check;
  tessaly::ImageBitmap unmet;
  oper.CheckImageFile(type, path);
  oper.CheckImageDependencies(type, unmet);
  oper.GetImageVersionString(path);
  uint32_t address = 0;
  oper.GetImageFlashAddress(path, address);
  oper.GetImagePayloadSize(path);
  oper.AddImageSize(type, path);
  oper.LoadImageFile(type, path);
  oper.LoadImageFileByBinId(path);
  for (const auto& sub : oper.subFileList) {
    Check(sub.header.size() == tessaly::kImageHeaderSize && sub.extra.size() <= 0xFFFF,
          "a loaded sub-file the tail cannot carry");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> file(data, size);
  const tessaly::fuzz::Scratch scratch;
  const std::string path = scratch.WriteInput("image-" + tessaly::Md5Hex(file) + ".bin", file).string();
  tessaly::CTirn2PackOper tirn2;
  tessaly::CSTirn2PackOper stirn2;
  tessaly::CTirn1PackOper tirn1;
  for (CBasePackOper* oper : {static_cast<CBasePackOper*>(&tirn2), static_cast<CBasePackOper*>(&stirn2),
                              static_cast<CBasePackOper*>(&tirn1)}) {
    ReadWith(*oper, ImageTypeFor(*oper, file), path);
  }
  return 0;
}
