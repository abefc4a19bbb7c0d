#include "core/packettail.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "core/blockcompress.h"
#include "core/headertlv.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/freshmemory.h"
#include "platform/trace.h"
#include "platform/utf16.h"

namespace tessaly {
namespace {

constexpr uint8_t kBarLow = 0x7C;     // UTF-16LE "|": 7C 00
constexpr uint32_t kMaxExtraLen = 0xFFFF;  // the tail stores it in 16 bits
constexpr size_t kMaxWideNameUnits = 128;  // the 4-byte form reads at most this many
constexpr uint64_t kMaxImageSize = std::numeric_limits<uint32_t>::max();

BuiltPacketHook& BuiltPacketHookSlot() {
  static BuiltPacketHook hook;
  return hook;
}

uint16_t Get16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// True when the two bytes at `at` are the UTF-16LE "|" that opens an entry.
bool EntryStartsAt(std::span<const uint8_t> tail, size_t at) {
  return tail.size() >= 2 && at <= tail.size() - 2 && tail[at] == kBarLow && tail[at + 1] == 0;
}

// ---- Writing ----------------------------------------------------------------

void AppendTailEntry(const SubFileBin& sub, const std::vector<uint8_t>& nameText,
                     std::vector<uint8_t>& tail) {
  tail.insert(tail.end(), nameText.begin(), nameText.end());
  tail.insert(tail.end(), sub.header.begin(), sub.header.end());
  if (!sub.extra.empty()) {
    const uint32_t e = sub.extraLen();
    tail.push_back(static_cast<uint8_t>(e));
    tail.push_back(static_cast<uint8_t>(e >> 8));
    tail.insert(tail.end(), sub.extra.begin(), sub.extra.end());
  }
}

// The entry's name text: "|" name ":" in UTF-16LE.
std::optional<std::vector<uint8_t>> NameText(const std::string& name) {
  if (name.empty() || name.find_first_of("|:") != std::string::npos) return std::nullopt;
  return Utf8ToUtf16Le("|" + name + ":");
}

// Compresses `payload`, the merged payload of `slot`, into packedData behind
// the slot's header.
int CompressSlot(ImageSlot& slot, std::span<const uint8_t> payload, const CompressFn& compress) {
  // The buffer has room for the worst case (every block stored raw), so a
  // small image is judged by its compressed length, not by the buffer. It
  // is left unfilled: the compressor reads none of it, and its threads start
  // at once instead of after a pass over it.
  const size_t bound = CompressedImageBound(static_cast<uint32_t>(payload.size()));
  std::unique_ptr<uint8_t[]> buffer;
  try {
    CheckRunAllocation(bound);
    buffer = std::make_unique_for_overwrite<uint8_t[]>(bound);
  } catch (const std::bad_alloc&) {
    NoteOutOfMemory(bound, "the compressed image");
    return kBuildNoMemory;
  }
  const std::span<uint8_t> out(buffer.get(), bound);
  uint32_t outLen = 0;
  const int r = compress(payload, out, outLen);
  if (r == kCompressNoMemory) return kBuildNoMemory;  // the compressor noted what it lacked
  if (r == kCompressNotCompressible) {
    TESSALY_TRACE("BuildPacketData: image too short to compress\n");
    NoteFailure("the image is too short to compress (" + std::to_string(payload.size()) +
                " bytes of payload); pack it without compression");
    return kBuildCompressedLonger;
  }
  if (r != 0 || outLen > out.size()) {
    TESSALY_TRACE("BuildPacketData: image compression failed\n");
    return kBuildCompressFailed;
  }
  if (outLen > payload.size()) {
    TESSALY_TRACE("BuildPacketData: compressed image longer than the image\n");
    NoteFailure("compressing the image would make it longer (" + std::to_string(payload.size()) + " to " +
                std::to_string(outLen) + " bytes of payload); pack it without compression");
    return kBuildCompressedLonger;
  }
  try {
    CheckRunAllocation(kImageHeaderSize + outLen);
    slot.packedData.reserve(kImageHeaderSize + outLen);
  } catch (const std::bad_alloc&) {
    NoteOutOfMemory(kImageHeaderSize + outLen, "the compressed image");
    return kBuildNoMemory;
  }
  slot.packedData.assign(slot.data.begin(), slot.data.begin() + kImageHeaderSize);
  AppendReleasing(slot.packedData, out.first(outLen));
  const HeaderSpan header(slot.packedData.data(), kImageHeaderSize);
  SetHeaderTlv(header, TLV_FILE_SIZE, outLen);
  SetHeaderTlv(header, TLV_PACKED_SIZE, outLen);
  return 0;
}

// ---- Reading ----------------------------------------------------------------

// Parses one tail, keeping the read position; every read is bounds-checked.
class TailReader {
 public:
  TailReader(std::span<const uint8_t> tail, const TailOptions& options)
      : tail_(tail), options_(options) {
    // In the 4-byte form "|" is 7C 00 00 00; in the 2-byte form bytes 2 and 3
    // are the first name character, which is never U+0000.
    width_ = tail.size() >= 4 && tail[2] == 0 && tail[3] == 0 ? 4 : 2;
  }

