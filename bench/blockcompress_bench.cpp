// Throughput of block compression and expansion on a 4 MiB firmware-like
// payload, on one thread (the sequential path) and on several; and, when
// liblzma is there, 16 MiB compressed and expanded side by side with what
// `xz -T8 --block-size=16KiB` and `xz -d -T8` run (liblzma's multi-threaded
// coders, 8 threads, 16 KiB blocks, the same LZMA settings), each with the
// ratio of our time to liblzma's. Run by hand:
//   build-release/blockcompress_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <optional>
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

// ---- 16 MiB against xz -T8 ---------------------------------------------------
#ifdef TESSALY_BENCH_HAVE_LIBLZMA
}  // namespace
#include <lzma.h>
namespace {

constexpr uint32_t kLargeSize = 16 << 20;

const std::vector<uint8_t>& LargeInput() {
  static const std::vector<uint8_t> input = CodeLikeBytes(kLargeSize, 11);
  return input;
}

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// Runs an initialised liblzma stream over all of `in` into `out` and ends
// it: the bytes written, or nullopt when the stream did not finish.
std::optional<size_t> RunXzStream(lzma_stream& strm, const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  strm.next_in = in.data();
  strm.avail_in = in.size();
  strm.next_out = out.data();
  strm.avail_out = out.size();
  lzma_ret r = LZMA_OK;
  while (r == LZMA_OK) r = lzma_code(&strm, LZMA_FINISH);
  const size_t written = strm.total_out;
  lzma_end(&strm);
  if (r != LZMA_STREAM_END) return std::nullopt;
  return written;
}

// What `xz --lzma2=dict=4KiB,lc=3,lp=0,pb=2 --block-size=16KiB -T8` runs.
std::vector<uint8_t> XzCompress(const std::vector<uint8_t>& in) {
  lzma_options_lzma lzma{};
  lzma_lzma_preset(&lzma, LZMA_PRESET_DEFAULT);
  lzma.dict_size = 4096;
  lzma.lc = 3;
  lzma.lp = 0;
  lzma.pb = 2;
  lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &lzma}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_mt mt{};
  mt.threads = 8;
  mt.block_size = 16384;
  mt.filters = filters;
  mt.check = LZMA_CHECK_CRC64;
  lzma_stream strm = LZMA_STREAM_INIT;
  std::vector<uint8_t> out(in.size() + in.size() / 8 + (1 << 20));
  if (lzma_stream_encoder_mt(&strm, &mt) != LZMA_OK) return {};
  out.resize(RunXzStream(strm, in, out).value_or(0));
  return out;
}

// What `xz -d -T8` runs.
bool XzExpand(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  lzma_mt mt{};
  mt.threads = 8;
  mt.memlimit_threading = UINT64_MAX;
  mt.memlimit_stop = UINT64_MAX;
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_stream_decoder_mt(&strm, &mt) != LZMA_OK) return false;
  return RunXzStream(strm, in, out) == out.size();
}

// Each iteration times ours (the reported time) and liblzma's on the same
// bytes; "vs_xz" is ours over liblzma's (below 1: ours is faster).
void BM_Compress16MiBVsXzT8(benchmark::State& state) {
  const auto& in = LargeInput();
  double ours = 0, xz = 0;
  uint32_t length = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::vector<uint8_t> out(tessaly::CompressedImageBound(kLargeSize));  // as a packet builder sizes it
    if (tessaly::CompressImage(in, out, length) != tessaly::kCompressOk) state.SkipWithError("compression failed");
    benchmark::DoNotOptimize(out.data());
    const double t = Seconds(start);
    state.SetIterationTime(t);
    ours += t;
    start = std::chrono::steady_clock::now();
    const auto xzOut = XzCompress(in);
    if (xzOut.empty()) state.SkipWithError("liblzma failed");
    xz += Seconds(start);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLargeSize);
  state.counters["vs_xz"] = ours / xz;
  state.counters["ratio"] = static_cast<double>(length) / kLargeSize;
}
BENCHMARK(BM_Compress16MiBVsXzT8)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Expand16MiBVsXzT8(benchmark::State& state) {
  const auto& in = LargeInput();
  std::vector<uint8_t> image(tessaly::CompressedImageBound(kLargeSize));
  uint32_t length = 0;
  tessaly::CompressImage(in, image, length);
  image.resize(length);
  const auto xzImage = XzCompress(in);
  double ours = 0, xz = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::vector<uint8_t> out;  // as unpacking expands a slot
    if (tessaly::ExpandImage(image, kLargeSize, out) != 0 || out.size() != kLargeSize) {
      state.SkipWithError("expansion failed");
    }
    benchmark::DoNotOptimize(out.data());
    const double t = Seconds(start);
    state.SetIterationTime(t);
    ours += t;
    start = std::chrono::steady_clock::now();
    std::vector<uint8_t> xzOut(kLargeSize);
    if (!XzExpand(xzImage, xzOut)) state.SkipWithError("liblzma failed");
    xz += Seconds(start);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLargeSize);
  state.counters["vs_xz"] = ours / xz;
}
BENCHMARK(BM_Expand16MiBVsXzT8)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
#endif

}  // namespace

BENCHMARK_MAIN();
