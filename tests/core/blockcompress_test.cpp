/*
 * Tests the block image compressor and its expanders. CompressImage writes a head and then blocks
 * of up to 16384 input bytes, each behind an 8-byte header and each either an LZMA stream or the
 * raw bytes, padded with 0xFF to a multiple of 4. The helpers here walk those blocks and feed
 * truncated, flipped and forged images to DecompressImage, ExpandImage and CompareExpandedImage.
 * Every thread count is compared against the sequential result. Allocation limits and watches
 * bound memory, and an external xz checks that block streams are standard. The last tests cover
 * the LZMA buffer wrappers on their own.
 */
#include "core/blockcompress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/digest.h"
#include "core/orderedblocks.h"
#include "platform/failure.h"
#include "platform/trace.h"
#include "tests/support/allocationlimit.h"
#include "tests/support/imagebuilder.h"
#include "tests/support/mutation.h"
#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

using Bytes = std::vector<uint8_t>;

// Thread counts every parallel path is run with: the sequential path, a
// pair, an odd count that leaves blocks over, and more than most machines.
constexpr unsigned kThreadCounts[] = {1, 2, 3, 8};

// Little-endian reads with no bounds check: callers keep at + 1 inside the vector, or at + 3 for
// Le32.
uint16_t Le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
uint32_t Le32(const Bytes& b, size_t at) { return Le16(b, at) | (uint32_t{Le16(b, at + 2)} << 16); }

// The same seed gives the same bytes, with each mt19937 output cut to its low byte.
Bytes RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<uint8_t>(gen());
  return out;
}

// Result, length, bytes and error text of one call to an LZMA buffer wrapper.
struct Streamed {
  int result;
  uint32_t length;
  Bytes bytes;
  std::string errText;
};

// Returns empty bytes on any failure and keeps the wrapper's length and error text for the checks.
Streamed LzmaCompress(const Bytes& in, size_t capacity) {
  Bytes out(capacity);
  uint32_t length = 0;
  std::string err;
  const int result = LzmaCompressBuffer(in, out, length, err);
  out.resize(result == 0 ? length : 0);
  return {result, length, out, err};
}

// Code-like bytes with a given control word at offset 2.
Bytes Payload(size_t size, uint16_t controlWord = 0x1234) {
  // Bytes 2 and 3 hold the word whose top three bits the compressor turns into its mark, so a
  // caller chooses here whether a plain input already looks marked.
  Bytes b = test::CodeLikeBytes(size, 7);
  b[2] = static_cast<uint8_t>(controlWord);
  b[3] = static_cast<uint8_t>(controlWord >> 8);
  return b;
}

// Compresses into a 0xFF-filled buffer of exactly the worst-case size.
Bytes Compress(const Bytes& in, const CompressOptions& options = {}) {
  // If the call never sets the length, the starting value 12345 shows up in the resized output.
  Bytes out(CompressedImageBound(static_cast<uint32_t>(in.size())), 0xFF);
  uint32_t length = 12345;
  EXPECT_EQ(CompressImage(in, out, length, options), kCompressOk);
  out.resize(length);
  return out;
}

struct Decoded {
  int result;
  uint32_t length;
  Bytes bytes;
};

// Decodes from an exactly sized copy of `in` into an exactly sized buffer,
// so the sanitizers see any access outside either.
Decoded Decompress(const Bytes& in, size_t capacity, unsigned threads = 0) {
  const Bytes input(in.begin(), in.end());
  Bytes out(capacity, 0xAA);
  uint32_t length = 999;
  // 999 marks an unset length. The output is cut to the smaller of length and capacity, so a
  // reported length past the buffer cannot read beyond it, while the checks still see the raw
  // length.
  const int result = DecompressImage(input, out, length, threads);
  out.resize(std::min<size_t>(length, capacity));
  return {result, length, out};
}

// One block header as Blocks reads it, with the offset where it starts.
struct Block {
  size_t offset;  // of the block header
  uint16_t flags;
  uint16_t unpacked;
  uint16_t stored;
};

// Walks block headers from the end of the head. Each header holds two marker bytes 0x00 0xFF, then
// flags, unpacked length and stored length, each 16-bit little-endian, and the next header follows
// the stored bytes. The walk stops after the block flagged last or when no whole header remains.
std::vector<Block> Blocks(const Bytes& image) {
  std::vector<Block> blocks;
  size_t p = kCompressedHeadSize;
  while (p + kBlockHeaderSize <= image.size()) {
    Block b{p, Le16(image, p + 2), Le16(image, p + 4), Le16(image, p + 6)};
    EXPECT_EQ(image[p], 0x00);
    EXPECT_EQ(image[p + 1], 0xFF);
    blocks.push_back(b);
    p += kBlockHeaderSize + b.stored;
    if (b.flags & kBlockFlagLast) break;
  }
  return blocks;
}

TEST(CompressImage, BlocksAndFlagsByInputLength) {
  const struct {
    size_t size;
    std::vector<uint16_t> flags;
    std::vector<uint16_t> unpacked;
  } cases[] = {
      {16384, {0xFFFF}, {16384}},
      {16385, {0xFFFD, 0xFFFE}, {16384, 1}},
      {32768, {0xFFFD, 0xFFFF}, {16384, 16384}},
      {40000, {0xFFFD, 0xFFFD, 0xFFFF}, {16384, 16384, 7232}},
  };
  // 40000 bytes give two full blocks of 16384 and one of 40000 - 32768 = 7232; 16385 gives a full
  // block and a last block of 1 byte.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const Bytes image = Compress(Payload(c.size));
    const auto blocks = Blocks(image);
    ASSERT_EQ(blocks.size(), c.flags.size());
    size_t end = kCompressedHeadSize;
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].flags, c.flags[i]) << i;
      EXPECT_EQ(blocks[i].unpacked, c.unpacked[i]) << i;
      // A raw block stores exactly the bytes it expands to.
      if (!(blocks[i].flags & kBlockFlagLzma)) {
        EXPECT_EQ(blocks[i].stored, blocks[i].unpacked);
      }
      end = blocks[i].offset + kBlockHeaderSize + blocks[i].stored;
    }
    // 0 to 3 bytes of 0xFF close the image at a multiple of 4.
    EXPECT_EQ(image.size() % 4, 0u);
    // end is where the last block ends, so only padding may remain after it.
    ASSERT_LT(image.size() - end, 4u);
    for (size_t i = end; i < image.size(); ++i) EXPECT_EQ(image[i], 0xFF);
  }
}