  size_t pos() const { return p_; }
  bool AtEnd() const { return p_ == tail_.size(); }
  bool AtEntry() const { return EntryStartsAt(tail_, p_); }

  // Reads "|" name ":" and returns the name when it is a plain file name.
  std::optional<std::string> ReadName() {
    std::u16string units;
    std::optional<size_t> bar;
    const size_t limit = width_ == 4 ? kMaxWideNameUnits : std::numeric_limits<size_t>::max();
    for (size_t k = 0; k < limit; ++k) {
      const size_t at = p_ + k * width_;
      if (at > tail_.size() || tail_.size() - at < width_) break;
      const char16_t c = static_cast<char16_t>(Get16(tail_, at));
      if (c == 0) break;
      if (c == u':') {
        if (!bar) break;
        p_ = at + width_;
        auto name = Utf16ToUtf8(units);
        if (!name) {
          TESSALY_TRACE("GetSubImageNameFromPacket: file name is not a plain name\n");
          NoteFailure("a file name in the packet is not valid UTF-16");
          return std::nullopt;
        }
        if (!IsPlainFileName(*name)) {
          TESSALY_TRACE("GetSubImageNameFromPacket: file name is not a plain name\n");
          NoteFailure(NotPlainNameText(*name, "the packet"));
          return std::nullopt;
        }
        return name;
      }
      if (bar) {
        units.push_back(c);
      } else if (c == u'|') {
        bar = k;
      }
    }
    TESSALY_TRACE("GetSubImageNameFromPacket: get file name failed\n");
    return std::nullopt;
  }

  // The next `n` bytes, or nullopt when the tail ends first.
  std::optional<std::span<const uint8_t>> Take(size_t n) {
    if (tail_.size() - p_ < n) return std::nullopt;
    auto bytes = tail_.subspan(p_, n);
    p_ += n;
    return bytes;
  }

  // Length of the padding a padded tail has at the current position, when
  // what is there reads as padding: 0x00 | 7C 00 | any 7C 00, up to a
  // multiple of 4, followed by the end of the tail or the next entry.
  std::optional<size_t> PaddingHere() const {
    if (!options_.padToFour) return std::nullopt;
    const size_t pad = (4 - p_ % 4) % 4;
    if (tail_.size() - p_ < pad) return std::nullopt;
    const bool marker = pad == 1 ? tail_[p_] == 0 : pad == 0 || EntryStartsAt(tail_, p_ + pad - 2);
    const size_t after = p_ + pad;
    if (!marker || !(after == tail_.size() || EntryStartsAt(tail_, after))) return std::nullopt;
    return pad;
  }

  void Skip(size_t n) { p_ += n; }

