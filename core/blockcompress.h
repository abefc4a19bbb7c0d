#pragma once
// Block compression of image payloads.
//
// A compressed image is a 96-byte head (the payload's own first 96 bytes,
// marked as compressed and carrying the length and SHA-256 of what follows),
// then the whole payload cut into 16 KiB blocks, each behind an 8-byte block
// header and stored either as one LZMA-alone stream or raw, then 0xFF padding
// to a multiple of 4. All numbers are little-endian.
//
// The LZMA streams are produced and read in memory; nothing touches the file
// system.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/freshmemory.h"

namespace tessaly {

inline constexpr uint32_t kCompressedHeadSize = 96;
inline constexpr uint32_t kCompressBlockSize = 16384;
inline constexpr uint32_t kBlockHeaderSize = 8;
// The head needs the payload's first 96 bytes and its 32-bit word at offset 96.
inline constexpr uint32_t kMinCompressibleSize = kCompressedHeadSize + 4;

// Block header flags: bits 2 to 15 are always set.
inline constexpr uint16_t kBlockFlagLzma = 0x0001;
inline constexpr uint16_t kBlockFlagLast = 0x0002;

// Results of CompressImage.
inline constexpr int kCompressOk = 0;
// The output capacity cannot hold the compressed form (a packet builder
// reports it like any other failed compression).
inline constexpr int kCompressNoRoom = 1;
// The input is shorter than kMinCompressibleSize: it has no head to carry
// the compression mark. A packet builder reports it like an image that does
// not shrink.
inline constexpr int kCompressNotCompressible = 2;
// CompressOptions::awaitInput said the input will not arrive. No output.
inline constexpr int kCompressInputFailed = 4;

// What one chip generation does differently when it builds the head.
struct CompressOptions {
  // Clear the 16-bit word at head offset 6.
  bool clearHeadWord6 = false;
  // Threads to encode the blocks on; 0 takes BlockThreadCount()
  // (core/orderedblocks.h). The bytes never depend on it.
  unsigned threads = 0;
  // Set when the input is still arriving, in order (a file being read):
  // called before in[0, end) is read, it returns true once those bytes are
  // there or false when they never will be (kCompressInputFailed). Called
  // from the encoding threads, possibly at once; the blocks start encoding
  // as their bytes arrive. Unset, the whole input is there.
  std::function<bool(size_t end)> awaitInput = nullptr;
};

// The most CompressImage can write for `inputLength` bytes: the head, one
// block header per block, every block stored raw, and 3 padding bytes.
uint64_t CompressedImageBound(uint32_t inputLength);

// Compresses `in` into `out` (its size is the capacity) and sets `outLength`
// to the bytes written. Never writes beyond `out` and reads none of it, so
// `out` needs no filling. Returns kCompressOk, kCompressNoRoom,
// kCompressNotCompressible or kCompressInputFailed (outLength is 0 for all
// of these). A thread that cannot have its encoder or its scratch throws
// OutOfMemoryError ("... bytes for compressing an image"). The blocks are
// encoded on options.threads threads; the bytes and the result are those of
// one thread.
// Blocks that LZMA does not shrink are stored raw, so the result can be
// longer than the input.
int CompressImage(std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t& outLength,
                  const CompressOptions& options = {});

// True when bits 13 to 15 of the word at offset 2 hold 1 to 6. An input too
// short to hold that word is plain.
bool IsCompressedImage(std::span<const uint8_t> in);

// True when `in` is a compressed image by every field CompressImage writes:
// the mark, a length that is a multiple of 4 and holds the head and one
// block header, head word 32 = 1, head word 8 = the length after the head,
// and head bytes 36 to 67 = the SHA-256 of what follows the head. For chips
// whose plain images may carry the mark by chance (a signature at the start
// of the payload), this tells the two apart.
bool IsProvenCompressedImage(std::span<const uint8_t> in);

// Expands a compressed image into `out` (its size is the capacity) and sets
// `outLength` to the bytes produced. Returns 0 with outLength 0 for a plain
// input, 0 with the expanded length on success, -1 when the input is
// truncated or malformed (a block header or its stored bytes run past the
// input, a raw block whose two lengths differ) or when a block does not fit
// the capacity, and 1 when an LZMA stream fails or states a length other
// than its block's. A block's working memory that cannot be had is no fault
// of the image: that throws std::bad_alloc. On failure outLength counts the
// blocks expanded before the failing one. The head's length word and digest are
// not checked.
// `threads` as in CompressOptions: blocks expand in parallel into their
// places, with the results and failures of a single thread.
int DecompressImage(std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t& outLength,
                    unsigned threads = 0);

// Expands a compressed image into `out`, sized from the block headers and
// never past `limit` bytes, every block expanding straight into its place
// on `threads` threads (as in CompressOptions). The output is not allocated
// on the headers' word alone: it starts at up to 4 MiB and grows fourfold
// each time the blocks already placed have all expanded, so a chain of
// blocks that claim much and hold little costs a small multiple of what it
// delivers. Stops at the first block that fails or that would take the
// output past `limit`. Returns 0 with `out` empty for a plain input, 0 with
// the expanded bytes, -1 or 1 as DecompressImage (for `limit` read its
// capacity); on failure `out` holds the blocks expanded before the failing
// one. An output that cannot grow, or a block's working memory that cannot
// be had, throws std::bad_alloc with `out` empty. The capacity `out`
// already has is filled before it grows: a caller that knows the length and
// has weighed it reserves that much, and the expansion is never copied into
// a larger window.
int ExpandImage(std::span<const uint8_t> in, uint64_t limit, std::vector<uint8_t>& out, unsigned threads = 0);

// Called as the blocks of an expansion are placed, in order, with every
// byte expanded so far; the span is valid during the call only.
using ExpandedPrefix = std::function<void(std::span<const uint8_t> expanded)>;

// The bytes of an expansion in storage that is never zero-filled: each
// block's place is first written by the thread expanding into it, so a
// large image expands without a pass over its output on one thread.
class ExpandedBytes {
 public:
  const uint8_t* data() const { return bytes_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  operator std::span<const uint8_t>() const { return {bytes_.get(), size_}; }

 private:
  friend int ExpandImage(std::span<const uint8_t>, uint64_t, ExpandedBytes&, unsigned, const ExpandedPrefix&);
  FreshBytes bytes_;
  size_t size_ = 0;
};

// ExpandImage into ExpandedBytes: the same results, bounds and bytes.
// `expanded`, when set, sees the output grow block by block (one call at a
// time, from any of the threads), so it can be written out while later
// blocks still expand; on failure it has seen the blocks before the
// failing one.
int ExpandImage(std::span<const uint8_t> in, uint64_t limit, ExpandedBytes& out, unsigned threads = 0,
                const ExpandedPrefix& expanded = nullptr);

// Result of CompareExpandedImage when the image expands to other bytes.
inline constexpr int kExpandDiffers = 2;

// Checks that a compressed image expands to exactly `expected` without
// keeping the expansion: each block is expanded into its thread's scratch
// (one block, 64 KiB, per thread) and compared with its place in
// `expected`. Returns 0 when every byte agrees and the lengths are equal;
// kExpandDiffers when a block's bytes differ or the image ends short of
// `expected`; -1 (also for a plain input, or blocks running past
// `expected`) or 1 as DecompressImage. `threads` as in CompressOptions; the
// result is that of one thread. Throws std::bad_alloc when a block's
// scratch or working memory cannot be had: the image was not checked.
int CompareExpandedImage(std::span<const uint8_t> in, std::span<const uint8_t> expected, unsigned threads = 0);

// Encodes `in` as one LZMA-alone stream (13-byte header: 5 property bytes,
// 64-bit little-endian length) with the encoder defaults and a 4096-byte
// dictionary. `out`'s size is the capacity; the stream must be shorter than
// it. Returns 0 with `outLength` set, or 1 with the reason appended to
// `errText` (an output that fills the capacity only leaves a trace line).
// Throws OutOfMemoryError when the encoder's memory cannot be had.
int LzmaCompressBuffer(std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t& outLength,
                       std::string& errText);

// One LZMA encoder kept for many streams, so a worker thread pays for its
// encoder's tables once. Encode writes the stream LzmaCompressBuffer writes
// for the same input, byte for byte, and returns true when all of it fits
// in `out` (outLength = its length); false when it would not fit (the
// encoder stops early) or the encoder failed. The constructor and Encode
// throw OutOfMemoryError when the encoder's state or tables cannot be had.
// Not shared between threads.
class LzmaBlockEncoder {
 public:
  LzmaBlockEncoder();
  ~LzmaBlockEncoder();
  LzmaBlockEncoder(const LzmaBlockEncoder&) = delete;
  LzmaBlockEncoder& operator=(const LzmaBlockEncoder&) = delete;
  bool Encode(std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t& outLength);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Decodes one LZMA-alone stream. A stated length of all ones means "until the
// end mark". Output beyond `out`'s size is decoded (to check the stream) but
// dropped; `outLength` is the bytes kept. The history the decoder keeps is
// bounded by `out`'s size (at least 4096 bytes) whatever dictionary the
// stream's header names; a stream that reaches further back fails as a data
// error. Returns 0, or 1 with the reason appended to `errText`. Throws
// OutOfMemoryError when the decoder's working memory cannot be had: that is
// no fault of the stream.
int LzmaDecompressBuffer(std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t& outLength,
                         std::string& errText);

}  // namespace tessaly