TEST(CompressImage, HeadFields) {
  Bytes in = Payload(20000, 0xE123);
  in[6] = 0x5A;
  in[7] = 0xA5;
  for (const bool clearWord6 : {false, true}) {
    SCOPED_TRACE(clearWord6);
    const Bytes image = Compress(in, CompressOptions{.clearHeadWord6 = clearWord6});
    // 0xE123 comes back as 0x2123: the top three bits become 001, the mark, and the low 13 bits
    // stay.
    EXPECT_EQ(Le16(image, 2), 0x2123);
    EXPECT_EQ(Le16(image, 6), clearWord6 ? 0x0000 : 0xA55A);
    // The word at 8 counts the bytes after the 96-byte head, and the digest below covers exactly
    // those bytes.
    EXPECT_EQ(Le32(image, 8), image.size() - 96);
    // The word at 28 is a copy of the input's bytes 96 to 99.
    EXPECT_EQ(Le32(image, 28), Le32(in, 96));
    EXPECT_EQ(Le32(image, 32), 1u);
    for (size_t i = 68; i < 96; ++i) EXPECT_EQ(image[i], 0xFF) << i;
    // These head bytes are copied from the input unchanged.
    for (size_t i : {0, 1, 4, 5, 12, 20, 27}) EXPECT_EQ(image[i], in[i]) << i;

    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, image.data() + 96, static_cast<uint32_t>(image.size() - 96));
    uint8_t digest[32];
    sha256_final(&ctx, digest);
    EXPECT_EQ(0, std::memcmp(digest, image.data() + 36, 32));
  }
}

TEST(CompressImage, LzmaBlocksAreStandardStreamsThatXzDecodes) {
  const Bytes in = Payload(50000);
  const Bytes image = Compress(in);
  test::TempDir dir;
  size_t lzmaBlocks = 0;
  size_t from = 0;
  for (const auto& b : Blocks(image)) {
    // Each block's stream starts 8 bytes into the block, right after its header.
    const Bytes stream(image.begin() + b.offset + 8, image.begin() + b.offset + 8 + b.stored);
    const Bytes expected(in.begin() + from, in.begin() + from + b.unpacked);
    from += b.unpacked;
    if (!(b.flags & kBlockFlagLzma)) continue;
    ++lzmaBlocks;
    // Default properties with a 4096-byte dictionary, then the stated length.
    const Bytes props{0x5D, 0x00, 0x10, 0x00, 0x00};
    EXPECT_TRUE(std::equal(props.begin(), props.end(), stream.begin()));
    // The 8-byte length after the properties holds the block's unpacked length, with its upper
    // half zero.
    EXPECT_EQ(Le32(stream, 5), b.unpacked);
    EXPECT_EQ(Le32(stream, 9), 0u);
    const auto path = dir.Write("block" + std::to_string(lzmaBlocks) + ".lzma", stream);
    // Needs xz on the path, which decodes each block's stream on its own.
    const std::string decoded = test::RunCommand("xz --format=lzma -dc " + test::ShellQuote(path.string()));
    EXPECT_EQ(decoded, std::string(expected.begin(), expected.end())) << "block at " << b.offset;
  }
  EXPECT_EQ(from, in.size());
  // 50000 bytes make three blocks of 16384 and one of 848, and all four are LZMA here.
  EXPECT_EQ(lzmaBlocks, 4u);
}

TEST(CompressImage, IncompressibleBlocksAreStoredRaw) {
  Bytes in = RandomBytes(40000, 3);
  // Clears the top three bits of the word at offset 2, so the random input carries no mark.
  in[3] = 0x00;
  const Bytes image = Compress(in);
  const auto blocks = Blocks(image);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].flags, 0xFFFC);
  EXPECT_EQ(blocks[1].flags, 0xFFFC);
  EXPECT_EQ(blocks[2].flags, 0xFFFE);
  size_t from = 0;
  // Raw blocks keep the input in order, each stored right after its header.
  for (const auto& b : blocks) {
    EXPECT_EQ(0, std::memcmp(image.data() + b.offset + 8, in.data() + from, b.unpacked));
    from += b.unpacked;
  }
  EXPECT_GT(image.size(), in.size());  // a packet builder refuses such a form
}

TEST(CompressImage, RoundTripsWhateverMixOfBlocks) {
  Bytes mixed = Payload(70000);
  const Bytes noise = RandomBytes(20000, 9);
  std::copy(noise.begin(), noise.end(), mixed.begin() + 20000);  // one block goes raw
  // Sizes on each side of one and two blocks of 16384, small inputs, random bytes and the mixed
  // input.
  const std::vector<Bytes> inputs = {Payload(100), Payload(101), RandomBytes(4099, 1), Payload(16383),
                                     Payload(16384), Payload(16385), Payload(32768), mixed};
  for (const auto& in : inputs) {
    SCOPED_TRACE(in.size());
    const Bytes image = Compress(in);
    const Decoded d = Decompress(image, in.size());
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.length, in.size());
    EXPECT_EQ(d.bytes, in);
  }
}

// Two MiB that mix firmware-like code, erased flash, zeros and noise,
// so blocks take very different times and some go raw.
Bytes MixedImage() {
  // 2 MiB is 128 blocks of 16384, so the extra 777 bytes form a short last block.
  Bytes b = Payload(2 * 1024 * 1024 + 777);
  std::fill(b.begin() + 300000, b.begin() + 700000, 0x00);
  std::fill(b.begin() + 1200000, b.begin() + 1300000, 0xFF);
  const Bytes noise = RandomBytes(300000, 21);
  std::copy(noise.begin(), noise.end(), b.begin() + 1500000);
  return b;
}