 private:
  std::span<const uint8_t> tail_;
  TailOptions options_;
  size_t width_ = 2;
  size_t p_ = 0;
};

// Total length that the blocks of a compressed image claim, or nullopt when
// its block chain is malformed. Every block read lies within the image, and
// each claims at most one block's length, so what this returns is bounded
// by the image's own size.
std::optional<uint64_t> ClaimedExpandedLength(std::span<const uint8_t> image) {
  constexpr size_t kStreamHeader = 13;  // LZMA-alone properties and length
  uint64_t total = 0;
  size_t p = kCompressedHeadSize;
  while (p < image.size() && image.size() - p >= kBlockHeaderSize) {
    const uint16_t flags = Get16(image, p + 2);
    const uint16_t unpacked = Get16(image, p + 4);
    const uint16_t stored = Get16(image, p + 6);
    p += kBlockHeaderSize;
    if (image.size() - p < stored || unpacked > kCompressBlockSize) return std::nullopt;
    if ((flags & kBlockFlagLzma) ? stored < kStreamHeader : stored != unpacked) return std::nullopt;
    total += unpacked;
    p += stored;
    if (flags & kBlockFlagLast) return total;
  }
  return std::nullopt;
}

// One sub-file read from the tail, before its payload is attached.
struct PendingSubFile {
  SubFileBin sub;
  uint32_t payloadLen = 0;
};

// Reads the tail entries of one slot whose payloads add up to `total`.
int ReadSlotEntries(TailReader& reader, uint64_t total, bool lastSlot, int overrunResult,
                    std::vector<PendingSubFile>& entries) {
  uint64_t used = 0;
  do {
    if (reader.AtEnd()) {
      TESSALY_TRACE("GetSubImageNameFromPacket: tail ends before the image does\n");
      return kSplitTruncated;
    }
    PendingSubFile entry;
    auto name = reader.ReadName();
    if (!name) return kSplitBadName;
    auto header = reader.Take(kImageHeaderSize);
    if (!header) {
      TESSALY_TRACE("GetSubImageNameFromPacket: sub-file header cut short\n");
      return kSplitTruncated;
    }
    auto payloadLen = ReadHeaderTlv32(TLV_FILE_SIZE, HeaderView(header->data(), kImageHeaderSize));
    if (!payloadLen) {
      TESSALY_TRACE("GetSubImageNameFromPacket: sub-file header without file size\n");
      return kSplitNoFileSize;
    }
    if (*payloadLen > total - used) {
      TESSALY_TRACE("GetSubImageNameFromPacket: payloads run past the stored image\n");
      return overrunResult;
    }
    used += *payloadLen;
    // Behind the image's last entry a padded tail has its padding, which
    // must not be taken for a trailing block.
    const bool last = lastSlot && used == total;
    const bool noExtra = reader.AtEnd() || reader.AtEntry() || (last && reader.PaddingHere());
    if (!noExtra) {
      auto length = reader.Take(2);
      auto extra = length ? reader.Take(Get16(*length, 0)) : std::nullopt;
      if (!extra) {
        TESSALY_TRACE("GetSubImageNameFromPacket: trailing block runs past the tail\n");
        return kSplitTruncated;
      }
      entry.sub.extra.assign(extra->begin(), extra->end());
    }
    entry.sub.name = std::move(*name);
    entry.sub.header.assign(header->begin(), header->end());
    entry.payloadLen = *payloadLen;
    entries.push_back(std::move(entry));
  } while (used < total);
  return 0;
}

// What a reader is handed for one present slot: its stored image.
struct StoredSlot {
  int32_t index = 0;
  std::span<const uint8_t> data;  // holds at least `size` bytes when valid
  uint32_t size = 0;
  // Set for the read-back of a packet just built: the payload a compressed
  // slot was made from. Its stored image is then compared with it as it
  // expands, and the views point into it, so no expansion is held.
  std::optional<std::span<const uint8_t>> madeFrom;
};

// Sub-files as a reader finds them, before their payloads are copied out:
// each payload is a view into its stored image, or into the expansion of a
// compressed one, which is kept here for as long as the views are.
struct SplitFiles {
  std::vector<SubFileBin> files;  // payloads still empty
  std::vector<std::span<const uint8_t>> payloads;  // one per file
  std::vector<std::vector<uint8_t>> expansions;

