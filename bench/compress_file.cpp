// Compresses one file into the block format, as a packet builder compresses
// an image's payload: for timing the compressor from the command line
// against other tools on the same bytes (bench/pack_bench.sh).
//   compress_file INPUT OUTPUT
// Threads as MPTESSALY_THREADS says (the hardware's count when unset).
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/blockcompress.h"
#include "platform/files.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: compress_file INPUT OUTPUT\n", stderr);
    return 2;
  }
  const auto in = tessaly::ReadWholeFile(argv[1]);
  if (!in || in->size() > UINT32_MAX) {
    std::fprintf(stderr, "compress_file: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> out(tessaly::CompressedImageBound(static_cast<uint32_t>(in->size())));
  uint32_t length = 0;
  if (const int r = tessaly::CompressImage(*in, out, length); r != tessaly::kCompressOk) {
    std::fprintf(stderr, "compress_file: compression failed (%d)\n", r);
    return 1;
  }
  if (!tessaly::WriteFileChecked(argv[2], std::span<const uint8_t>(out).first(length))) {
    std::fprintf(stderr, "compress_file: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