TEST(ParallelBlocks, EveryThreadCountWritesTheSameBytes) {
  const std::vector<Bytes> inputs = {Bytes{},        Bytes{0x5A},    Payload(95),    Payload(96),
                                     Payload(16383), Payload(16384), Payload(16385), MixedImage()};
  for (const Bytes& in : inputs) {
    SCOPED_TRACE(in.size());
    Bytes sequential;
    // kThreadCounts starts at 1, so sequential is set before any other thread count is compared
    // with it.
    for (const unsigned threads : kThreadCounts) {
      SCOPED_TRACE(threads);
      Bytes out(CompressedImageBound(static_cast<uint32_t>(in.size())), 0xFF);
      uint32_t length = 7;
      const int result = CompressImage(in, out, length, CompressOptions{.threads = threads});
      // Inputs shorter than kMinCompressibleSize must be refused with length 0 on every thread
      // count.
      if (in.size() < kMinCompressibleSize) {
        EXPECT_EQ(result, kCompressNotCompressible);
        EXPECT_EQ(length, 0u);
        continue;
      }
      ASSERT_EQ(result, kCompressOk);
      out.resize(length);
      if (threads == 1) sequential = out;
      EXPECT_EQ(out, sequential);
      EXPECT_EQ(Decompress(out, in.size(), threads).bytes, in);
      Bytes grown;
      // ExpandImage grows its own vector from the same image and must agree with the decode into a
      // fixed capacity.
      EXPECT_EQ(ExpandImage(out, in.size(), grown, threads), 0);
      EXPECT_EQ(grown, in);
    }
    if (sequential.empty()) continue;
    // Each block is what a fresh encoder writes for it alone (the workers
    // reuse theirs), or the block itself when that stream would be longer.
    size_t from = 0;
    for (const auto& b : Blocks(sequential)) {
      const Bytes block(in.begin() + from, in.begin() + from + b.unpacked);
      from += b.unpacked;
      const Streamed fresh = LzmaCompress(block, block.size() * 3 / 2);
      // A block is LZMA when a lone encoder succeeds within 1.5 times the block's size and its
      // stream is no longer than the block; a tie keeps LZMA.
      const bool lzma = fresh.result == 0 && fresh.length <= block.size();
      ASSERT_EQ((b.flags & kBlockFlagLzma) != 0, lzma) << "block at " << b.offset;
      const Bytes stored(sequential.begin() + b.offset + 8, sequential.begin() + b.offset + 8 + b.stored);
      EXPECT_EQ(stored, lzma ? fresh.bytes : block) << "block at " << b.offset;
    }
    EXPECT_EQ(from, in.size());
  }
}

TEST(ParallelBlocks, NoRoomFailsAlikeOnEveryThreadCount) {
  // Three blocks; capacities cut into each of them and into the padding.
  const Bytes in = Payload(40000);
  const Bytes full = Compress(in);
  const auto blocks = Blocks(full);
  ASSERT_EQ(blocks.size(), 3u);
  // Capacities that end in the head, one byte short of the image, and exactly full.
  std::vector<size_t> capacities = {kCompressedHeadSize, full.size() - 1, full.size()};
  for (const auto& b : blocks) {
    // For each block, a capacity that ends inside its header and one that ends a byte before its
    // stored bytes do.
    capacities.push_back(b.offset + 4);
    capacities.push_back(b.offset + 8 + b.stored - 1);
  }
  for (const unsigned threads : kThreadCounts) {
    for (const size_t capacity : capacities) {
      Bytes out(capacity, 0xFF);
      uint32_t length = 7;
      const int result = CompressImage(in, out, length, CompressOptions{.threads = threads});
      // Any capacity below the full image fails with length 0, alike on every thread count.
      EXPECT_EQ(result, capacity < full.size() ? kCompressNoRoom : kCompressOk) << capacity << " on " << threads;
      EXPECT_EQ(length, capacity < full.size() ? 0u : full.size()) << capacity << " on " << threads;
    }
  }
}

// An encoder that cannot have its state fails the compression on every
// thread count, thrown with the bytes it lacked on to the caller's thread:
// storing its blocks raw instead would give another image than the one
// this input gives.
TEST(ParallelBlocks, NoMemoryForTheEncoderFailsAndStoresNothingRaw) {
  const Bytes in = Payload(40000);
  const Bytes full = Compress(in);
  for (const unsigned threads : kThreadCounts) {
    SCOPED_TRACE(threads);
    Bytes out(CompressedImageBound(static_cast<uint32_t>(in.size())), 0xEE);
    uint32_t length = 7;
    // Clears the recorded failure first, so the empty TakeFailure below shows that this run
    // recorded none.
    ClearFailure();
    std::string cause = "nothing thrown";
    {
      test::AllocationLimit limit(65536);  // the staging of a block fits, an encoder does not
      try {
        CompressImage(in, out, length, CompressOptions{.threads = threads});
      } catch (const OutOfMemoryError& e) {
        cause = OutOfMemoryCauseOf(e);
      }
    }
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(TakeFailure(), "");
    EXPECT_TRUE(cause.starts_with("out of memory: could not allocate ")) << cause;
    EXPECT_TRUE(cause.ends_with(" bytes for compressing an image")) << cause;
    // With the limit gone, the same call succeeds with the same bytes, so the failed run left
    // nothing behind.
    ASSERT_EQ(CompressImage(in, out, length, CompressOptions{.threads = threads}), kCompressOk);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + length), full);
  }
}

// A block whose work, claim or commit throws has that very exception reach
// the caller, on one thread or many, whichever block of the first failure
// threw it: a lack of memory as the std::bad_alloc it was (with its bytes),
// anything else as what it is.
TEST(ParallelBlocks, WhatABlockThrowsReachesTheCaller) {
  constexpr size_t kBlocks = 40;
  enum class Where { kClaim, kWork, kCommit };
  for (const Where where : {Where::kClaim, Where::kWork, Where::kCommit}) {
    for (const bool memory : {true, false}) {
      for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(testing::Message() << "where " << static_cast<int>(where) << (memory ? " bad_alloc" : " other")
                                        << ", threads " << threads);
        const auto fault = [memory] {
          // The expected cause below reads these two arguments back, 777 bytes for block 7, and
          // the catch takes the error as std::bad_alloc.
          if (memory) throw OutOfMemoryError(777, "block 7");
          throw std::runtime_error("block 7 is broken");
        };
        size_t next = 0;
        std::atomic<size_t> committedBlocks{0};
        struct NoState {};
        const auto run = [&] {
          // Claim hands out jobs 0 to 39 and then kClaimNoMore, work runs each job with its own
          // state, and commit takes them in job order.
          return RunOrderedBlocks<size_t, NoState>(
              threads, 8, "the blocks",
              [&](size_t& job) {
                if (next == kBlocks) return kClaimNoMore;
                if (where == Where::kClaim && next == 7) fault();
                job = next++;
                return 0;
              },
              [&](size_t& job, NoState&) {
                if (where == Where::kWork && job == 7) fault();
                return 0;
              },
              [&](const size_t& job) {
                if (where == Where::kCommit && job == 7) fault();
                ++committedBlocks;
                return 0;
              });
        };
        if (memory) {
          try {
            run();
            ADD_FAILURE() << "no exception";
          } catch (const std::bad_alloc& e) {
            EXPECT_EQ(OutOfMemoryCauseOf(e), "out of memory: could not allocate 777 bytes for block 7");
          }
        } else {
          try {
            run();
            ADD_FAILURE() << "no exception";
          } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "block 7 is broken");
          }
        }
        EXPECT_EQ(committedBlocks.load(), 7u);  // nothing after the failing block
      }
    }
  }
}