  // The sub-files with their payloads copied in.
  std::vector<SubFileBin> TakeFiles() {
    for (size_t k = 0; k < files.size(); ++k) files[k].payload.assign(payloads[k].begin(), payloads[k].end());
    return std::move(files);
  }
};

// One slot's tail entries, read and checked, before anything is expanded.
struct ReadSlotResult {
  std::span<const uint8_t> stored;  // the stored payload, behind the header
  bool compressed = false;
  uint64_t total = 0;  // the payload bytes the entries add up to (expanded)
  std::vector<PendingSubFile> entries;
};

// Reads the tail entries of one slot's stored image; expands nothing.
int ReadSlot(const StoredSlot& slot, bool lastSlot, bool provenCompression, TailReader& reader,
             ReadSlotResult& out) {
  if (slot.size < kImageHeaderSize || slot.size > slot.data.size()) {
    TESSALY_TRACE("GetSubImageNameFromPacket: slot size does not match its image\n");
    return kSplitOverrun;
  }
  out.stored = slot.data.subspan(kImageHeaderSize, slot.size - kImageHeaderSize);
  out.compressed = provenCompression ? IsProvenCompressedImage(out.stored) : IsCompressedImage(out.stored);
  out.total = out.stored.size();
  if (out.compressed) {
    // What the blocks claim bounds what the tail may confirm; nothing is
    // allocated from it.
    auto claimed = ClaimedExpandedLength(out.stored);
    if (!claimed || *claimed > kMaxImageSize - kImageHeaderSize) {
      TESSALY_TRACE("GetSubImageNameFromPacket: compressed image is malformed\n");
      return kSplitExpandFailed;
    }
    out.total = *claimed;
  }
  return ReadSlotEntries(reader, out.total, lastSlot, out.compressed ? kSplitExpandFailed : kSplitOverrun,
                         out.entries);
}

// Splits one slot's stored image into sub-files appended to `out`.
int SplitSlot(const StoredSlot& slot, bool lastSlot, bool provenCompression, TailReader& reader,
              const ExpandFn& expand, const CompareFn& compare, SplitFiles& out) {
  ReadSlotResult read;
  if (const int r = ReadSlot(slot, lastSlot, provenCompression, reader, read); r != 0) return r;
  const std::span<const uint8_t> stored = read.stored;
  const bool compressed = read.compressed;
  const uint64_t total = read.total;
  std::vector<PendingSubFile>& entries = read.entries;

  // The tail has confirmed the expanded length. The expansion grows block
  // by block with what each block really produces and stops at the first
  // one that fails, so a chain of blocks that claim much and hold little
  // costs only what it delivers.
  std::vector<uint8_t> expanded;
  std::span<const uint8_t> payloads = stored;
  if (compressed && slot.madeFrom) {
    if (slot.madeFrom->size() != total || compare(stored, *slot.madeFrom) != 0) {
      TESSALY_TRACE("GetSubImageNameFromPacket: compressed image does not expand to its files\n");
      return kSplitExpandFailed;
    }
    payloads = *slot.madeFrom;
  } else if (compressed) {
    const int r = expand(stored, total, expanded);
    if (r != 0 || expanded.size() != total) {
      TESSALY_TRACE(r == kExpandNoMemory
                        ? "GetSubImageNameFromPacket: no memory to expand the compressed image\n"
                        : "GetSubImageNameFromPacket: compressed image does not expand to its files\n");
      return kSplitExpandFailed;
    }
    // Moving the buffer keeps its bytes where the views point.
    out.expansions.push_back(std::move(expanded));
    payloads = out.expansions.back();
  }
  size_t at = 0;
  for (auto& entry : entries) {
    out.payloads.push_back(payloads.subspan(at, entry.payloadLen));
    at += entry.payloadLen;
    entry.sub.slot = slot.index;
    out.files.push_back(std::move(entry.sub));
  }
  return 0;
}

// Reads the flash-layout entry behind the last slot's entries, when the
// options ask for it: 0, or kSplitBadName.
int ReadCarriedFile(TailReader& reader, std::span<const uint8_t> tail, const TailOptions& options,
                    std::optional<CarriedFile>& flashMap) {
  if (!options.readFlashMap) return 0;
  if (auto pad = reader.PaddingHere()) reader.Skip(*pad);
  if (reader.AtEnd() || !reader.AtEntry()) {
    flashMap.reset();
    return 0;
  }
  auto name = reader.ReadName();
  if (!name) return kSplitBadName;
  auto rest = reader.Take(tail.size() - reader.pos());
  flashMap = CarriedFile{std::move(*name), std::vector<uint8_t>(rest->begin(), rest->end())};
  return 0;
}

// SplitPacketTail on stored views. `parsed` keeps the sub-files of the
// slots read before a failure.
int SplitStoredSlots(std::span<const StoredSlot> slots, std::span<const uint8_t> tail, const ExpandFn& expand,
                     const CompareFn& compare, const TailOptions& options, SplitFiles& parsed,
                     std::optional<CarriedFile>& flashMap) {
  TailReader reader(tail, options);
  try {
    for (size_t i = 0; i < slots.size(); ++i) {
      const int r =
          SplitSlot(slots[i], i + 1 == slots.size(), options.provenCompression, reader, expand, compare, parsed);
      if (r != 0) return r;
    }
  } catch (const std::bad_alloc&) {
    TESSALY_TRACE("GetSubImageNameFromPacket: no memory for the sub-files\n");
    return kSplitExpandFailed;
  }

  return ReadCarriedFile(reader, tail, options, flashMap);
}

// Why a sub-file cannot travel in a tail and come back as it went in, or
// null when it can. `alone` is false when its slot has other sub-files.
const char* UncarriableReason(const SubFileBin& sub, size_t slotCount, bool alone) {
  if (sub.slot < 0 || static_cast<size_t>(sub.slot) >= slotCount) return "its slot is out of range";
  if (sub.header.size() != kImageHeaderSize) return "its header is not 512 bytes";
  if (sub.extra.size() > kMaxExtraLen) return "its trailing block is longer than 65535 bytes";
  // The length field 7C 00 reads as the "|" that opens the next entry.
  if (sub.extra.size() == kUnreadableExtraLen) {
    return "a trailing block of exactly 124 bytes cannot be read back";
  }
  // The reader closes a slot once its payloads add up to the stored size,
  // so an empty payload behind others is never read for the slot.
  if (sub.payload.empty() && !alone) return "an empty image cannot share its slot with other files";
  if (!NameText(sub.name)) return "its name cannot be carried";
  return nullptr;
}

bool SameCarried(const std::optional<CarriedFile>& a, const std::optional<CarriedFile>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->name == b->name && a->data == b->data);
}

// What of `got` (its payload read as `gotPayload`) differs from `want`, or
// null when nothing does.
const char* SubFileDifference(const SubFileBin& want, const SubFileBin& got,
                              std::span<const uint8_t> gotPayload) {
  if (got.name != want.name) return "name";
  if (got.slot != want.slot) return "slot";
  if (got.header != want.header) return "header";
  if (!std::ranges::equal(gotPayload, want.payload)) return "payload";
  if (got.extra != want.extra) return "trailing block";
  return nullptr;
}

// The names of the sub-files merged into `slot`, for a message.
std::string FilesOfSlot(const std::vector<SubFileBin>& subFiles, int32_t slot) {
  std::string names;
  for (const SubFileBin& sub : subFiles) {
    if (sub.slot == slot) names += (names.empty() ? "" : ", ") + sub.name;
  }
  return names.empty() ? "image slot " + std::to_string(slot) : names;
}

// The payload a compressed slot was made from: its plain image's, or its
// sole file's when the build kept no plain image; nullopt when it has
// neither.
std::optional<std::span<const uint8_t>> MadeFrom(const ImageSlot& slot, int32_t index,
                                                 const std::vector<SubFileBin>& subFiles) {
  if (slot.data.size() < kImageHeaderSize) return std::nullopt;
  const auto plain = std::span<const uint8_t>(slot.data).subspan(kImageHeaderSize);
  if (slot.data.size() >= slot.size || slot.data.size() != kImageHeaderSize) return plain;
  const SubFileBin* sole = nullptr;
  for (const SubFileBin& sub : subFiles) {
    if (sub.slot != index) continue;
    if (sole != nullptr) return plain;
    sole = &sub;
  }
  return sole != nullptr ? std::span<const uint8_t>(sole->payload) : plain;
}

// A plain image stored as it is but whose payload starts like a compressed
// one would be read back as compressed: its packet could not be unpacked.
void NoteReadsAsCompressed(const std::vector<StoredSlot>& stored, const std::vector<SubFileBin>& subFiles) {
  for (const StoredSlot& slot : stored) {
    if (slot.madeFrom || slot.size < kImageHeaderSize || slot.size > slot.data.size()) continue;
    if (!IsCompressedImage(slot.data.subspan(kImageHeaderSize, slot.size - kImageHeaderSize))) continue;
    NoteFailure(FilesOfSlot(subFiles, slot.index) +
                ": the image's payload reads as compressed, so its packet could not be unpacked");
    return;
  }
}

// The names of a planned slot's files, for a message.
std::string PlannedFilesOfSlot(const PacketUnpackPlan& plan, const PacketUnpackPlan::Slot& slot) {
  std::string names;
  for (size_t k = slot.firstFile; k < slot.firstFile + slot.fileCount; ++k)
    names += (names.empty() ? "" : ", ") + plan.files[k].name;
  return names;
}

}  // namespace

