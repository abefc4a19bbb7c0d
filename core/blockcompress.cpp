#include "core/blockcompress.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "core/digest.h"
#include "core/orderedblocks.h"
#include "platform/failure.h"

namespace tessaly {
namespace {

constexpr size_t kStreamHeaderSize = 13;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) | (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t Get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

// One block in flight while compressing: its stream is staged here until
// the blocks before it are placed and its own place is known.
struct CompressJob {
  size_t index = 0;
  std::vector<uint8_t> staged;
  bool lzma = false;
  uint32_t stored = 0;
};

// Its encoder is made at the thread's first block, where a failure can say
// how much memory it lacked.
struct CompressWorker {
  std::optional<LzmaBlockEncoder> encoder;
};

// Blocks that may wait for their place, per thread: enough that a slow
// block rarely holds the others up, few enough to stay in the caches.
constexpr size_t kCompressLookaheadPerThread = 4;

// A block is stored as LZMA when its stream is no longer than the block,
// raw otherwise (the stream also fails for a block too short to carry the
// stream's own header). Throws OutOfMemoryError when the encoder or the
// staging room cannot be had: the block is then not stored at all.
void EncodeBlock(std::span<const uint8_t> block, CompressJob& job, CompressWorker& worker) {
  if (job.staged.size() < block.size())
    AllocateForRun(kCompressBlockSize, "compressing an image", [&] { job.staged.resize(kCompressBlockSize); });
  if (!worker.encoder) worker.encoder.emplace();
  uint32_t stored = 0;
  job.lzma = worker.encoder->Encode(block, std::span<uint8_t>(job.staged).first(block.size()), stored);
  job.stored = job.lzma ? stored : static_cast<uint32_t>(block.size());
}

// Appends one encoded block at `length` and hashes it. False when it does
// not fit.
bool AppendBlock(std::span<const uint8_t> block, bool last, const CompressJob& job, std::span<uint8_t> out,
                 size_t& length, sha256_ctx& digest) {
  if (out.size() - length < kBlockHeaderSize || out.size() - length - kBlockHeaderSize < job.stored) {
    return false;
  }
  uint8_t* header = out.data() + length;
  header[0] = 0x00;
  header[1] = 0xFF;
  const uint16_t flags = 0xFFFC | (job.lzma ? kBlockFlagLzma : 0) | (last ? kBlockFlagLast : 0);
  Put16(header + 2, flags);
  Put16(header + 4, static_cast<uint16_t>(block.size()));
  Put16(header + 6, static_cast<uint16_t>(job.stored));
  const uint8_t* from = job.lzma ? job.staged.data() : block.data();
  std::memcpy(header + kBlockHeaderSize, from, job.stored);
  sha256_update(&digest, header, kBlockHeaderSize + job.stored);
  length += kBlockHeaderSize + job.stored;
  return true;
}

}  // namespace

unsigned BlockThreadCount() {
  if (const char* text = std::getenv("MPTESSALY_THREADS"); text != nullptr && *text != '\0') {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (*end == '\0' && value >= 1 && value <= 256 && text[0] != '-' && text[0] != '+') {
      return static_cast<unsigned>(value);
    }
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

unsigned ResolveBlockThreads(unsigned threads, size_t maxUseful) {
  const unsigned wanted = threads != 0 ? threads : BlockThreadCount();
  return static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>(wanted, maxUseful)));
}

uint64_t CompressedImageBound(uint32_t inputLength) {
  const uint64_t blocks = (uint64_t{inputLength} + kCompressBlockSize - 1) / kCompressBlockSize;
  return kCompressedHeadSize + kBlockHeaderSize * blocks + inputLength + 3;
}

int CompressImage(std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t& outLength,
                  const CompressOptions& options) {
  outLength = 0;
  if (in.size() < kMinCompressibleSize) return kCompressNotCompressible;
  if (out.size() < kCompressedHeadSize) return kCompressNoRoom;
  const auto await = [&](size_t end) { return !options.awaitInput || options.awaitInput(end); };
  if (!await(kMinCompressibleSize)) return kCompressInputFailed;

  uint8_t* head = out.data();
  std::memcpy(head, in.data(), kCompressedHeadSize);
  if (options.clearHeadWord6) Put16(head + 6, 0);
  Put16(head + 2, static_cast<uint16_t>((Get16(head + 2) & 0x1FFF) | 0x2000));
  std::memcpy(head + 28, in.data() + 96, 4);
  Put32(head + 32, 1);
  std::memset(head + 68, 0xFF, kCompressedHeadSize - 68);
  size_t length = kCompressedHeadSize;
  sha256_ctx digest;
  sha256_init(&digest);

  // Every block is an independent stream, so the blocks are encoded on
  // several threads, each as soon as its input is there, and placed and
  // hashed in order as they finish: the bytes are the same for any number
  // of threads.
  const size_t n = in.size();
  const size_t blocks = (n + kCompressBlockSize - 1) / kCompressBlockSize;
  size_t next = 0;
  const auto blockOf = [&](size_t k) {
    const size_t from = k * kCompressBlockSize;
    return in.subspan(from, std::min<size_t>(kCompressBlockSize, n - from));
  };
  const unsigned threads = ResolveBlockThreads(options.threads, blocks);
  // A thread that cannot have its encoder or its staging room throws, on to
  // the run's catch: its blocks are not stored raw instead.
  const int result = RunOrderedBlocks<CompressJob, CompressWorker>(
      threads, kCompressLookaheadPerThread * threads, "compressing an image",
      [&](CompressJob& job) {
        if (next == blocks) return kClaimNoMore;
        job.index = next++;
        return 0;
      },
      [&](CompressJob& job, CompressWorker& worker) {
        const auto block = blockOf(job.index);
        if (!await(static_cast<size_t>(block.data() - in.data()) + block.size())) return kCompressInputFailed;
        EncodeBlock(block, job, worker);
        return 0;
      },
      [&](const CompressJob& job) {
        const bool last = job.index + 1 == blocks;
        return AppendBlock(blockOf(job.index), last, job, out, length, digest) ? 0 : kCompressNoRoom;
      });
  if (result != 0) return result;

  const size_t padded = length;
  while (length % 4 != 0) {
    if (length == out.size()) return kCompressNoRoom;
    out[length++] = 0xFF;
  }
  sha256_update(&digest, out.data() + padded, static_cast<uint32_t>(length - padded));
  Put32(head + 8, static_cast<uint32_t>(length - kCompressedHeadSize));
  sha256_final(&digest, head + 36);
  outLength = static_cast<uint32_t>(length);
  return kCompressOk;
}


bool IsCompressedImage(std::span<const uint8_t> in) {
  if (in.size() < 4) return false;
  const unsigned mark = Get16(in.data() + 2) >> 13;
  return mark != 0 && mark != 7;
}

bool IsProvenCompressedImage(std::span<const uint8_t> in) {
  constexpr size_t kMinImage = kCompressedHeadSize + kBlockHeaderSize;
  if (!IsCompressedImage(in) || in.size() < kMinImage || in.size() % 4 != 0 ||
      in.size() - kCompressedHeadSize > UINT32_MAX) {
    return false;
  }
  const uint8_t* head = in.data();
  const auto rest = static_cast<uint32_t>(in.size() - kCompressedHeadSize);
  if (Get32(head + 32) != 1 || Get32(head + 8) != rest) return false;
  uint8_t digest[32];
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, head + kCompressedHeadSize, rest);
  sha256_final(&ctx, digest);
  return std::memcmp(digest, head + 36, sizeof(digest)) == 0;
}