TEST(ParallelBlocks, ThreadCountFromTheEnvironment) {
  // hardware_concurrency may return 0, so the fallback is at least 1.
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  const struct {
    const char* value;  // null: unset
    unsigned threads;
  } cases[] = {
      {nullptr, hardware}, {"1", 1}, {"3", 3}, {"256", 256}, {"0", hardware}, {"257", hardware},
      {"", hardware},      {"two", hardware}, {"4x", hardware}, {"-2", hardware}, {"+2", hardware},
  };
  const char* before = std::getenv("MPTESSALY_THREADS");
  const std::string saved = before ? before : "";
  // Only plain decimal 1 to 256 is taken; 0, 257, empty, words, trailing letters and signs all
  // fall back to the hardware count.
  for (const auto& c : cases) {
    if (c.value) {
      setenv("MPTESSALY_THREADS", c.value, 1);
    } else {
      unsetenv("MPTESSALY_THREADS");
    }
    EXPECT_EQ(BlockThreadCount(), c.threads) << (c.value ? c.value : "(unset)");
  }
  // Restores the variable as it was, so later tests see the same environment.
  if (before) {
    setenv("MPTESSALY_THREADS", saved.c_str(), 1);
  } else {
    unsetenv("MPTESSALY_THREADS");
  }
  // The result is the second argument capped by the first, with 0 raised to 1: (8, 3) gives 3, (8,
  // 0) gives 1 and (2, 100) gives 2.
  EXPECT_EQ(ResolveBlockThreads(8, 3), 3u);
  EXPECT_EQ(ResolveBlockThreads(8, 0), 1u);
  EXPECT_EQ(ResolveBlockThreads(2, 100), 2u);
}

TEST(CompressImage, TooShortForTheHeadIsNotCompressible) {
  for (size_t size : {0, 1, 96, 99}) {
    // Payload writes bytes 2 and 3, so it is built with at least 4 bytes and then cut to size.
    const Bytes in = Payload(std::max<size_t>(size, 4));
    const Bytes input(in.begin(), in.begin() + size);
    Bytes out(1000, 0xFF);
    uint32_t length = 7;
    EXPECT_EQ(CompressImage(input, out, length), kCompressNotCompressible) << size;
    EXPECT_EQ(length, 0u);
  }
}

TEST(CompressImage, NeverWritesPastTheCapacity) {
  // Small inputs need more than half as much again as they are long. Each
  // capacity gets an exactly sized buffer, so the sanitizer sees any stray
  // write; any capacity that holds the image gives the same bytes.
  for (const Bytes& in : {Payload(300), RandomBytes(150, 4)}) {
    const Bytes full = Compress(in);
    const uint64_t bound = CompressedImageBound(static_cast<uint32_t>(in.size()));
    // For these one-block inputs the bound is the head, one header, the input and 3 bytes of
    // padding.
    EXPECT_EQ(bound, 96 + 8 + in.size() + 3);
    for (size_t capacity = 0; capacity <= bound; ++capacity) {
      Bytes out(capacity, 0xFF);
      uint32_t length = 7;
      const int result = CompressImage(in, out, length);
      if (capacity < full.size()) {
        EXPECT_EQ(result, kCompressNoRoom) << capacity;
        EXPECT_EQ(length, 0u);
      } else {
        ASSERT_EQ(result, kCompressOk) << capacity;
        EXPECT_EQ(Bytes(out.begin(), out.begin() + length), full) << capacity;
      }
    }
  }
  // One 8-byte header for each started block of 16384: 32768 needs two headers and 32769 needs
  // three.
  EXPECT_EQ(CompressedImageBound(32768), 96u + 16 + 32768 + 3);
  EXPECT_EQ(CompressedImageBound(32769), 96u + 24 + 32769 + 3);
}

