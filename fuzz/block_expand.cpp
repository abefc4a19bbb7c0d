// Expansion of a block-compressed image (the input after a 16-bit capacity
// field): every block header and stored length is outside data.
#include <vector>

#include "core/blockcompress.h"
#include "fuzz/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tessaly::fuzz::FuzzInput input(data, size);
  std::vector<uint8_t> out(size_t{input.U16()} * 16);
  const auto image = input.Rest();
  uint32_t produced = 0;
  const int r = tessaly::DecompressImage(image, out, produced);
  tessaly::fuzz::Check(produced <= out.size(), "DecompressImage reports more than its capacity");
  tessaly::fuzz::Check(r != 0 || tessaly::IsCompressedImage(image) || produced == 0,
                       "a plain image reported as expanded");
  return 0;
}