namespace {

// Expands one block's stored bytes into `dest`, which holds exactly its
// unpacked length: 0, -1 (raw lengths differ) or 1 (the stream fails or
// states another length).
int ExpandBlock(uint16_t flags, std::span<const uint8_t> storedBytes, std::span<uint8_t> dest) {
  const size_t unpacked = dest.size();
  if (flags & kBlockFlagLzma) {
    if (storedBytes.size() >= kStreamHeaderSize && Get64(storedBytes.data() + 5) != unpacked) return 1;
    uint32_t produced = 0;
    std::string errText;
    const int result = LzmaDecompressBuffer(storedBytes, dest, produced, errText);
    if (result != 0) return result;
    if (produced != unpacked) return 1;
  } else {
    if (storedBytes.size() != unpacked) return -1;
    if (unpacked != 0) std::memcpy(dest.data(), storedBytes.data(), unpacked);
  }
  return 0;
}

// The block chain of a compressed image, read one header at a time in
// order. Next() checks the header, its stored bytes and the block's room
// (`room(length, unpacked)`: may a block of `unpacked` bytes follow `length`
// bytes already claimed) before anything is read, and gives 0 with the
// block, kClaimNoMore after the last block, or -1.
template <typename Room>
class BlockChain {
 public:
  struct Block {
    uint16_t flags = 0;
    std::span<const uint8_t> stored;
    uint16_t unpacked = 0;
    size_t at = 0;  // of its expanded bytes
  };

