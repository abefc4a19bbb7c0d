// Throughput of block compression on a 1 MiB firmware-like payload.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/blockcompress.h"
#include "tests/support/imagebuilder.h"

namespace {

constexpr uint32_t kInputSize = 1 << 20;

const std::vector<uint8_t>& Input() {
  static const std::vector<uint8_t> input = tessaly::test::CodeLikeBytes(kInputSize, 11);
  return input;
}

void BM_CompressImage(benchmark::State& state) {
  const auto& in = Input();
  std::vector<uint8_t> out(tessaly::CompressedImageBound(kInputSize), 0xFF);
  uint32_t length = 0;
  for (auto _ : state) {
    if (tessaly::CompressImage(in, out, length) != tessaly::kCompressOk) state.SkipWithError("compression failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kInputSize);
  state.counters["ratio"] = static_cast<double>(length) / kInputSize;
}
BENCHMARK(BM_CompressImage)->Unit(benchmark::kMillisecond);

void BM_DecompressImage(benchmark::State& state) {
  const auto& in = Input();
  std::vector<uint8_t> image(tessaly::CompressedImageBound(kInputSize), 0xFF);
  uint32_t length = 0;
  tessaly::CompressImage(in, image, length);
  image.resize(length);
  std::vector<uint8_t> out(kInputSize);
  for (auto _ : state) {
    uint32_t produced = 0;
    if (tessaly::DecompressImage(image, out, produced) != 0 || produced != kInputSize) {
      state.SkipWithError("decompression failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kInputSize);
}
BENCHMARK(BM_DecompressImage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
