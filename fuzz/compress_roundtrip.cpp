// Compression then expansion gives the input back: the block format (with
// either form of the compressed head, chosen by the first byte) and the
// bare LZMA-alone stream.
#include <algorithm>
#include <string>
#include <vector>

#include "core/blockcompress.h"
#include "fuzz/fuzzsupport.h"

// No overview: each step's reason is on the line it explains.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tessaly::fuzz::Check;
  tessaly::fuzz::FuzzInput input(data, size);
  // The low bit of the first byte chooses the form of the compressed head, and everything after
  // that byte is the payload; an empty input gives option bit 0 and an empty payload.
  const tessaly::CompressOptions options{.clearHeadWord6 = (input.U8() & 1) != 0};
  const auto payload = input.Rest();

  std::vector<uint8_t> packed(tessaly::CompressedImageBound(static_cast<uint32_t>(payload.size())));
  uint32_t packedLen = 0;
  const int r = tessaly::CompressImage(payload, packed, packedLen, options);
  // Below kMinCompressibleSize the block format must refuse, not produce an image; at or above it,
  // compression must succeed within CompressedImageBound, in a whole number of 4-byte words.
  if (payload.size() < tessaly::kMinCompressibleSize) {
    Check(r == tessaly::kCompressNotCompressible, "a short payload was compressed");
  } else {
    Check(r == tessaly::kCompressOk && packedLen <= packed.size() && packedLen % 4 == 0,
          "CompressImage failed within its own bound");
    std::vector<uint8_t> back(payload.size());
    uint32_t backLen = 0;
    // Only the first packedLen bytes are the image, and the buffer is exactly the payload's size,
    // so the expansion must fill it exactly.
    const int e = tessaly::DecompressImage(std::span<const uint8_t>(packed).first(packedLen), back, backLen);
    Check(e == 0 && backLen == payload.size() && std::equal(back.begin(), back.end(), payload.begin()),
          "the compressed image does not expand to its payload");
  }

  // The LZMA stream gets one and a half times the payload plus 1024 bytes; when compression fails
  // within that, nothing is checked.
  std::vector<uint8_t> stream(payload.size() + payload.size() / 2 + 1024);
  uint32_t streamLen = 0;
  std::string errText;
  if (tessaly::LzmaCompressBuffer(payload, stream, streamLen, errText) == 0) {
    std::vector<uint8_t> back(payload.size());
    uint32_t backLen = 0;
    const int e = tessaly::LzmaDecompressBuffer(std::span<const uint8_t>(stream).first(streamLen), back, backLen,
                                                errText);
    Check(e == 0 && backLen == payload.size() && std::equal(back.begin(), back.end(), payload.begin()),
          "the LZMA stream does not decode to its input");
  }
  return 0;
}