  BlockChain(std::span<const uint8_t> in, Room room) : in_(in), room_(room) {}

  int Next(Block& block) {
    if (ended_) return kClaimNoMore;
    if (p_ >= in_.size() || !room_(length_, 0)) return -1;
    if (in_.size() - p_ < kBlockHeaderSize) return -1;
    const uint8_t* header = in_.data() + p_;
    const uint16_t flags = Get16(header + 2);
    const uint16_t unpacked = Get16(header + 4);
    const uint16_t stored = Get16(header + 6);
    p_ += kBlockHeaderSize;
    if (in_.size() - p_ < stored || !room_(length_, unpacked)) return -1;
    block = Block{flags, in_.subspan(p_, stored), unpacked, length_};
    length_ += unpacked;
    p_ += stored;
    ended_ = (flags & kBlockFlagLast) != 0;
    return 0;
  }

 private:
  std::span<const uint8_t> in_;
  Room room_;
  size_t p_ = kCompressedHeadSize;
  size_t length_ = 0;
  bool ended_ = false;
};

// Threads worth starting for an image of this size: a block takes at least
// a block header and usually a few KiB.
size_t ExpansionThreadCap(size_t imageSize) { return 1 + imageSize / 4096; }

// Blocks that may run ahead of the first unfinished one, per thread. An
// expanding block holds no buffer of its own, so the bound only limits how
// far a slow block lets the others run.
constexpr size_t kExpandLookaheadPerThread = 64;

// The first window of ExpandImage and its growth once filled.
constexpr size_t kFirstExpandWindow = size_t{4} << 20;
constexpr size_t kExpandWindowGrowth = 4;

// Runs the blocks of `chain` whose places end within `window` (nullopt: all
// of them) and counts in `produced` the bytes of the blocks done in order,
// calling `placed(produced)` after each. `work(block, worker)` expands one
// block. A block that would end past the
// window is kept in `pending` for the next run, which resumes with it.
struct NothingPlaced {
  void operator()(size_t) const {}
};

template <typename Worker, typename Chain, typename Work, typename Placed = NothingPlaced>
int RunExpansion(unsigned threads, Chain& chain, std::optional<typename Chain::Block>& pending, size_t window,
                 size_t& produced, Work work, Placed placed = {}) {
  using Block = typename Chain::Block;
  const auto claim = [&](Block& block) {
    if (!pending) {
      Block next;
      if (const int c = chain.Next(next); c != 0) return c;
      pending = next;
    }
    if (pending->at + pending->unpacked > window) return kClaimNoMore;
    block = *pending;
    pending.reset();
    return 0;
  };
  return RunOrderedBlocks<Block, Worker>(
      threads, kExpandLookaheadPerThread * threads, "expanding an image", claim, work, [&](const Block& block) {
        produced = block.at + block.unpacked;
        placed(produced);
        return 0;
      });
}

// Sums what the blocks of `chain` claim, up to the first block it refuses.
template <typename Chain>
size_t ClaimedLength(Chain chain) {
  typename Chain::Block block;
  size_t total = 0;
  while (chain.Next(block) == 0) total = block.at + block.unpacked;
  return total;
}

}  // namespace

int DecompressImage(std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t& outLength, unsigned threads) {
  outLength = 0;
  if (!IsCompressedImage(in)) return 0;
  const size_t capacity = out.size();
  const auto room = [capacity](size_t at, uint16_t unpacked) { return at < capacity && capacity - at >= unpacked; };
  BlockChain chain(in, room);
  using Block = typename decltype(chain)::Block;
  std::optional<Block> pending;
  size_t produced = 0;
  struct NoState {};
  // Each block's place is known once its header is read, so blocks expand
  // straight into it.
  int result = RunExpansion<NoState>(ResolveBlockThreads(threads, ExpansionThreadCap(in.size())), chain, pending,
                                     SIZE_MAX, produced, [&](const Block& block, NoState&) {
                                       return ExpandBlock(block.flags, block.stored,
                                                          out.subspan(block.at, block.unpacked));
                                     });
  outLength = static_cast<uint32_t>(produced);
  return result;
}