// ---- Public -------------------------------------------------------------------

std::string NotPlainNameText(const std::string& name, std::string_view where) {
  return "the name \"" + name + "\" in " + std::string(where) +
         " is not a plain file name (it is empty, \".\" or \"..\", or holds '/', '\\' or NUL)";
}

bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

void PadTailToFour(std::vector<uint8_t>& tail) {
  const size_t padded = (tail.size() + 3) / 4 * 4;
  if (padded == tail.size()) return;
  // The padded buffer ends in "|" before the entries go in, so a padding of
  // one byte keeps only the marker's 0x00.
  std::vector<uint8_t> out(padded, 0);
  if (padded >= 2) out[padded - 2] = kBarLow;
  std::copy(tail.begin(), tail.end(), out.begin());
  tail = std::move(out);
}

int BuildPacketImages(std::vector<SubFileBin>& subFiles, std::span<ImageSlot> slots,
                      const CompressFn& compress, const TailOptions& options,
                      std::vector<uint8_t>& tail, bool keepPlainImages) {
  std::stable_sort(subFiles.begin(), subFiles.end(),
                   [](const SubFileBin& a, const SubFileBin& b) { return a.slot < b.slot; });
  if (subFiles.empty()) {
    TESSALY_TRACE("BuildPacketData: no sub-file loaded\n");
    return kBuildNoSubFiles;
  }

  // Check everything before changing anything.
  std::vector<size_t> filesInSlot(slots.size(), 0);
  for (const SubFileBin& sub : subFiles) {
    if (sub.slot >= 0 && static_cast<size_t>(sub.slot) < slots.size()) ++filesInSlot[sub.slot];
  }
  std::vector<std::vector<uint8_t>> nameTexts;
  std::vector<uint64_t> sizes(slots.size(), 0);
  for (const SubFileBin& sub : subFiles) {
    const bool inRange = sub.slot >= 0 && static_cast<size_t>(sub.slot) < slots.size();
    const bool alone = !inRange || filesInSlot[sub.slot] == 1;
    if (const char* reason = UncarriableReason(sub, slots.size(), alone)) {
      TESSALY_TRACE("BuildPacketData: " + sub.name + " cannot be carried in a packet: " + reason + "\n");
      NoteFailure(sub.name + " cannot be carried in a packet: " + reason);
      return kBuildNoSubFiles;
    }
    auto text = NameText(sub.name);
    uint64_t& size = sizes[sub.slot];
    if (size == 0) size = kImageHeaderSize;
    size += sub.payload.size();
    if (size > kMaxImageSize) {
      TESSALY_TRACE("BuildPacketData: image longer than 4 GiB\n");
      NoteFailure("the image of " + sub.name + " would be longer than 4 GiB");
      return kBuildNoSubFiles;
    }
    nameTexts.push_back(std::move(*text));
  }

  // Merge: the first sub-file's header, then every payload in order. A
  // compressed slot of one file is compressed straight from that file's
  // payload, and its plain image takes the payload only afterwards (when
  // plain images are kept at all): the input and a merged copy of it are not
  // held together while the coder runs.
  tail.clear();
  std::vector<const SubFileBin*> soleFile(slots.size(), nullptr);
  for (const SubFileBin& sub : subFiles) {
    if (slots[sub.slot].compress && filesInSlot[sub.slot] == 1) soleFile[sub.slot] = &sub;
  }
  for (size_t i = 0; i < slots.size(); ++i) {
    ImageSlot& slot = slots[i];
    slot.data.clear();
    slot.packedData.clear();
    slot.size = static_cast<uint32_t>(sizes[i]);
    try {
      ReserveFreshBuffer(slot.data, soleFile[i] != nullptr && !keepPlainImages ? kImageHeaderSize : slot.size);
    } catch (const OutOfMemoryError& e) {
      TESSALY_TRACE("BuildPacketData: no memory for an image\n");
      NoteOutOfMemory(e.bytes(), "the image of " + FilesOfSlot(subFiles, static_cast<int32_t>(i)));
      return kBuildNoMemory;
    }
  }
  for (size_t k = 0; k < subFiles.size(); ++k) {
    const SubFileBin& sub = subFiles[k];
    ImageSlot& slot = slots[sub.slot];
    if (slot.data.empty()) {
      slot.data = sub.header;
      const HeaderSpan header(slot.data.data(), kImageHeaderSize);
      const uint32_t merged = slot.size - static_cast<uint32_t>(kImageHeaderSize);
      if (ReadHeaderTlv32(TLV_FILE_SIZE, header) != merged) SetHeaderTlv(header, TLV_FILE_SIZE, merged);
    }
    if (soleFile[sub.slot] == nullptr) slot.data.insert(slot.data.end(), sub.payload.begin(), sub.payload.end());
    AppendTailEntry(sub, nameTexts[k], tail);
  }
  if (options.padToFour) PadTailToFour(tail);

  // Stamp the flash address and compress the flagged slots.
  int result = 0;
  for (size_t i = 0; i < slots.size() && result == 0; ++i) {
    ImageSlot& slot = slots[i];
    if (slot.size == 0) continue;
    AddHeaderTlvIfAbsent(HeaderSpan(slot.data.data(), kImageHeaderSize), TLV_FLASH_ADDR, slot.address);
    if (!slot.compress) continue;
    const std::span<const uint8_t> payload = soleFile[i] != nullptr
                                                 ? std::span<const uint8_t>(soleFile[i]->payload)
                                                 : std::span<const uint8_t>(slot.data).subspan(kImageHeaderSize);
    result = CompressSlot(slot, payload, compress);
    if (result != 0) AddFailureDetail("(the image of " + FilesOfSlot(subFiles, static_cast<int32_t>(i)) + ")");
  }
  for (size_t i = 0; i < slots.size() && keepPlainImages; ++i) {
    if (const SubFileBin* sub = soleFile[i]) {
      slots[i].data.insert(slots[i].data.end(), sub->payload.begin(), sub->payload.end());
    }
  }
  if (result != 0) return result;
  RunBuiltPacketHook(slots, tail);
  return 0;
}

