/*
 * Walks a packet tail with one TailReader whose position carries over from slot to slot, so
 * present slots must be read in ascending order and the carried file last. Each entry is a UTF-16
 * "|" name ":", then a 512-byte header whose TLV_FILE_SIZE gives the payload length, then an
 * optional trailing block with a 2-byte length. ReadSlot works out what a slot's entries must add
 * up to: the stored bytes, or what a compressed image's block chain claims. ReadSlotEntries then
 * takes entries until they reach that sum exactly. FileNamesOfSlot repeats the walk from known
 * payload lengths alone.
 */
#include "core/tailread.h"

#include <limits>
#include <string>
#include <utility>

#include "core/blockcompress.h"
#include "core/headertlv.h"
#include "platform/failure.h"
#include "platform/showntext.h"
#include "platform/trace.h"
#include "platform/utf16.h"

namespace tessaly::tailread {
namespace {

// Counts every scanned position from the start of the entry, the "|" included. The 2-byte form is
// bounded only by the tail's end.
constexpr size_t kMaxWideNameUnits = 128;  // the 4-byte form reads at most this many
// A compressed slot may claim at most this, less its header.
constexpr uint64_t kMaxImageSize = std::numeric_limits<uint32_t>::max();

// Little-endian; the caller keeps at+1 within the bytes. Example: 7C 00 reads as 0x007C.
uint16_t Get16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::string Bytes(uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// Reads the tail entries of one slot whose payloads add up to `total`.
int ReadSlotEntries(TailReader& reader, const StoredSlot& slot, uint64_t total, bool lastSlot, int overrunResult,
                    std::vector<PendingSubFile>& entries) {
  // `used` is the sum of the payload lengths read so far and never exceeds `total`. The do-while
  // reads at least one entry, so a slot whose payload is 0 still needs one entry with a 0-byte
  // payload. `overrunResult` lets a compressed slot report an overrun as a failed expansion.
  uint64_t used = 0;
  const std::string image = "the image of slot " + std::to_string(slot.index);
  do {
    if (reader.AtEnd()) {
      TESSALY_TRACE("GetSubImageNameFromPacket: tail ends before the image does\n");
      reader.fault = "the tail ends after " + std::to_string(entries.size()) + " file entries of " + image +
                     ", which account for " + Bytes(used) + " of the " + Bytes(total) + " it holds";
      return kSplitTruncated;
    }
    PendingSubFile entry;
    auto name = reader.ReadName();
    if (!name) return kSplitBadName;
    const size_t headerAt = reader.pos();
    auto header = reader.Take(kImageHeaderSize);
    if (!header) {
      TESSALY_TRACE("GetSubImageNameFromPacket: sub-file header cut short\n");
      reader.fault = "the tail ends inside the 512-byte header of " + ShownName(*name) + " (it holds " +
                     Bytes(reader.size() - headerAt) + " of it)";
      return kSplitTruncated;
    }
    auto payloadLen = ReadHeaderTlv32(TLV_FILE_SIZE, HeaderView(header->data(), kImageHeaderSize));
    if (!payloadLen) {
      TESSALY_TRACE("GetSubImageNameFromPacket: sub-file header without file size\n");
      reader.fault = "the header of " + ShownName(*name) + " in the tail states no payload length";
      return kSplitNoFileSize;
    }
    // Compared with what remains rather than as used + length, so no sum can wrap. Example: with
    // total 1000 and used 600, a payload of 500 exceeds the 400 left and is refused, while one of
    // 400 ends the loop with used == total.
    if (*payloadLen > total - used) {
      TESSALY_TRACE("GetSubImageNameFromPacket: payloads run past the stored image\n");
      reader.fault = "the header of " + ShownName(*name) + " states a payload of " + Bytes(*payloadLen) + ", but " + image +
                     " holds only " + Bytes(total - used) + " more (" + Bytes(total) + " in all)";
      return overrunResult;
    }
    used += *payloadLen;
    // Behind the image's last entry a padded tail has its padding, which
    // must not be taken for a trailing block.
    const bool last = lastSlot && used == total;
    // A trailing block is absent when the tail ends or a "|" follows at once. A block whose 2-byte
    // length is 124 (7C 00) would be taken for that "|". An engaged padding length of 0 also
    // counts as padding here.
    const bool noExtra = reader.AtEnd() || reader.AtEntry() || (last && reader.PaddingHere());
    if (!noExtra) {
      const size_t extraAt = reader.pos();
      auto length = reader.Take(2);
      auto extra = length ? reader.Take(Get16(*length, 0)) : std::nullopt;
      if (!extra) {
        TESSALY_TRACE("GetSubImageNameFromPacket: trailing block runs past the tail\n");
        // Example: 5 bytes remain at extraAt and the length states 10; the message states 10 bytes
        // and only 3 behind the 2 length bytes.
        reader.fault = "the trailing block of " + ShownName(*name) + " states " +
                       (length ? Bytes(Get16(*length, 0)) : std::string("a length")) + ", but the tail holds only " +
                       Bytes(reader.size() - extraAt - (length ? 2 : 0)) + " behind it";
        return kSplitTruncated;
      }
      entry.sub.extra.assign(extra->begin(), extra->end());
    }
    // An entry is kept only once all its parts have been checked. On a failure `entries` holds
    // only the earlier entries, and the reader's position is not rewound.
    entry.sub.name = std::move(*name);
    entry.sub.header.assign(header->begin(), header->end());
    entry.payloadLen = *payloadLen;
    entries.push_back(std::move(entry));
  } while (used < total);
  return 0;
}

}  // namespace

bool EntryStartsAt(std::span<const uint8_t> tail, size_t at) {
  return tail.size() >= 2 && at <= tail.size() - 2 && tail[at] == kBarLow && tail[at + 1] == 0;
}

// The width is chosen once, from the tail's first bytes, and holds for every entry. A tail shorter
// than 4 bytes is read in the 2-byte form.
TailReader::TailReader(std::span<const uint8_t> tail, const TailOptions& options) : tail_(tail), options_(options) {
  // In the 4-byte form "|" is 7C 00 00 00; in the 2-byte form bytes 2 and 3
  // are the first name character, which is never U+0000.
  width_ = tail.size() >= 4 && tail[2] == 0 && tail[3] == 0 ? 4 : 2;
}

// Skips units before "|" and gathers those between "|" and ":". Only the first two bytes of each
// unit are read. Example in the 2-byte form: 7C 00 61 00 3A 00 gives "a" and moves the position 6
// bytes. A NUL, a ":" before any "|", or the end of the tail fails with the position unchanged. A
// name that fails its checks leaves the position past the ":".
std::optional<std::string> TailReader::ReadName() {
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
        fault = "a file name in the packet is not valid UTF-16";
        NoteFailure(fault);
        return std::nullopt;
      }
      if (!IsPlainFileName(*name)) {
        TESSALY_TRACE("GetSubImageNameFromPacket: file name is not a plain name\n");
        fault = NotPlainNameText(*name, "the packet");
        NoteFailure(fault);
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
  fault = "the tail holds no file entry (\"|\" name \":\") at byte " + std::to_string(p_) + " of its " +
          Bytes(tail_.size());
  return std::nullopt;
}

std::optional<std::span<const uint8_t>> TailReader::Take(size_t n) {
  if (tail_.size() - p_ < n) return std::nullopt;
  auto bytes = tail_.subspan(p_, n);
  p_ += n;
  return bytes;
}

// pad is the distance to the next multiple of 4. Example: at byte 10, pad 2 needs 7C 00 at 10 and
// then the end or an entry at 12. At 11, pad 1 needs a 0 byte at 11. At 9, pad 3 needs 7C 00 at
// 10. At a multiple of 4 it returns 0 when the end or an entry follows.
std::optional<size_t> TailReader::PaddingHere() const {
  if (!options_.padToFour) return std::nullopt;
  const size_t pad = (4 - p_ % 4) % 4;
  if (tail_.size() - p_ < pad) return std::nullopt;
  const bool marker = pad == 1 ? tail_[p_] == 0 : pad == 0 || EntryStartsAt(tail_, p_ + pad - 2);
  const size_t after = p_ + pad;
  if (!marker || !(after == tail_.size() || EntryStartsAt(tail_, after))) return std::nullopt;
  return pad;
}

// Starts behind the compressed head. Each block head gives flags, unpacked and stored lengths as
// 16-bit values at offsets 2, 4 and 6, and its stored bytes follow it. Example: a block of 100
// unpacked, then one of 40 flagged last, claims 140. A chain that runs out of bytes before a block
// flagged last is malformed.
std::optional<uint64_t> ClaimedExpandedLength(std::span<const uint8_t> image, std::string& why) {
  constexpr size_t kStreamHeader = 13;  // LZMA-alone properties and length
  uint64_t total = 0;
  size_t p = kCompressedHeadSize;
  while (p < image.size() && image.size() - p >= kBlockHeaderSize) {
    const uint16_t flags = Get16(image, p + 2);
    const uint16_t unpacked = Get16(image, p + 4);
    const uint16_t stored = Get16(image, p + 6);
    const size_t blockAt = p;
    p += kBlockHeaderSize;
    if (image.size() - p < stored) {
      why = "the block at byte " + std::to_string(blockAt) + " of its payload states " + Bytes(stored) +
            ", but the payload holds only " + Bytes(image.size() - p) + " behind its head";
      return std::nullopt;
    }
    if (unpacked > kCompressBlockSize) {
      why = "the block at byte " + std::to_string(blockAt) + " of its payload states " + Bytes(unpacked) +
            " unpacked, more than a block holds (" + Bytes(kCompressBlockSize) + ")";
      return std::nullopt;
    }
    // An LZMA block needs room for at least its 13-byte stream header. Any other block stores its
    // bytes as they are, so both of its lengths must agree.
    if ((flags & kBlockFlagLzma) ? stored < kStreamHeader : stored != unpacked) {
      why = "the block at byte " + std::to_string(blockAt) + " of its payload states " + Bytes(stored) +
            " stored for " + Bytes(unpacked) + " unpacked, which its kind of block cannot hold";
      return std::nullopt;
    }
    total += unpacked;
    p += stored;
    if (flags & kBlockFlagLast) return total;
  }
  why = "its " + Bytes(image.size()) + " of payload end before the last block of its chain";
  return std::nullopt;
}

// The slot's size must cover the header and lie within its data. Its entries must add up to the
// stored bytes or, for a compressed image, to what its blocks claim. That claim is bounded by the
// largest image less its header.
int ReadSlot(const StoredSlot& slot, bool lastSlot, bool provenCompression, TailReader& reader,
             ReadSlotResult& out) {
  if (slot.size < kImageHeaderSize || slot.size > slot.data.size()) {
    TESSALY_TRACE("GetSubImageNameFromPacket: slot size does not match its image\n");
    out.fault = "the image of slot " + std::to_string(slot.index) + " is " + Bytes(slot.size) +
                (slot.size < kImageHeaderSize ? ", shorter than its 512-byte header"
                                              : ", but the packet holds " + Bytes(slot.data.size()) + " of it");
    return kSplitOverrun;
  }
  out.stored = slot.data.subspan(kImageHeaderSize, slot.size - kImageHeaderSize);
  out.compressed = provenCompression ? IsProvenCompressedImage(out.stored) : IsCompressedImage(out.stored);
  out.total = out.stored.size();
  if (out.compressed) {
    // What the blocks claim bounds what the tail may confirm; nothing is
    // allocated from it.
    std::string why;
    auto claimed = ClaimedExpandedLength(out.stored, why);
    if (claimed && *claimed > kMaxImageSize - kImageHeaderSize) {
      why = "its blocks claim " + Bytes(*claimed) + ", more than an image can hold";
    }
    if (!claimed || *claimed > kMaxImageSize - kImageHeaderSize) {
      TESSALY_TRACE("GetSubImageNameFromPacket: compressed image is malformed\n");
      out.fault = "the compressed image of slot " + std::to_string(slot.index) + " is malformed: " + why;
      return kSplitExpandFailed;
    }
    out.total = *claimed;
  }
  // An overrun in a compressed slot is reported as a failed expansion, since the image cannot
  // expand to those payloads.
  const int r = ReadSlotEntries(reader, slot, out.total, lastSlot,
                                out.compressed ? kSplitExpandFailed : kSplitOverrun, out.entries);
  if (r != 0) out.fault = std::move(reader.fault);
  return r;
}

// The tail does not mark which slot an entry belongs to, so the slots before `target` are walked
// with their known payloads to reach its entries. The slot built below carries only an index for
// messages. Example: entries "a.bin" and "b.bin" give "a.bin, b.bin", raw; any failure gives an
// empty text.
std::string FileNamesOfSlot(std::span<const uint8_t> tail, const TailOptions& options,
                            std::span<const std::optional<uint64_t>> payloads, size_t target) {
  if (target >= payloads.size()) return {};
  TailReader reader(tail, options);
  for (size_t k = 0; k <= target; ++k) {
    if (!payloads[k]) return {};
    std::vector<PendingSubFile> entries;
    const StoredSlot slot{.index = static_cast<int32_t>(k), .data = {}, .size = 0, .madeFrom = std::nullopt};
    if (ReadSlotEntries(reader, slot, *payloads[k], k + 1 == payloads.size(), kSplitOverrun, entries) != 0) return {};
    if (k < target) continue;
    std::string names;
    for (const PendingSubFile& entry : entries) names += (names.empty() ? "" : ", ") + entry.sub.name;
    return names;
  }
  return {};
}

// With the option off, `flashMap` is left as it was. Padding is skipped first; if no entry
// follows, `flashMap` is reset. Otherwise every remaining byte becomes the file's data, so this is
// read last.
int ReadCarriedFile(TailReader& reader, const TailOptions& options, std::optional<CarriedFile>& flashMap) {
  if (!options.readFlashMap) return 0;
  if (auto pad = reader.PaddingHere()) reader.Skip(*pad);
  if (reader.AtEnd() || !reader.AtEntry()) {
    flashMap.reset();
    return 0;
  }
  auto name = reader.ReadName();
  if (!name) return kSplitBadName;
  auto rest = reader.Take(reader.size() - reader.pos());
  flashMap = CarriedFile{std::move(*name), std::vector<uint8_t>(rest->begin(), rest->end())};
  return 0;
}

}  // namespace tessaly::tailread