namespace {

// The output of ExpandImage as a std::vector: each window is zero-filled
// before the blocks land, as resize does.
struct VectorWindows {
  std::vector<uint8_t>& out;
  uint8_t* Grow(size_t window, size_t /*produced*/) {
    out.resize(window);
    return out.data();
  }
  void Keep(size_t produced) { out.resize(produced); }
  void Drop() {
    out.clear();
    out.shrink_to_fit();
  }
};

// The output of ExpandImage as ExpandedBytes: a grown window takes the
// bytes produced so far and leaves the rest unwritten, so each block's
// place is first touched by the thread expanding into it.
struct FreshWindows {
  FreshBytes& bytes;
  size_t& size;
  uint8_t* Grow(size_t window, size_t produced) {
    FreshBytes grown = AllocateFreshBytes(window);
    if (!grown) throw std::bad_alloc();
    if (produced != 0) std::memcpy(grown.get(), bytes.get(), produced);
    bytes = std::move(grown);
    return bytes.get();
  }
  void Keep(size_t produced) { size = produced; }
  void Drop() {
    bytes.reset();
    size = 0;
  }
};

// Expands into windows that `windows` grows; see ExpandImage.
template <typename Windows>
int ExpandGrowing(std::span<const uint8_t> in, uint64_t limit, Windows windows, unsigned threads,
                  const ExpandedPrefix& expanded = nullptr) {
  if (!IsCompressedImage(in)) return 0;
  const auto room = [limit](size_t at, uint16_t unpacked) { return at < limit && limit - at >= unpacked; };
  BlockChain chain(in, room);
  using Block = typename decltype(chain)::Block;
  const size_t total = ClaimedLength(chain);
  const unsigned workers = ResolveBlockThreads(threads, ExpansionThreadCap(in.size()));
  std::optional<Block> pending;
  size_t produced = 0;
  size_t window = std::min(total, kFirstExpandWindow);
  int result = 0;
  // A lack of memory leaves nothing half expanded behind it.
  try {
    for (;;) {
      uint8_t* const base = windows.Grow(window, produced);
      struct NoState {};
      result = RunExpansion<NoState>(workers, chain, pending, window, produced, [&](const Block& block, NoState&) {
        return ExpandBlock(block.flags, block.stored, std::span<uint8_t>(base + block.at, block.unpacked));
      }, [&](size_t done) {
        if (expanded) expanded(std::span<const uint8_t>(base, done));
      });
      if (result != 0 || !pending) break;
      // Every block so far has expanded: the window grows towards what the
      // headers claim, at least far enough for the waiting block.
      const size_t wanted = std::max<size_t>(window > SIZE_MAX / kExpandWindowGrowth
                                                 ? SIZE_MAX
                                                 : window * kExpandWindowGrowth,
                                             pending->at + pending->unpacked);
      window = std::min(total, wanted);
    }
  } catch (...) {
    windows.Drop();
    throw;
  }
  windows.Keep(produced);
  return result;
}

}  // namespace

int ExpandImage(std::span<const uint8_t> in, uint64_t limit, std::vector<uint8_t>& out, unsigned threads) {
  out.clear();
  return ExpandGrowing(in, limit, VectorWindows{out}, threads);
}

int ExpandImage(std::span<const uint8_t> in, uint64_t limit, ExpandedBytes& out, unsigned threads,
                const ExpandedPrefix& expanded) {
  out = ExpandedBytes();
  return ExpandGrowing(in, limit, FreshWindows{out.bytes_, out.size_}, threads, expanded);
}

int CompareExpandedImage(std::span<const uint8_t> in, std::span<const uint8_t> expected, unsigned threads) {
  if (!IsCompressedImage(in)) return -1;
  const size_t limit = expected.size();
  const auto room = [limit](size_t at, uint16_t unpacked) { return at < limit && limit - at >= unpacked; };
  BlockChain chain(in, room);
  using Block = typename decltype(chain)::Block;
  // A block header states at most 65535 bytes.
  struct Scratch {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0xFFFF);
  };
  std::optional<Block> pending;
  size_t produced = 0;
  const int result = RunExpansion<Scratch>(
      ResolveBlockThreads(threads, ExpansionThreadCap(in.size())), chain, pending, SIZE_MAX, produced,
      [&](const Block& block, Scratch& scratch) {
        const auto bytes = std::span<uint8_t>(scratch.bytes).first(block.unpacked);
        if (const int r = ExpandBlock(block.flags, block.stored, bytes); r != 0) return r;
        return std::ranges::equal(bytes, expected.subspan(block.at, block.unpacked)) ? 0 : kExpandDiffers;
      });
  if (result != 0) return result;
  return produced == expected.size() ? 0 : kExpandDiffers;
}

}  // namespace tessaly