int SplitPacketTail(std::span<const ImageSlot> slots, std::span<const uint8_t> tail, const ExpandFn& expand,
                    const TailOptions& options, std::vector<SubFileBin>& subFiles,
                    std::optional<CarriedFile>& flashMap) {
  subFiles.clear();
  std::vector<StoredSlot> stored;
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].size != 0) stored.push_back({static_cast<int32_t>(i), slots[i].data, slots[i].size, std::nullopt});
  }
  SplitFiles parsed;
  std::optional<CarriedFile> carried;
  const int r = SplitStoredSlots(stored, tail, expand, nullptr, options, parsed, carried);
  if (r != 0) return r;
  try {
    subFiles = parsed.TakeFiles();
  } catch (const std::bad_alloc&) {
    TESSALY_TRACE("GetSubImageNameFromPacket: no memory for the sub-files\n");
    return kSplitExpandFailed;
  }
  if (options.readFlashMap) flashMap = std::move(carried);
  return 0;
}

int PlanPacketUnpack(std::span<const ImageSlot> slots, std::span<const uint8_t> tail, const ExpandFn& expand,
                     const TailOptions& options, uint64_t largestImage, PacketUnpackPlan& plan,
                     std::optional<CarriedFile>& flashMap) {
  plan = PacketUnpackPlan{};
  std::vector<StoredSlot> stored;
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].size != 0) stored.push_back({static_cast<int32_t>(i), slots[i].data, slots[i].size, std::nullopt});
  }
  const auto fail = [&plan](int r) {
    plan = PacketUnpackPlan{};
    return r;
  };
  try {
    TailReader reader(tail, options);
    for (size_t i = 0; i < stored.size(); ++i) {
      ReadSlotResult read;
      const int r = ReadSlot(stored[i], i + 1 == stored.size(), options.provenCompression, reader, read);
      if (r != 0) return fail(r);
      PacketUnpackPlan::Slot slot{.index = stored[i].index, .stored = read.stored, .compressed = read.compressed,
                                  .total = read.total, .firstFile = plan.files.size(),
                                  .fileCount = read.entries.size()};
      for (PendingSubFile& entry : read.entries) {
        entry.sub.slot = slot.index;
        plan.files.push_back(std::move(entry.sub));
        plan.payloadLens.push_back(entry.payloadLen);
      }
      // The claim is weighed before any slot is expanded: a few blocks that
      // claim gigabytes cost only the walk over their headers.
      const uint64_t image = kImageHeaderSize + read.total;
      if (image > largestImage) {
        TESSALY_TRACE("GetSubImageNameFromPacket: image longer than the largest flash\n");
        NoteFailure("the image of " + PlannedFilesOfSlot(plan, slot) + " in the packet claims " +
                    std::to_string(image) + " bytes, more than the largest flash of this chip (" +
                    std::to_string(largestImage) + " bytes)");
        return fail(kSplitTooLarge);
      }
      plan.slotList.push_back(slot);
    }
    std::optional<CarriedFile> carried;
    if (const int r = ReadCarriedFile(reader, tail, options, carried); r != 0) return fail(r);

    // Every compressed slot must expand to what its entries confirm before
    // the first file is written; each expansion is dropped before the next.
    const auto compressedSlots = std::ranges::count_if(plan.slotList, [](const auto& s) { return s.compressed; });
    for (const PacketUnpackPlan::Slot& slot : plan.slotList) {
      if (!slot.compressed) continue;
      std::vector<uint8_t> expanded;
      const int r = expand(slot.stored, slot.total, expanded);
      if (r != 0 || expanded.size() != slot.total) {
        TESSALY_TRACE(r == kExpandNoMemory
                          ? "GetSubImageNameFromPacket: no memory to expand the compressed image\n"
                          : "GetSubImageNameFromPacket: compressed image does not expand to its files\n");
        NoteFailure("the compressed image of " + PlannedFilesOfSlot(plan, slot) +
                    (r == kExpandNoMemory ? " cannot be expanded: no memory for its " + std::to_string(slot.total) +
                                                " bytes"
                                          : " does not expand to the " + std::to_string(slot.total) +
                                                " bytes its entries state"));
        return fail(kSplitExpandFailed);
      }
      if (compressedSlots == 1) {
        plan.keptIndex = slot.index;
        plan.kept = std::move(expanded);
      }
    }
    if (options.readFlashMap) flashMap = std::move(carried);
  } catch (const std::bad_alloc&) {
    TESSALY_TRACE("GetSubImageNameFromPacket: no memory for the sub-files\n");
    return fail(kSplitExpandFailed);
  }
  return 0;
}

