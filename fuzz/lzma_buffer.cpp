// One LZMA-alone stream (the input after a 16-bit capacity field) through
// the decoding wrapper, called directly as the block expansion calls it.
#include <string>
#include <vector>

#include "core/blockcompress.h"
#include "fuzz/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tessaly::fuzz::FuzzInput input(data, size);
  std::vector<uint8_t> out(input.U16());
  const auto stream = input.Rest();
  uint32_t produced = 0;
  std::string errText;
  const int r = tessaly::LzmaDecompressBuffer(stream, out, produced, errText);
  tessaly::fuzz::Check(produced <= out.size(), "LzmaDecompressBuffer reports more than its capacity");
  tessaly::fuzz::Check(r == 0 || !errText.empty(), "LzmaDecompressBuffer failed without a reason");
  return 0;
}
