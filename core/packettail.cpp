#include "core/packettail.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "core/blockcompress.h"
#include "core/headertlv.h"
#include "core/tailread.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/freshmemory.h"
#include "platform/sidebyside.h"
#include "platform/showntext.h"
#include "platform/trace.h"
#include "platform/utf16.h"

namespace tessaly {
namespace {

using tailread::kBarLow;
constexpr uint32_t kMaxExtraLen = 0xFFFF;  // the tail stores it in 16 bits
constexpr uint64_t kMaxImageSize = std::numeric_limits<uint32_t>::max();

BuiltPacketHook& BuiltPacketHookSlot() {
  static BuiltPacketHook hook;
  return hook;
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

// Compresses `payload`, the merged payload of `slot` (the image of `files`),
// into packedData behind the slot's header. Throws OutOfMemoryError when the
// compressed form or the coder cannot have its memory.
int CompressSlot(ImageSlot& slot, std::span<const uint8_t> payload, const CompressFn& compress,
                 const std::string& files) {
  // The buffer has room for the worst case (every block stored raw), so a
  // small image is judged by its compressed length, not by the buffer. It
  // is left unfilled: the compressor reads none of it, and its threads start
  // at once instead of after a pass over it.
  const size_t bound = CompressedImageBound(static_cast<uint32_t>(payload.size()));
  std::unique_ptr<uint8_t[]> buffer;
  const std::string what = "the compressed image of " + files;
  AllocateForRun(bound, what, [&] { buffer = std::make_unique_for_overwrite<uint8_t[]>(bound); });
  const std::span<uint8_t> out(buffer.get(), bound);
  uint32_t outLen = 0;
  const std::string compressing = "compressing the image of " + files;
  int r = 0;
  try {
    r = compress(payload, out, outLen);
  } catch (const OutOfMemoryError& e) {
    // The coder knows how much it lacked, not which image it was coding.
    throw OutOfMemoryError(e.bytes(), compressing);
  }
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
  AllocateForRun(kImageHeaderSize + outLen, what, [&] { slot.packedData.reserve(kImageHeaderSize + outLen); });
  slot.packedData.assign(slot.data.begin(), slot.data.begin() + kImageHeaderSize);
  AppendReleasing(slot.packedData, out.first(outLen));
  const HeaderSpan header(slot.packedData.data(), kImageHeaderSize);
  SetHeaderTlv(header, TLV_FILE_SIZE, outLen);
  SetHeaderTlv(header, TLV_PACKED_SIZE, outLen);
  return 0;
}

// ---- Reading ----------------------------------------------------------------

using tailread::ReadCarriedFile;
using tailread::ReadSlot;
using tailread::ReadSlotResult;
using tailread::StoredSlot;
using tailread::TailReader;

// Sub-files as the read-back finds them: each payload is a view into its
// stored image, or into the payload a compressed slot was made from.
struct SplitFiles {
  std::vector<SubFileBin> files;  // payloads empty
  std::vector<std::span<const uint8_t>> payloads;  // one per file
};

// Reads one slot's entries back and places its sub-files' payloads,
// appended to `out`. Nothing is expanded: a compressed slot is compared
// with the payload it was made from, and one that was stored plain but
// reads as compressed does not read back.
int ReadBackSlot(const StoredSlot& slot, bool lastSlot, bool provenCompression, TailReader& reader,
                 const CompareFn& compare, SplitFiles& out) {
  ReadSlotResult read;
  if (const int r = ReadSlot(slot, lastSlot, provenCompression, reader, read); r != 0) return r;
  std::span<const uint8_t> payloads = read.stored;
  if (read.compressed) {
    if (!slot.madeFrom || slot.madeFrom->size() != read.total || compare(read.stored, *slot.madeFrom) != 0) {
      TESSALY_TRACE("GetSubImageNameFromPacket: compressed image does not expand to its files\n");
      return kSplitExpandFailed;
    }
    payloads = *slot.madeFrom;
  }
  size_t at = 0;
  for (auto& entry : read.entries) {
    out.payloads.push_back(payloads.subspan(at, entry.payloadLen));
    at += entry.payloadLen;
    entry.sub.slot = slot.index;
    out.files.push_back(std::move(entry.sub));
  }
  return 0;
}

// The read-back of every slot, then the carried layout. `parsed` keeps the
// sub-files of the slots read before a failure.
int ReadBackSlots(std::span<const StoredSlot> slots, std::span<const uint8_t> tail, const CompareFn& compare,
                  const TailOptions& options, SplitFiles& parsed, std::optional<CarriedFile>& flashMap) {
  // A lack of memory (std::bad_alloc) is no packet that reads back wrong:
  // it passes on to the run, which fails for it.
  TailReader reader(tail, options);
  for (size_t i = 0; i < slots.size(); ++i) {
    const int r = ReadBackSlot(slots[i], i + 1 == slots.size(), options.provenCompression, reader, compare, parsed);
    if (r != 0) return r;
  }
  return ReadCarriedFile(reader, options, flashMap);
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
    if (sub.slot == slot) names += (names.empty() ? "" : ", ") + ShownName(sub.name);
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

}  // namespace

// ---- Public -------------------------------------------------------------------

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

namespace {

// Appends each sub-file's payload to its slot's image (header in place,
// room reserved), in order within a slot. The images are separate buffers,
// so the slots are filled side by side: a set of several large images is
// copied at once instead of one after the other. `subFiles` are in slot
// order.
void MergePayloads(const std::vector<SubFileBin>& subFiles, std::span<ImageSlot> slots,
                   const std::vector<const SubFileBin*>& soleFile) {
  // Each slot's run of sub-files, [begin, end).
  std::vector<std::pair<size_t, size_t>> runs;
  for (size_t begin = 0, end = 0; begin < subFiles.size(); begin = end) {
    end = begin + 1;
    while (end < subFiles.size() && subFiles[end].slot == subFiles[begin].slot) ++end;
    if (soleFile[subFiles[begin].slot] == nullptr) runs.emplace_back(begin, end);  // else compressed from its file
  }
  ForEachSideBySide(runs.size(), std::max(1u, std::thread::hardware_concurrency()), [&](size_t r) {
    for (size_t k = runs[r].first; k < runs[r].second; ++k) {
      const SubFileBin& sub = subFiles[k];
      std::vector<uint8_t>& image = slots[sub.slot].data;
      image.insert(image.end(), sub.payload.begin(), sub.payload.end());
    }
  });
}

}  // namespace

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
      NoteFailure(ShownName(sub.name) + " cannot be carried in a packet: " + reason);
      return kBuildNoSubFiles;
    }
    auto text = NameText(sub.name);
    uint64_t& size = sizes[sub.slot];
    if (size == 0) size = kImageHeaderSize;
    size += sub.payload.size();
    if (size > kMaxImageSize) {
      TESSALY_TRACE("BuildPacketData: image longer than 4 GiB\n");
      NoteFailure("the image of " + ShownName(sub.name) + " would be longer than 4 GiB");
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
    const std::string what = "the image of " + FilesOfSlot(subFiles, static_cast<int32_t>(i));
    ReserveFreshBuffer(slot.data, soleFile[i] != nullptr && !keepPlainImages ? kImageHeaderSize : slot.size, what);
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
    AppendTailEntry(sub, nameTexts[k], tail);
  }
  MergePayloads(subFiles, slots, soleFile);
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
    const std::string files = FilesOfSlot(subFiles, static_cast<int32_t>(i));
    result = CompressSlot(slot, payload, compress, files);
    if (result != 0) AddFailureDetail("(the image of " + files + ")");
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
  const int split = ReadBackSlots(stored, handed, compare, options, parsed, carried);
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

}  // namespace tessaly