int SavePlannedSubFiles(PacketUnpackPlan& plan, const ExpandFn& expand, const std::string& folder,
                        std::vector<UnPackSaveInfo>& saved) {
  for (const PacketUnpackPlan::Slot& slot : plan.slotList) {
    // Lives for this slot's files only.
    std::vector<uint8_t> expanded;
    std::span<const uint8_t> payloads = slot.stored;
    if (slot.compressed) {
      if (plan.keptIndex == slot.index) {
        expanded = std::move(plan.kept);
        plan.keptIndex = -1;
      } else {
        int r = kExpandNoMemory;
        try {
          r = expand(slot.stored, slot.total, expanded);
        } catch (const std::bad_alloc&) {
        }
        if (r != 0 || expanded.size() != slot.total) {
          TESSALY_TRACE("SaveSubImageFromPacket: compressed image does not expand to its files\n");
          NoteFailure("the compressed image of " + PlannedFilesOfSlot(plan, slot) + " could not be expanded again" +
                      (r == kExpandNoMemory ? " (no memory)" : ""));
          return -1;
        }
      }
      payloads = expanded;
    }
    size_t at = 0;
    for (size_t k = slot.firstFile; k < slot.firstFile + slot.fileCount; ++k) {
      const SubFileBin& sub = plan.files[k];
      const std::span<const uint8_t> payload = payloads.subspan(at, plan.payloadLens[k]);
      at += plan.payloadLens[k];
      const std::filesystem::path path = std::filesystem::path(folder) / sub.name;
      CheckedFileWriter writer;
      if (!writer.Open(path) || !writer.Write(sub.header) || !writer.Write(payload) || !writer.Write(sub.extra) ||
          !writer.Commit()) {
        TESSALY_TRACE("SaveSubImageFromPacket: Create sub image file failed\n");
        if (!writer.cause().empty()) NoteFailure(writer.cause());
        return -1;
      }
      saved.push_back(UnPackSaveInfo{.slot = sub.slot, .path = path.string()});
    }
  }
  return 0;
}