TEST(CompressImage, LeavesNoFileInTheWorkingFolder) {
  test::TempDir dir;
  const auto previous = std::filesystem::current_path();
  // Runs with the temporary folder as the working directory, restored before any check runs.
  std::filesystem::current_path(dir.path());
  const Bytes in = Payload(40000);
  const Bytes image = Compress(in);
  const Decoded d = Decompress(image, in.size());
  std::filesystem::current_path(previous);
  EXPECT_EQ(d.bytes, in);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(DecompressImage, MarksZeroAndSevenArePlain) {
  const Bytes image = Compress(Payload(20000));
  // The top three bits of the word at offset 2 are the mark. 000 and 111 mean a plain image, which
  // gives result 0 and length 0.
  for (const uint16_t word : {0x0000, 0x1FFF, 0xE000, 0xFFFF}) {
    Bytes plain = image;
    plain[2] = static_cast<uint8_t>(word);
    plain[3] = static_cast<uint8_t>(word >> 8);
    const Decoded d = Decompress(plain, 20000);
    EXPECT_EQ(d.result, 0) << word;
    EXPECT_EQ(d.length, 0u) << word;
  }
  // 001 and 110, the lowest and highest marked values, expand fully.
  for (const uint16_t word : {0x2000, 0xDFFF}) {
    Bytes marked = image;
    marked[2] = static_cast<uint8_t>(word);
    marked[3] = static_cast<uint8_t>(word >> 8);
    EXPECT_EQ(Decompress(marked, 20000).length, 20000u) << word;
  }
  for (size_t size : {0, 1, 3}) {  // too short to carry a mark
    EXPECT_EQ(Decompress(Bytes(size, 0x40), 100).length, 0u);
  }
  // IsCompressedImage reads only the mark: 0xE001 carries 111 and 0xC001 carries 110.
  EXPECT_FALSE(IsCompressedImage(Payload(200, 0xE001)));
  EXPECT_TRUE(IsCompressedImage(Payload(200, 0xC001)));
}

Bytes WithLe16(Bytes b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
  return b;
}

TEST(IsProvenCompressedImage, NeedsEveryFieldTheCompressorWrites) {
  const Bytes image = Compress(Payload(20000));
  ASSERT_TRUE(IsProvenCompressedImage(image));
  ASSERT_TRUE(IsProvenCompressedImage(Compress(Payload(100))));  // the smallest input with a head
  const auto flipped = [&](size_t at) {
    Bytes b = image;
    b[at] ^= 0x01;
    return b;
  };
  const struct {
    const char* label;
    Bytes bytes;
  } plain[] = {
      {"mark 000", WithLe16(image, 2, 0x1234)},
      {"mark 111", WithLe16(image, 2, 0xF234)},
      {"length word", flipped(8)},
      {"head word 32", flipped(32)},
      {"digest byte", flipped(36 + 31)},
      {"block byte", flipped(image.size() - 5)},
      {"one byte short", Bytes(image.begin(), image.end() - 1)},
      {"four bytes more", [&] {
         Bytes b = image;
         b.insert(b.end(), 4, 0xFF);
         return b;
       }()},
      {"head alone", Bytes(image.begin(), image.begin() + 96)},
      // A payload that starts with the mark by chance, as a signature may.
      {"marked plain payload", Payload(20000, 0x4A3C)},
      {"empty", {}},
  };
  // IsProvenCompressedImage rejects a change to the mark, length, head fields, digest or block
  // bytes, and a length that differs by 1 or 4. It also rejects a payload whose mark alone says
  // compressed, which IsCompressedImage still accepts.
  for (const auto& c : plain) EXPECT_FALSE(IsProvenCompressedImage(c.bytes)) << c.label;
  EXPECT_TRUE(IsCompressedImage(Payload(20000, 0x4A3C)));
}

TEST(DecompressImage, MalformedImagesFailCleanly) {
  Bytes in = Payload(40000);
  const Bytes noise = RandomBytes(40000 - 32768, 5);
  std::copy(noise.begin(), noise.end(), in.begin() + 32768);  // last block goes raw
  const Bytes image = Compress(in);
  const auto blocks = Blocks(image);
  ASSERT_EQ(blocks.size(), 3u);
  ASSERT_EQ(blocks[2].flags, 0xFFFE);
  const size_t b0 = blocks[0].offset, b2 = blocks[2].offset;
  Bytes corruptStream = image;
  // Flips 30 bytes inside block 0's stream, past its 13-byte stream header.
  for (size_t i = 30; i < 60; ++i) corruptStream[b0 + 8 + i] ^= 0x5A;

  // The no-last-block row gets 100000 spare bytes, so its failure cannot come from the capacity.
  const struct {
    const char* what;
    Bytes image;
    size_t capacity;
    int result;
  } cases[] = {
      {"capacity one short", image, in.size() - 1, -1},
      {"no capacity", image, 0, -1},
      {"head only", Bytes(image.begin(), image.begin() + 96), in.size(), -1},
      {"half a block header", Bytes(image.begin(), image.begin() + 100), in.size(), -1},
      {"stored bytes cut", Bytes(image.begin(), image.begin() + b0 + 8 + blocks[0].stored - 1), in.size(), -1},
      {"stored length past the end", WithLe16(image, b2 + 6, 0xFFFF), in.size(), -1},
      {"unpacked length past the capacity", WithLe16(image, b2 + 4, 0xFFFF), in.size(), -1},
      {"raw lengths differ", WithLe16(image, b2 + 4, blocks[2].unpacked - 1), in.size(), -1},
      {"no last block", WithLe16(image, b2 + 2, 0xFFFC), in.size() + 100000, -1},
      {"stream states another length", WithLe16(image, b0 + 8 + 5, 16383), in.size(), 1},
      {"block length disagrees with stream", WithLe16(image, b0 + 4, 16000), in.size(), 1},
      {"stream shorter than its header", WithLe16(image, b0 + 6, 12), in.size(), 1},
      {"corrupt stream", corruptStream, in.size(), 1},
  };
  // Structural faults give -1 and undecodable streams give 1, on every thread count and in both
  // expanders.
  for (const unsigned threads : kThreadCounts) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", threads " << threads);
      const Decoded d = Decompress(c.image, c.capacity, threads);
      EXPECT_EQ(d.result, c.result);
      EXPECT_LE(d.length, c.capacity);
      // The growing expansion fails alike, keeping what came before the
      // failing block.
      Bytes grown;
      EXPECT_EQ(ExpandImage(c.image, c.capacity, grown, threads), c.result);
      EXPECT_EQ(grown.size(), d.length);
    }
  }
}

// Blocks that each claim 16384 expanded bytes while storing 21: `valid`
// genuine streams of zeros first, then streams that are no LZMA data.
Bytes ClaimingImage(size_t blocks, size_t valid) {
  const Bytes zeros(kCompressBlockSize, 0);
  Bytes stream(kCompressBlockSize);
  uint32_t streamLen = 0;
  std::string err;
  EXPECT_EQ(LzmaCompressBuffer(zeros, stream, streamLen, err), 0);
  stream.resize(streamLen);
  // The 21-byte fake is 13 header bytes followed by eight 0xFF bytes.
  Bytes fake = {0x5D, 0x00, 0x10, 0x00, 0x00, 0x00, 0x40, 0, 0, 0, 0, 0, 0};
  fake.insert(fake.end(), 8, 0xFF);
  // A head carrying mark 001, followed by nothing but these blocks.
  Bytes image = Payload(kCompressedHeadSize, 0x2000);
  for (size_t k = 0; k < blocks; ++k) {
    const Bytes& stored = k < valid ? stream : fake;
    const uint16_t flags = static_cast<uint16_t>(0xFFFD | (k + 1 == blocks ? kBlockFlagLast : 0));
    // Bytes 4 and 5 state 0x4000 = 16384 expanded bytes, whatever the block stores.
    const Bytes header = {0x00, 0xFF, static_cast<uint8_t>(flags), static_cast<uint8_t>(flags >> 8), 0x00, 0x40,
                          static_cast<uint8_t>(stored.size()), static_cast<uint8_t>(stored.size() >> 8)};
    image.insert(image.end(), header.begin(), header.end());
    image.insert(image.end(), stored.begin(), stored.end());
  }
  return image;
}

TEST(ExpandImage, GrowsWithWhatTheBlocksProduceNotWithWhatTheyClaim) {
  const Bytes in = Payload(40000);
  const Bytes image = Compress(in);
  const struct {
    const char* what;
    Bytes image;
    uint64_t limit;
    int result;
    size_t produced;
    size_t largestBelow;  // bytes; checked under AddressSanitizer
  } cases[] = {
      {"a genuine image", image, in.size(), 0, in.size(), 1 << 20},
      {"a plain payload", Payload(500, 0x1234), 1000, 0, 0, 1 << 20},
      {"a limit one short", image, in.size() - 1, -1, 32768, 1 << 20},
      {"100000 blocks claiming 1.6 GB, none valid", ClaimingImage(100000, 0), uint64_t{100000} * 16384, 1, 0,
       8 << 20},
      {"200 genuine blocks, then the claim", ClaimingImage(100000, 200), uint64_t{100000} * 16384, 1,
       200 * 16384, 16 << 20},
  };
  // A limit one short keeps the two blocks that fit, 32768 bytes, and 200 genuine blocks give 200
  // * 16384 = 3276800 bytes before the first fake fails. Memory stays under 8 or 16 MiB although
  // the claims add up to 1.6 GB.
  for (const unsigned threads : kThreadCounts) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", threads " << threads);
      test::AllocationWatch watch;
      Bytes out;
      EXPECT_EQ(ExpandImage(c.image, c.limit, out, threads), c.result);
      EXPECT_EQ(out.size(), c.produced);
      if (c.result == 0 && c.produced != 0) {
        EXPECT_EQ(out, in);
      }
      // The watch is active only under AddressSanitizer, as the field's note says.
      if (watch.active()) {
        EXPECT_LT(watch.largest(), c.largestBelow);
      }
    }
  }
}

