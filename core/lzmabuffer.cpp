// LzmaCompressBuffer and LzmaDecompressBuffer: one LZMA-alone stream in
// memory. This is the only file that sees the LZMA SDK's headers; its folder
// also holds another library's headers, so it is never on a shared path.
#include <LzmaDec.h>
#include <LzmaEnc.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/blockcompress.h"
#include "platform/trace.h"

namespace tessaly {
namespace {

constexpr size_t kStreamHeaderSize = LZMA_PROPS_SIZE + 8;
constexpr uint32_t kDictionarySize = 4096;
// The decoder hands its output over in pieces of this size; the last piece
// of a stream with a stated length is decoded with LZMA_FINISH_END.
constexpr size_t kDecodePiece = 1 << 16;
// What the coder's memory is for, in the cause of a run that cannot have it.
constexpr std::string_view kCompressing = "compressing an image";
constexpr std::string_view kExpanding = "expanding an image";
constexpr uint64_t kLengthNotStated = ~uint64_t{0};

// The size of the last allocation of the coder that failed on this thread:
// the encoder says how much it could not have.
thread_local size_t t_unallocated = 0;

void* SdkAlloc(void*, size_t size) {
  if (size == 0) return nullptr;
  // The test limit reaches the coder's state too.
  void* bytes = RunAllocationRefused(size) ? nullptr : std::malloc(size);
  if (bytes == nullptr) t_unallocated = size;
  return bytes;
}
void SdkFree(void*, void* address) { std::free(address); }
ISzAlloc g_alloc = {SdkAlloc, SdkFree};

// Input stream over a memory range; reads deliver as much as asked while
// bytes remain, like a file does.
struct MemoryIn {
  ISeqInStream vt;
  const uint8_t* data;
  size_t size;
  size_t pos;
};

SRes MemoryRead(void* p, void* buf, size_t* size) {
  auto* self = static_cast<MemoryIn*>(p);
  const size_t n = std::min(*size, self->size - self->pos);
  if (n != 0) std::memcpy(buf, self->data + self->pos, n);
  self->pos += n;
  *size = n;
  return SZ_OK;
}

// Output stream into the caller's buffer: keeps what fits, counts the rest,
// so an over-long stream is still encoded to its end and then refused.
struct MemoryOut {
  ISeqOutStream vt;
  uint8_t* data;
  size_t capacity;
  uint64_t total;
};

size_t MemoryWrite(void* p, const void* buf, size_t size) {
  auto* self = static_cast<MemoryOut*>(p);
  if (self->total < self->capacity && size != 0) {
    const size_t n = std::min<uint64_t>(size, self->capacity - self->total);
    std::memcpy(self->data + self->total, buf, n);
  }
  self->total += size;
  return size;
}

int AppendError(std::string& errText, SRes res) {
  const char* text = nullptr;
  switch (res) {
    case SZ_ERROR_MEM: text = "Can not allocate memory"; break;
    case SZ_ERROR_DATA: text = "Data error"; break;
    case SZ_ERROR_WRITE: text = "Can not write output file"; break;
    case SZ_ERROR_READ: text = "Can not read input file"; break;
    default: break;
  }
  if (text != nullptr) {
    errText += "\nError: ";
    errText += text;
    errText += "\n";
  } else {
    char number[48];
    std::snprintf(number, sizeof number, "\nError code: %x\n", static_cast<unsigned>(res));
    errText += number;
  }
  return 1;
}

SRes Encode(MemoryIn& in, MemoryOut& out) {
  CLzmaEncHandle enc = LzmaEnc_Create(&g_alloc);
  if (enc == nullptr) return SZ_ERROR_MEM;
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.dictSize = kDictionarySize;
  SRes res = LzmaEnc_SetProps(enc, &props);
  if (res == SZ_OK) {
    Byte header[kStreamHeaderSize];
    SizeT headerSize = LZMA_PROPS_SIZE;
    res = LzmaEnc_WriteProperties(enc, header, &headerSize);
    const uint64_t length = in.size;
    for (int i = 0; i < 8; ++i) header[headerSize++] = static_cast<Byte>(length >> (8 * i));
    if (out.vt.Write(&out, header, headerSize) != headerSize) {
      res = SZ_ERROR_WRITE;
    } else if (res == SZ_OK) {
      res = LzmaEnc_Encode(enc, &out.vt, &in.vt, nullptr, &g_alloc, &g_alloc);
    }
  }
  LzmaEnc_Destroy(enc, &g_alloc, &g_alloc);
  return res;
}

struct ProbsGuard {
  CLzmaDec* dec;
  ~ProbsGuard() { LzmaDec_FreeProbs(dec, &g_alloc); }
};

// Decodes the stream behind the 13-byte header in output pieces; keeps the
// first out.capacity bytes and drops the rest. Throws OutOfMemoryError when
// the decoder's working memory cannot be had.
SRes Decode(std::span<const uint8_t> in, MemoryOut& out) {
  if (in.size() < kStreamHeaderSize) return SZ_ERROR_INPUT_EOF;
  uint64_t remaining = 0;
  for (size_t i = 0; i < 8; ++i) remaining |= uint64_t{in[LZMA_PROPS_SIZE + i]} << (8 * i);
  const bool stated = remaining != kLengthNotStated;

  CLzmaDec dec;
  LzmaDec_Construct(&dec);
  // The decoder's working memory that cannot be had is the run's lack, not
  // a fault of the stream: it ends the expansion as out of memory.
  if (const SRes res = LzmaDec_AllocateProbs(&dec, in.data(), LZMA_PROPS_SIZE, &g_alloc); res != SZ_OK) {
    if (res == SZ_ERROR_MEM) throw OutOfMemoryError(t_unallocated, kExpanding);
    return res;
  }
  ProbsGuard guard{&dec};
  // The stream's header never chooses the memory: the history kept is at
  // most what the caller can take (the block's unpacked length), or the
  // stream's own stated length when that is shorter, and never below the
  // encoder's 4096 bytes. The decoder is told the same bound, so a distance
  // reaching further back is a data error, not a read outside the history.
  uint64_t bound = out.capacity;
  if (stated) bound = std::min<uint64_t>(bound, remaining);
  bound = std::max<uint64_t>(bound, kDictionarySize);
  const uint64_t dictionary = std::min<uint64_t>(dec.prop.dicSize, bound);
  if (stated && remaining != 0 && out.data != nullptr && remaining == out.capacity) {
    // The stream fills the caller's buffer exactly: it is the decoder's
    // history itself, never wrapped, so nothing is copied. Distances are
    // checked against the same bound as below.
    dec.prop.dicSize = static_cast<UInt32>(dictionary);
    dec.dic = out.data;
    dec.dicBufSize = static_cast<SizeT>(remaining);
    LzmaDec_Init(&dec);
    SizeT inProcessed = in.size() - kStreamHeaderSize;
    ELzmaStatus status;
    const SRes res = LzmaDec_DecodeToDic(&dec, dec.dicBufSize, in.data() + kStreamHeaderSize, &inProcessed,
                                         LZMA_FINISH_END, &status);
    out.total = dec.dicPos;
    if (res != SZ_OK) return res;
    return dec.dicPos == remaining ? SZ_OK : SZ_ERROR_DATA;  // the input ran out first
  }
  std::unique_ptr<Byte[]> dic;
  AllocateForRun(dictionary, kExpanding, [&] { dic = std::make_unique_for_overwrite<Byte[]>(dictionary); });
  dec.prop.dicSize = static_cast<UInt32>(dictionary);
  dec.dic = dic.get();
  dec.dicBufSize = dictionary;
  LzmaDec_Init(&dec);

  std::unique_ptr<Byte[]> scratch;
  size_t inPos = kStreamHeaderSize;
  for (;;) {
    SizeT inProcessed = in.size() - inPos;
    SizeT outProcessed = kDecodePiece;
    ELzmaFinishMode finishMode = LZMA_FINISH_ANY;
    if (stated && outProcessed > remaining) {
      outProcessed = static_cast<SizeT>(remaining);
      finishMode = LZMA_FINISH_END;
    }
    // Decode straight into the caller's buffer while the piece fits there.
    Byte* dest;
    const bool direct = out.data != nullptr && out.total + outProcessed <= out.capacity;
    if (direct) {
      dest = out.data + out.total;
    } else {
      if (!scratch)
        AllocateForRun(kDecodePiece, kExpanding, [&] { scratch = std::make_unique_for_overwrite<Byte[]>(kDecodePiece); });
      dest = scratch.get();
    }
    ELzmaStatus status;
    const SRes res = LzmaDec_DecodeToBuf(&dec, dest, &outProcessed, in.data() + inPos, &inProcessed, finishMode,
                                         &status);
    inPos += inProcessed;
    if (direct) {
      out.total += outProcessed;
    } else {
      MemoryWrite(&out, dest, outProcessed);
    }
    if (stated) remaining -= outProcessed;
    if (res != SZ_OK || (stated && remaining == 0)) return res;
    if (inProcessed == 0 && outProcessed == 0) {
      if (stated || status != LZMA_STATUS_FINISHED_WITH_MARK) return SZ_ERROR_DATA;
      return res;
    }
  }
}

}  // namespace

struct LzmaBlockEncoder::State {
  CLzmaEncHandle handle = nullptr;
  ~State() {
    if (handle != nullptr) LzmaEnc_Destroy(handle, &g_alloc, &g_alloc);
  }
};

LzmaBlockEncoder::LzmaBlockEncoder() : state_(std::make_unique<State>()) {
  // Without its state the encoder could only store every block raw: a
  // packet of other bytes. It fails instead, saying how much it lacked.
  CLzmaEncHandle enc = LzmaEnc_Create(&g_alloc);
  if (enc == nullptr) throw OutOfMemoryError(t_unallocated, kCompressing);
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.dictSize = kDictionarySize;
  if (LzmaEnc_SetProps(enc, &props) != SZ_OK) {
    LzmaEnc_Destroy(enc, &g_alloc, &g_alloc);
    return;
  }
  state_->handle = enc;
}

LzmaBlockEncoder::~LzmaBlockEncoder() = default;

bool LzmaBlockEncoder::Encode(std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t& outLength) {
  outLength = 0;
  if (state_->handle == nullptr || out.size() < kStreamHeaderSize) return false;
  SizeT headerSize = LZMA_PROPS_SIZE;
  if (LzmaEnc_WriteProperties(state_->handle, out.data(), &headerSize) != SZ_OK) return false;
  const uint64_t length = in.size();
  for (int i = 0; i < 8; ++i) out[headerSize++] = static_cast<Byte>(length >> (8 * i));
  // Every call starts from the encoder's initial state (the probabilities,
  // the range coder and the match finder are reset), so a reused encoder
  // writes what a fresh one writes. The match finder reads the block where
  // it lies instead of copying it into a window of its own, and finds the
  // same matches: the window would hold the whole block at once. The stream
  // goes straight behind its header; one that would not fit is refused.
  SizeT streamLength = out.size() - headerSize;
  const SRes res = LzmaEnc_MemEncode(state_->handle, out.data() + headerSize, &streamLength, in.data(), in.size(),
                                     0, nullptr, &g_alloc, &g_alloc);
  // The match finder's tables are made at the first block: a block whose
  // tables cannot be had is no block to store raw.
  if (res == SZ_ERROR_MEM) throw OutOfMemoryError(t_unallocated, kCompressing);
  if (res != SZ_OK) return false;
  outLength = static_cast<uint32_t>(headerSize + streamLength);
  return true;
}

int LzmaCompressBuffer(std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t& outLength,
                       std::string& errText) {
  MemoryIn source{{MemoryRead}, in.data(), in.size(), 0};
  MemoryOut sink{{MemoryWrite}, out.data(), out.size(), 0};
  const SRes res = Encode(source, sink);
  if (res == SZ_ERROR_MEM) throw OutOfMemoryError(t_unallocated, kCompressing);
  if (res != SZ_OK) return AppendError(errText, res);
  if (sink.total >= sink.capacity) {
    TESSALY_TRACE("Error, image file is larger than 8M bytes.\n");
    return 1;
  }
  outLength = static_cast<uint32_t>(sink.total);
  return 0;
}

int LzmaDecompressBuffer(std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t& outLength,
                         std::string& errText) {
  MemoryOut sink{{MemoryWrite}, out.data(), out.size(), 0};
  const SRes res = Decode(in, sink);
  if (res != SZ_OK) return AppendError(errText, res);
  outLength = static_cast<uint32_t>(std::min<uint64_t>(sink.total, sink.capacity));
  return 0;
}

}  // namespace tessaly