void SetBuiltPacketHookForTesting(BuiltPacketHook hook) { BuiltPacketHookSlot() = std::move(hook); }

void RunBuiltPacketHook(std::span<ImageSlot> slots, std::vector<uint8_t>& tail) {
  if (const BuiltPacketHook& hook = BuiltPacketHookSlot()) hook(slots, tail);
}

int CheckPacketReadsBack(std::span<const ImageSlot> slots, std::span<const uint8_t> tail,
                         const std::optional<CarriedFile>& layout, const std::vector<SubFileBin>& subFiles,
                         const CompareFn& compare, const TailOptions& options) {
  // What a packet reader hands the operator: each present slot's stored
  // image and everything after the images, the tail and the layout entry.
  // A compressed slot is checked against the payload it was made from as
  // it expands; its sub-files are then compared where they lie in that
  // payload, as a plain slot's are in its stored image.
  std::vector<StoredSlot> stored;
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].size == 0) continue;
    const auto image = slots[i].StoredImage();
    StoredSlot slot{static_cast<int32_t>(i), image, static_cast<uint32_t>(image.size()), std::nullopt};
    if (slots[i].compress) slot.madeFrom = MadeFrom(slots[i], slot.index, subFiles);
    stored.push_back(slot);
  }
  std::vector<uint8_t> handed(tail.begin(), tail.end());
  if (layout) {
    auto element = NameText(layout->name);
    if (!element) {
      TESSALY_TRACE("BuildPacketData: the flash layout name cannot be carried in a packet\n");
      return kBuildReadBackDiffers;
    }
    handed.insert(handed.end(), element->begin(), element->end());
    handed.insert(handed.end(), layout->data.begin(), layout->data.end());
  }

  // Payloads are compared where they lie in the stored images, not copied.
  SplitFiles parsed;
  std::optional<CarriedFile> carried;
  const int split = SplitStoredSlots(stored, handed, nullptr, compare, options, parsed, carried);
  for (size_t k = 0; k < subFiles.size(); ++k) {
    const char* what =
        k < parsed.files.size() ? SubFileDifference(subFiles[k], parsed.files[k], parsed.payloads[k]) : "entry";
    if (what != nullptr) {
      NoteReadsAsCompressed(stored, subFiles);
      TESSALY_TRACE("BuildPacketData: " + subFiles[k].name + " does not read back from the packet (its " +
                    what + (split != 0 ? ", read result " + std::to_string(split) : std::string()) +
                    ")\n");
      return kBuildReadBackDiffers;
    }
  }
  if (split != 0 || parsed.files.size() != subFiles.size()) {
    NoteReadsAsCompressed(stored, subFiles);
    TESSALY_TRACE("BuildPacketData: the packet reads back with another set of files (read result " +
                  std::to_string(split) + ")\n");
    return kBuildReadBackDiffers;
  }
  if (options.readFlashMap && !SameCarried(carried, layout)) {
    const std::string name = layout ? layout->name : std::string("(none)");
    TESSALY_TRACE("BuildPacketData: the flash layout file " + name + " does not read back from the packet\n");
    return kBuildReadBackDiffers;
  }
  return 0;
}

int SaveSubFiles(const std::vector<SubFileBin>& subFiles, const std::string& folder,
                 std::vector<UnPackSaveInfo>& saved) {
  for (const SubFileBin& sub : subFiles) {
    if (!IsPlainFileName(sub.name)) {
      TESSALY_TRACE("SaveSubImageFromPacket: sub image name is not a plain file name\n");
      NoteFailure(NotPlainNameText(sub.name, "the packet"));
      return -1;
    }
  }
  for (const SubFileBin& sub : subFiles) {
    const std::filesystem::path path = std::filesystem::path(folder) / sub.name;
    CheckedFileWriter writer;
    if (!writer.Open(path) || !writer.Write(sub.header) || !writer.Write(sub.payload) ||
        !writer.Write(sub.extra) || !writer.Commit()) {
      TESSALY_TRACE("SaveSubImageFromPacket: Create sub image file failed\n");
      return -1;
    }
    saved.push_back(UnPackSaveInfo{.slot = sub.slot, .path = path.string()});
  }
  return 0;
}

}  // namespace tessaly