// A block header may state up to 65535 expanded bytes; the growing
// expansion takes such a block like the one into a caller's buffer.
TEST(ExpandImage, TakesBlocksLargerThanTheCompressorWrites) {
  Bytes image = Payload(kCompressedHeadSize, 0x2000);
  const Bytes raw = RandomBytes(0xFFFF, 12);
  const Bytes header = {0x00, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};  // raw, last, 65535 bytes
  image.insert(image.end(), header.begin(), header.end());
  image.insert(image.end(), raw.begin(), raw.end());
  for (const unsigned threads : kThreadCounts) {
    Bytes out;
    // 65535 is far above the 16384 the compressor writes, yet both expanders accept it.
    EXPECT_EQ(ExpandImage(image, 1 << 20, out, threads), 0) << threads;
    EXPECT_EQ(out, raw) << threads;
    EXPECT_EQ(Decompress(image, raw.size(), threads).bytes, raw) << threads;
  }
}

TEST(DecompressImage, EveryTruncationAndByteFlipIsSafe) {
  const Bytes in = Payload(20000);
  const Bytes image = Compress(in);
  const auto blocks = Blocks(image);
  const size_t end = blocks.back().offset + 8 + blocks.back().stored;
  // Every length up to 200, then every 37th, cut from the full image.
  for (size_t size = 0; size < image.size(); size += (size < 200 ? 1 : 37)) {
    const Decoded d = Decompress(Bytes(image.begin(), image.begin() + size), in.size());
    // Under 4 bytes there is no mark, so the cut image is plain. Short of the last block's end the
    // decode fails; past it only padding is lost and everything decodes.
    if (size < 4) {
      EXPECT_EQ(d.result, 0);
      EXPECT_EQ(d.length, 0u);
    } else if (size < end) {
      EXPECT_TRUE(d.result == -1 || d.result == 1) << size << " gave " << d.result;
    } else {
      EXPECT_EQ(d.bytes, in) << size;
    }
  }
  // Flipped bytes in the block headers and stream headers: any result, no
  // stray access, no length beyond the capacity.
  for (const auto& b : blocks) {
    // 8 + 13 covers the block header and the LZMA stream header that follows it.
    for (size_t i = 0; i < 8 + 13; ++i) {
      for (const uint8_t mask : {0x01, 0x80, 0xFF}) {
        Bytes bad = image;
        bad[b.offset + i] ^= mask;
        const Decoded d = Decompress(bad, in.size());
        EXPECT_LE(d.length, in.size());
        EXPECT_TRUE(d.result == -1 || d.result == 0 || d.result == 1);
      }
    }
  }
}

// An image of raw blocks of distinct random bytes, `blockSize` each, so a
// block expanded into the wrong place shows; `payload` receives what it
// expands to.
Bytes RawBlockImage(size_t blocks, size_t blockSize, Bytes& payload) {
  Bytes image = Payload(kCompressedHeadSize, 0x2000);
  payload = RandomBytes(blocks * blockSize, 31);
  for (size_t k = 0; k < blocks; ++k) {
    // Every block is raw, with stored and unpacked lengths both blockSize, which must fit in 16
    // bits.
    const uint16_t flags = static_cast<uint16_t>(0xFFFC | (k + 1 == blocks ? kBlockFlagLast : 0));
    const auto size = static_cast<uint16_t>(blockSize);
    const Bytes header = {0x00, 0xFF, static_cast<uint8_t>(flags), static_cast<uint8_t>(flags >> 8),
                          static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                          static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8)};
    image.insert(image.end(), header.begin(), header.end());
    image.insert(image.end(), payload.begin() + k * blockSize, payload.begin() + (k + 1) * blockSize);
  }
  return image;
}

// Past its first window the expansion grows and carries on where it
// stopped: every block lands in its place, the last window ending exactly
// at the image's length, and a failure in a later window keeps all before.
TEST(ExpandImage, GrowsPastItsFirstWindowKeepingEveryBlockInPlace) {
  Bytes payload;
  const Bytes image = RawBlockImage(300, 60000, payload);  // 18 MB: three windows
  Bytes broken = image;
  // No padding follows the blocks, so the last header starts 60000 + 8 bytes before the end, and
  // +6 is the low byte of its stored length.
  const size_t lastHeader = image.size() - 60000 - 8;
  broken[lastHeader + 6] ^= 1;  // raw lengths differ in the last block
  for (const unsigned threads : kThreadCounts) {
    SCOPED_TRACE(threads);
    Bytes out;
    ASSERT_EQ(ExpandImage(image, payload.size(), out, threads), 0);
    EXPECT_TRUE(out == payload);
    ASSERT_EQ(ExpandImage(broken, payload.size(), out, threads), -1);
    // The failure keeps the 299 earlier blocks, 18000000 - 60000 bytes, in place.
    EXPECT_EQ(out.size(), payload.size() - 60000);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), payload.begin()));
  }
}

