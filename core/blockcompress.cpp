#include "core/blockcompress.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "core/digest.h"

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

// Appends one block at `length`: LZMA when the stream is no longer than the
// block, raw otherwise. False when the block does not fit the output.
bool AppendBlock(std::span<const uint8_t> block, bool last, std::span<uint8_t> out, size_t& length) {
  if (out.size() - length < kBlockHeaderSize) return false;
  uint8_t* header = out.data() + length;
  std::memset(header, 0xFF, kBlockHeaderSize);
  length += kBlockHeaderSize;

  const size_t room = out.size() - length;
  const uint32_t blockLength = static_cast<uint32_t>(block.size());
  // The encoder gets half as much room again as the block. Where the output
  // has less left (the final block, or a short buffer) it writes to scratch
  // first, so the choice between LZMA and raw never depends on the buffer.
  const size_t streamCapacity = blockLength * 3 / 2;
  std::vector<uint8_t> scratch;
  std::span<uint8_t> streamOut;
  if (room >= streamCapacity) {
    streamOut = out.subspan(length, streamCapacity);
  } else {
    scratch.resize(streamCapacity);
    streamOut = scratch;
  }
  uint32_t stored = 0;
  std::string errText;  // the reason is of no use here: the block goes raw
  const bool lzma = LzmaCompressBuffer(block, streamOut, stored, errText) == 0 && stored <= blockLength;
  if (lzma && !scratch.empty()) {
    if (room < stored) return false;
    std::memcpy(out.data() + length, scratch.data(), stored);
  }
  if (!lzma) {
    if (room < blockLength) return false;
    std::memcpy(out.data() + length, block.data(), blockLength);
    stored = blockLength;
  }
  header[0] = 0x00;
  const uint16_t flags = 0xFFFC | (lzma ? kBlockFlagLzma : 0) | (last ? kBlockFlagLast : 0);
  Put16(header + 2, flags);
  Put16(header + 4, static_cast<uint16_t>(blockLength));
  Put16(header + 6, static_cast<uint16_t>(stored));
  length += stored;
  return true;
}

}  // namespace

uint64_t CompressedImageBound(uint32_t inputLength) {
  const uint64_t blocks = (uint64_t{inputLength} + kCompressBlockSize - 1) / kCompressBlockSize;
  return kCompressedHeadSize + kBlockHeaderSize * blocks + inputLength + 3;
}

int CompressImage(std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t& outLength,
                  const CompressOptions& options) {
  outLength = 0;
  if (in.size() < kMinCompressibleSize) return kCompressNotCompressible;
  if (out.size() < kCompressedHeadSize) return kCompressNoRoom;

  uint8_t* head = out.data();
  std::memcpy(head, in.data(), kCompressedHeadSize);
  if (options.clearHeadWord6) Put16(head + 6, 0);
  Put16(head + 2, static_cast<uint16_t>((Get16(head + 2) & 0x1FFF) | 0x2000));
  std::memcpy(head + 28, in.data() + 96, 4);
  Put32(head + 32, 1);
  std::memset(head + 68, 0xFF, kCompressedHeadSize - 68);
  size_t length = kCompressedHeadSize;

  const size_t n = in.size();
  const size_t fullBlocks = n / kCompressBlockSize;
  const size_t rest = n % kCompressBlockSize;
  for (size_t k = 0; k < fullBlocks; ++k) {
    const bool last = rest == 0 && k + 1 == fullBlocks;
    if (!AppendBlock(in.subspan(k * kCompressBlockSize, kCompressBlockSize), last, out, length)) {
      return kCompressNoRoom;
    }
  }
  if (rest != 0 && !AppendBlock(in.subspan(n - rest), true, out, length)) return kCompressNoRoom;

  while (length % 4 != 0) {
    if (length == out.size()) return kCompressNoRoom;
    out[length++] = 0xFF;
  }
  Put32(head + 8, static_cast<uint32_t>(length - kCompressedHeadSize));
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, out.data() + kCompressedHeadSize, static_cast<uint32_t>(length - kCompressedHeadSize));
  sha256_final(&ctx, head + 36);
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

// Walks the block chain of a compressed image. `room(length, unpacked)`
// says whether a block of `unpacked` bytes may follow `length` bytes already
// produced; `expand(flags, stored, unpacked)` produces it. Returns 0 after
// the last block, -1 when the chain is truncated or malformed or `room`
// refuses, or what `expand` returned. `length` counts the blocks produced.
template <typename Room, typename Expand>
int WalkBlocks(std::span<const uint8_t> in, size_t& length, Room room, Expand expand) {
  length = 0;
  size_t p = kCompressedHeadSize;
  for (;;) {
    if (p >= in.size() || !room(length, 0)) return -1;
    if (in.size() - p < kBlockHeaderSize) return -1;
    const uint8_t* header = in.data() + p;
    const uint16_t flags = Get16(header + 2);
    const uint16_t unpacked = Get16(header + 4);
    const uint16_t stored = Get16(header + 6);
    p += kBlockHeaderSize;
    if (in.size() - p < stored || !room(length, unpacked)) return -1;
    if (const int result = expand(flags, in.subspan(p, stored), unpacked); result != 0) return result;
    length += unpacked;
    p += stored;
    if (flags & kBlockFlagLast) return 0;
  }
}

}  // namespace

int DecompressImage(std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t& outLength) {
  outLength = 0;
  if (!IsCompressedImage(in)) return 0;
  const size_t capacity = out.size();
  size_t length = 0;
  const int result = WalkBlocks(
      in, length,
      [&](size_t at, uint16_t unpacked) { return at < capacity && capacity - at >= unpacked; },
      [&](uint16_t flags, std::span<const uint8_t> stored, uint16_t unpacked) {
        const int r = ExpandBlock(flags, stored, out.subspan(length, unpacked));
        if (r == 0) outLength = static_cast<uint32_t>(length + unpacked);
        return r;
      });
  return result;
}

int ExpandImage(std::span<const uint8_t> in, uint64_t limit, std::vector<uint8_t>& out) {
  out.clear();
  if (!IsCompressedImage(in)) return 0;
  // One block's worth of scratch: what a block produces is appended only
  // once it has been decoded in full.
  std::vector<uint8_t> scratch;
  size_t length = 0;
  try {
    scratch.resize(kCompressBlockSize);
    return WalkBlocks(
        in, length, [&](size_t at, uint16_t unpacked) { return at < limit && limit - at >= unpacked; },
        [&](uint16_t flags, std::span<const uint8_t> stored, uint16_t unpacked) {
          const auto dest = std::span<uint8_t>(scratch).first(unpacked);
          if (const int r = ExpandBlock(flags, stored, dest); r != 0) return r;
          out.insert(out.end(), dest.begin(), dest.end());
          return 0;
        });
  } catch (const std::bad_alloc&) {
    out.clear();
    out.shrink_to_fit();
    return kExpandNoMemory;
  }
}

}  // namespace tessaly
