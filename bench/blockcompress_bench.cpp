// Throughput of block compression and expansion on a 4 MiB firmware-like
// payload, on one thread (the sequential path) and on several. Run by hand:
//   build-release/blockcompress_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/blockcompress.h"

namespace {

constexpr uint32_t kInputSize = 4 << 20;

// Instruction-like words with a varying operand now and then, so the bytes
// compress about as firmware does (the test fixtures' generator, kept here
// so benchmarks build without the tests).
std::vector<uint8_t> CodeLikeBytes(size_t size, uint32_t seed) {
  static const uint8_t kOps[][4] = {{0x2d, 0xe9, 0xf0, 0x41}, {0x4f, 0xf0, 0x00, 0x00}, {0x70, 0x47, 0x00, 0xbf},
                                    {0x08, 0x68, 0x01, 0x30}, {0xbd, 0xe8, 0xf0, 0x81}, {0x00, 0x28, 0xf8, 0xd1}};
  std::vector<uint8_t> out;
  out.reserve(size + 4);
  uint32_t x = seed * 2654435761u + 12345u;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    uint8_t op[4] = {kOps[(x >> 16) % 6][0], kOps[(x >> 16) % 6][1], kOps[(x >> 16) % 6][2], kOps[(x >> 16) % 6][3]};
    if (((x >> 8) & 3) == 0) op[1] = static_cast<uint8_t>(x >> 24);
    out.insert(out.end(), op, op + 4);
  }
  out.resize(size);
  out[3] &= 0x1F;  // a plain image's mark
  return out;
}

const std::vector<uint8_t>& Input() {
  static const std::vector<uint8_t> input = CodeLikeBytes(kInputSize, 11);
  return input;
}

// Argument: threads (0 = MPTESSALY_THREADS or the hardware's count).
void BM_CompressImage(benchmark::State& state) {
  const auto& in = Input();
  std::vector<uint8_t> out(tessaly::CompressedImageBound(kInputSize), 0xFF);
  uint32_t length = 0;
  const tessaly::CompressOptions options{.threads = static_cast<unsigned>(state.range(0))};
  for (auto _ : state) {
    if (tessaly::CompressImage(in, out, length, options) != tessaly::kCompressOk) {
      state.SkipWithError("compression failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kInputSize);
  state.counters["ratio"] = static_cast<double>(length) / kInputSize;
}
BENCHMARK(BM_CompressImage)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->UseRealTime()->Unit(
    benchmark::kMillisecond);

void BM_DecompressImage(benchmark::State& state) {
  const auto& in = Input();
  std::vector<uint8_t> image(tessaly::CompressedImageBound(kInputSize), 0xFF);
  uint32_t length = 0;
  tessaly::CompressImage(in, image, length);
  image.resize(length);
  std::vector<uint8_t> out(kInputSize);
  const auto threads = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    uint32_t produced = 0;
    if (tessaly::DecompressImage(image, out, produced, threads) != 0 || produced != kInputSize) {
      state.SkipWithError("decompression failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kInputSize);
}
BENCHMARK(BM_DecompressImage)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->UseRealTime()->Unit(
    benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