// The expansion into storage that is not zero-filled gives what the
// std::vector one gives, results, bytes and memory bounds alike, and its
// watcher sees the output grow in order up to all of it.
TEST(ExpandImage, IntoExpandedBytesMatchesTheVectorExpansion) {
  Bytes payload;
  const Bytes image = RawBlockImage(300, 60000, payload);  // three windows
  Bytes broken = image;
  broken[image.size() - 60000 - 8 + 6] ^= 1;
  const Bytes small = Payload(40000);
  const struct {
    const char* what;
    Bytes image;
    uint64_t limit;
    size_t largestBelow;  // bytes; checked under AddressSanitizer
  } cases[] = {
      {"three windows", image, payload.size(), 64 << 20},
      {"a failing last block", broken, payload.size(), 64 << 20},
      {"a limit one short", Compress(small), small.size() - 1, 1 << 20},
      {"a plain payload", Payload(500, 0x1234), 1000, 1 << 20},
      {"200 genuine blocks, then the claim", ClaimingImage(100000, 200), uint64_t{100000} * 16384, 16 << 20},
  };
  for (const unsigned threads : kThreadCounts) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", threads " << threads);
      Bytes expected;
      // The vector expansion runs before the watch starts, so only the ExpandedBytes run counts
      // toward the memory bound.
      const int result = ExpandImage(c.image, c.limit, expected, threads);
      test::AllocationWatch watch;
      ExpandedBytes out;
      std::vector<size_t> seen;
      bool prefixesAgree = true;
      // The watcher must see strictly growing prefixes of the vector result, ending at its full
      // length.
      const auto watcher = [&](std::span<const uint8_t> expanded) {
        seen.push_back(expanded.size());
        prefixesAgree = prefixesAgree && expanded.size() <= expected.size() &&
                        std::equal(expanded.begin(), expanded.end(), expected.begin());
      };
      EXPECT_EQ(ExpandImage(c.image, c.limit, out, threads, watcher), result);
      const std::span<const uint8_t> bytes = out;
      EXPECT_TRUE(std::ranges::equal(bytes, expected));
      EXPECT_TRUE(prefixesAgree);
      EXPECT_TRUE(std::ranges::is_sorted(seen) && std::ranges::adjacent_find(seen) == seen.end());
      EXPECT_EQ(seen.empty() ? 0 : seen.back(), expected.size());
      if (watch.active()) {
        EXPECT_LT(watch.largest(), c.largestBelow);
      }
    }
  }
}

TEST(CompareExpandedImage, AgreesOnlyWithTheExactExpansion) {
  Bytes in = Payload(100000);
  const Bytes noise = RandomBytes(100000 - 98304, 5);
  // 98304 is six blocks of 16384, so the last block holds the 1696 noise bytes and goes raw.
  std::copy(noise.begin(), noise.end(), in.begin() + 98304);  // last block goes raw
  const Bytes image = Compress(in);
  const auto blocks = Blocks(image);
  Bytes corruptStream = image;
  for (size_t i = 30; i < 60; ++i) corruptStream[blocks[0].offset + 8 + i] ^= 0x5A;
  const auto changed = [&](size_t at) {
    Bytes b = in;
    b[at] ^= 0x10;
    return b;
  };
  const struct {
    const char* what;
    Bytes image;
    Bytes expected;
    int result;
  } cases[] = {
      {"the expansion", image, in, 0},
      {"a byte differs in the first block", image, changed(5), kExpandDiffers},
      {"a byte differs in the raw last block", image, changed(99999), kExpandDiffers},
      {"expected one byte longer", image, [&] { Bytes b = in; b.push_back(0); return b; }(), kExpandDiffers},
      {"expected one byte shorter", image, Bytes(in.begin(), in.end() - 1), -1},
      {"a corrupt stream", corruptStream, in, 1},
      {"a plain input", in, in, -1},
  };
  // Differing content or a longer expected buffer gives kExpandDiffers. An expected buffer one
  // short fails with -1, as a plain input does. A bad stream gives 1.
  for (const unsigned threads : kThreadCounts) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", threads " << threads);
      test::AllocationWatch watch;
      EXPECT_EQ(CompareExpandedImage(c.image, c.expected, threads), c.result);
      // One block of scratch per thread, never the expansion.
      if (watch.active()) {
        EXPECT_LT(watch.largest(), in.size());
      }
    }
  }
}

// Input that arrives while the blocks are encoded gives the same bytes;
// input that never arrives fails the compression.
TEST(CompressImage, EncodesInputAsItArrives) {
  Bytes in = Payload(300000);
  const Bytes noise = RandomBytes(50000, 9);
  // The noise at 100000 makes some blocks raw, so both kinds of block arrive in pieces.
  std::copy(noise.begin(), noise.end(), in.begin() + 100000);
  const Bytes whole = Compress(in);
  for (const unsigned threads : kThreadCounts) {
    SCOPED_TRACE(threads);
    Bytes arriving(in.size(), 0);
    std::mutex mutex;
    std::condition_variable grown;
    size_t there = 0;
    // Only the three-thread run has its reader stop half way and report a failure.
    const size_t failFrom = threads == 3 ? in.size() / 2 : SIZE_MAX;  // a read that fails half way
    std::jthread reader([&] {
      for (size_t at = 0; at < in.size() && at < failFrom;) {
        const size_t n = std::min<size_t>(7000, in.size() - at);
        std::copy(in.begin() + at, in.begin() + at + n, arriving.begin() + at);
        std::lock_guard lock(mutex);
        // The bytes are copied before there advances under the lock, so a waiter never reads a
        // range that is not yet written.
        there = at += n;
        grown.notify_all();
      }
      std::lock_guard lock(mutex);
      // SIZE_MAX satisfies every wait and wakes the encoder, and awaitInput then returns false.
      if (failFrom != SIZE_MAX) there = SIZE_MAX;
      grown.notify_all();
    });
    CompressOptions options{.threads = threads};
    // awaitInput(end) blocks until the first end bytes have arrived, and returns false once the
    // reader has failed.
    options.awaitInput = [&](size_t end) {
      std::unique_lock lock(mutex);
      grown.wait(lock, [&] { return there >= end; });
      return there != SIZE_MAX;
    };
    // The output is exactly the size of the image made from the whole input.
    Bytes out(whole.size(), 0);
    uint32_t length = 7;
    const int result = CompressImage(arriving, out, length, options);
    if (failFrom != SIZE_MAX) {
      EXPECT_EQ(result, kCompressInputFailed);
      EXPECT_EQ(length, 0u);
    } else {
      EXPECT_EQ(result, kCompressOk);
      EXPECT_TRUE(out == whole);
    }
  }
}

// --- The LZMA stream wrappers ------------------------------------------------

Streamed LzmaDecompress(const Bytes& in, size_t capacity) {
  // Works like LzmaCompress, but on an exactly sized copy of the stream, so a read past its end
  // shows.
  const Bytes input(in.begin(), in.end());
  Bytes out(capacity);
  uint32_t length = 0;
  std::string err;
  const int result = LzmaDecompressBuffer(input, out, length, err);
  out.resize(result == 0 ? length : 0);
  return {result, length, out, err};
}

