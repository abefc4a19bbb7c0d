// Image files made of fuzz bytes, packed by one generation's operator and
// read back by a fresh one through the unpack the dialog runs (checked
// against a chip's flash, then written): either the pack refuses (its own
// read-back check refuses every packet that would not come back, such as one
// whose padded tail a reader cannot take apart), or every sub-file (slot,
// name, header, payload, trailing bytes) and the carried layout file come
// back as they were loaded.
//
// Input: u8 generation, then up to eight files, each
//   u8 image type (an index into the layout), u8 flags (1: compress the
//   slot, 2: the file is the flash-layout file), u8 name length, the name,
//   u16 file length, the file's bytes.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzzsupport.h"
#include "operators/stirn2packoper.h"
#include "operators/tirn1packoper.h"
#include "operators/tirn2packoper.h"
#include "platform/files.h"

namespace {

using namespace tessaly;
using fuzz::Check;

std::unique_ptr<CBasePackOper> MakeOper(int generation) {
  switch (generation) {
    case 0: return std::make_unique<fuzz::SmallBaseOper>();
    case 1: return std::make_unique<CTirn2PackOper>();
    case 2: return std::make_unique<CSTirn2PackOper>();
    default: return std::make_unique<CTirn1PackOper>();
  }
}

// The fuzz name when a folder can hold a file of that name.
std::string FileNameFor(const std::string& name, size_t k) {
  const bool usable = !name.empty() && name.size() < 200 && name != "." && name != ".." &&
                      name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
  return usable ? name : "f" + std::to_string(k) + ".bin";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzInput input(data, size);
  const int generation = input.U8() % 4;
  const bool tirn1 = generation == 3;
  const auto packer = MakeOper(generation);
  const fuzz::Scratch scratch;

  std::vector<std::string> types;
  for (const auto& [name, row] : packer->fileTypeMap) types.push_back(name);
  for (size_t k = 0; k < 8 && !input.empty(); ++k) {
    const std::string& type = types[input.U8() % types.size()];
    const uint8_t flags = input.U8();
    const std::string name = FileNameFor(input.Text(input.U8()), k);
    const auto bytes = input.Bytes(input.U16());
    const std::string path = scratch.WriteInput(name, bytes).string();
    if (flags & 2) {
      packer->LoadFlashMapFile(path);
    } else if (packer->LoadImageFile(type, path) == 0) {
      if (flags & 1) packer->SetImageCompress(type);
    }
  }
  if (packer->BuildPacketData() != 0) return 0;

  const auto reader = MakeOper(generation);
  for (int32_t i = 0; i < packer->GetMaxImageCount(); ++i) {
    const ImageSlot& slot = packer->images.at(static_cast<size_t>(i));
    if (slot.size == 0) continue;
    const auto stored = slot.StoredImage();
    reader->images[static_cast<size_t>(i)].data.assign(stored.begin(), stored.end());
    reader->images[static_cast<size_t>(i)].size = static_cast<uint32_t>(stored.size());
  }
  reader->tailData = fuzz::TailWithLayoutElement(*packer);
  // Every file of the input together stays far below a chip's flash.
  reader->chipFlash = uint64_t{16} << 20;
  Check(reader->GetSubImageNameFromPacket() == 0, "a packet that was built does not split");

  if (tirn1) {
    const auto& packed = static_cast<const CTirn1PackOper&>(*packer).slotFileNames;
    const auto& back = static_cast<const CTirn1PackOper&>(*reader).slotFileNames;
    for (size_t i = 0; i < CTirn1PackOper::kSlotCount; ++i) {
      if (packer->images[i].size != 0) Check(back[i] == packed[i], "a Tirn1 file name does not come back");
    }
  } else {
    const auto& packed = packer->subFileList;
    const auto& back = reader->subFileList;
    Check(back.size() == packed.size(), "the number of sub-files differs");
    for (size_t k = 0; k < packed.size(); ++k) {
      Check(back[k].slot == packed[k].slot && back[k].name == packed[k].name, "a sub-file's slot or name differs");
      Check(back[k].header == packed[k].header, "a sub-file's header differs");
      Check(back[k].extra == packed[k].extra, "a sub-file's trailing bytes differ");
    }
    Check(reader->flashMapName == packer->flashMapName && reader->flashMapData == packer->flashMapData,
          "the carried layout file differs");
  }
  Check(reader->SaveSubImageFromPacket(scratch.out().string()) == 0, "the unpacked files cannot be written");
  Check(reader->Unpack(scratch.out().string()) == 0, "the layout file cannot be written");

  // Each written file is the one loaded, where no later file of the same
  // name has replaced it.
  const auto& saved = reader->unPackSaveList;
  for (size_t k = 0; k < saved.size(); ++k) {
    bool replaced = false;
    for (size_t j = k + 1; j < saved.size(); ++j) replaced = replaced || saved[j].path == saved[k].path;
    if (replaced) continue;
    std::vector<uint8_t> loaded;
    if (tirn1) {
      const ImageSlot& image = packer->images.at(static_cast<size_t>(saved[k].slot));
      loaded.assign(image.data.begin(), image.data.begin() + image.size);
    } else {
      Check(k < packer->subFileList.size(), "more files were written than were loaded");
      const SubFileBin& sub = packer->subFileList[k];
      loaded = sub.header;
      loaded.insert(loaded.end(), sub.payload.begin(), sub.payload.end());
      loaded.insert(loaded.end(), sub.extra.begin(), sub.extra.end());
    }
    Check(ReadWholeFile(saved[k].path) == std::optional(loaded), "a written file differs from the one loaded");
  }
  return 0;
}