TEST(LzmaBuffers, StreamRoundTripAndCapacity) {
  const Bytes in = test::CodeLikeBytes(30000, 2);
  const Streamed s = LzmaCompress(in, 45000);
  ASSERT_EQ(s.result, 0);
  EXPECT_LT(s.length, in.size());
  const Streamed d = LzmaDecompress(s.bytes, in.size());
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(d.bytes, in);

  // A capacity that the stream fills is refused, with a trace line only.
  std::vector<std::string> traces;
  SetTraceSinkForTesting([&](std::string_view line) { traces.emplace_back(line); });
  // A capacity equal to the stream length fails with result 1, empty error text and a single trace
  // line; one byte more succeeds.
  const Streamed full = LzmaCompress(in, s.length);
  SetTraceSinkForTesting({});
  EXPECT_EQ(full.result, 1);
  EXPECT_EQ(full.errText, "");
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0], "Error, image file is larger than 8M bytes.\n");
  EXPECT_EQ(LzmaCompress(in, s.length + 1).result, 0);

  // Decoded output beyond the capacity is checked, then cut off.
  const Streamed cut = LzmaDecompress(s.bytes, 1000);
  EXPECT_EQ(cut.result, 0);
  EXPECT_EQ(cut.bytes, Bytes(in.begin(), in.begin() + 1000));
}

TEST(LzmaBuffers, DecodesStreamsOfUnstatedLengthFromXz) {
  test::TempDir dir;
  const Bytes in = test::CodeLikeBytes(100000, 4);
  const auto path = dir.Write("in.bin", in);
  test::RunCommand("xz --format=lzma -k " + test::ShellQuote(path.string()));
  const Bytes stream = test::ReadAll(dir / "in.bin.lzma");
  ASSERT_GE(stream.size(), 13u);
  // Checks the low half of the length field, which xz leaves unstated.
  ASSERT_EQ(Le32(stream, 5), 0xFFFFFFFFu);  // length not stated: end mark
  const Streamed d = LzmaDecompress(stream, in.size());
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(d.bytes, in);
}

Bytes WithDictionary(Bytes stream, uint32_t dictionary) {
  // Overwrites the dictionary size in bytes 1 to 4, little-endian, after the properties byte.
  for (size_t i = 0; i < 4; ++i) stream[1 + i] = static_cast<uint8_t>(dictionary >> (8 * i));
  return stream;
}

Bytes WithUnstatedLength(Bytes stream) {
  // Sets all 8 length bytes to 0xFF, a length that the stream does not state.
  std::fill(stream.begin() + 5, stream.begin() + 13, 0xFF);
  return stream;
}

// The dictionary a stream's header names never chooses the memory: the
// history kept is bounded by the caller's capacity (the block's unpacked
// length), and a stream that reaches back further fails as a data error.
TEST(LzmaBuffers, TheStreamHeaderNeverChoosesTheMemory) {
  test::TempDir dir;
  const Bytes code = test::CodeLikeBytes(5000, 3);
  const Streamed ours = LzmaCompress(code, 8000);
  ASSERT_EQ(ours.result, 0);
  // Random bytes repeated 20000 bytes later: the second copy is one match
  // reaching 20000 bytes back.
  Bytes echo = RandomBytes(20000, 9);
  echo.insert(echo.end(), echo.begin(), echo.end());
  const auto path = dir.Write("echo.bin", echo);
  test::RunCommand("xz --format=lzma -k " + test::ShellQuote(path.string()));
  const Bytes xzEcho = test::ReadAll(dir / "echo.bin.lzma");
  ASSERT_GE(xzEcho.size(), 13u);

  const struct {
    const char* what;
    Bytes stream;
    size_t capacity;
    int result;
    size_t keptBytes;
  } cases[] = {
      {"4 GiB dictionary, stated length", WithDictionary(ours.bytes, 0xFFFFFFFF), code.size(), 0, code.size()},
      {"4 GiB dictionary, length not stated, no end mark", WithUnstatedLength(WithDictionary(ours.bytes, 0xFFFFFFFF)),
       code.size(), 1, 0},
      {"4 GiB dictionary, length not stated, end mark", WithDictionary(xzEcho, 0xFFFFFFFF), echo.size(), 0,
       echo.size()},
      {"a match reaching back past the capacity", xzEcho, 10000, 1, 0},
  };
  // With a 4 GiB dictionary named, decoding stays under 1 MiB. A stream of unstated length decodes
  // only when it ends with an end mark, and a match reaching 20000 bytes back fails when the
  // capacity is 10000.
  for (const auto& c : cases) {
    test::AllocationWatch watch;
    const Streamed d = LzmaDecompress(c.stream, c.capacity);
    EXPECT_EQ(d.result, c.result) << c.what;
    if (c.result == 0) {
      // keptBytes chooses which input the successful decode must equal.
      EXPECT_EQ(d.bytes, c.keptBytes == echo.size() ? echo : code) << c.what;
    }
    if (watch.active()) {
      EXPECT_LT(watch.largest(), size_t{1} << 20) << c.what;
    }
  }
}

TEST(LzmaBuffers, ErrorTexts) {
  const Streamed s = LzmaCompress(test::CodeLikeBytes(5000, 3), 8000);
  ASSERT_EQ(s.result, 0);
  Bytes corrupt = s.bytes;
  for (size_t i = 20; i < corrupt.size(); ++i) corrupt[i] ^= 0x33;
  Bytes badProps = s.bytes;
  badProps[0] = 225;  // lc/lp/pb out of range
  Bytes endsEarly(s.bytes.begin(), s.bytes.end() - 20);

  const struct {
    const char* what;
    Bytes stream;
    const char* errText;
  } cases[] = {
      {"shorter than the header", Bytes(s.bytes.begin(), s.bytes.begin() + 12), "\nError code: 6\n"},
      {"unsupported properties", badProps, "\nError code: 4\n"},
      {"ends early", endsEarly, "\nError: Data error\n"},
      {"corrupt", corrupt, "\nError: Data error\n"},
  };
  for (const auto& c : cases) {
    const Streamed d = LzmaDecompress(c.stream, 5000);
    // Each fault returns 1 with its own text: a short header and bad properties give numeric
    // codes, and the rest give a data error.
    EXPECT_EQ(d.result, 1) << c.what;
    EXPECT_EQ(d.errText, c.errText) << c.what;
  }
  // Texts are appended to what the buffer already holds.
  Bytes out(10);
  uint32_t length = 0;
  std::string err = "before";
  // Three zero bytes are shorter than the 13-byte header, so the code-6 text is added after what
  // err held.
  EXPECT_EQ(LzmaDecompressBuffer(Bytes(3), out, length, err), 1);
  EXPECT_EQ(err, "before\nError code: 6\n");
}

}  // namespace
}  // namespace tessaly
