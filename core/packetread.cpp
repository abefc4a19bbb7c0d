/*
 * Reads image packets and mega packs back and checks them against the layout in packdata.h.
 * CheckHead does the real work for packets: it compares the head, slot bitmap and entries with the
 * file size and turns the entries into image offsets. CheckImagePacketHead, both ReadPacketHead
 * overloads, ReadImagePacket and ReadPacketFile wrap it for a bare head, a reader, a whole file in
 * memory and a file on disk. Mega packs are read in two steps: ReadMegaPackStart or
 * ReadMegaPackHead give the 4-byte head and description, then ReadMegaPackBody and
 * SplitMegaPackBody give the packet and user-data bytes the description sizes. Returned spans
 * point into the caller's buffer. The rest maps chip names and packet bytes to chip codes and
 * paths to save folders.
 */
#include "core/packetread.h"

#include <algorithm>
#include <array>
#include <bit>
#include <new>

#include "core/packconfig.h"
#include "core/packdata.h"
#include "core/unpackplan.h"

namespace tessaly {
namespace {

// Reads two bytes, low byte first; span indexing is unchecked, so the caller must have checked
// that both bytes are there.
uint16_t Le16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// Each byte is widened before it is shifted, so the top byte cannot shift into the sign bit of a
// promoted int.
uint32_t Le32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// The stem rule shared by both save folders; `name` is a file name.
std::string StemOrUnpack(std::string_view name) {
  // "job.bin" gives "job". "job", ".bin" (dot at 0) and "..x" (stem ".") all get "_unpack"
  // appended to the whole name, as in "..x_unpack".
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) {
    const std::string_view stem = name.substr(0, dot);
    if (stem != "." && stem != "..") return std::string(stem);
  }
  return std::string(name) + "_unpack";
}

// "out\\a.bin" gives 4. A bare name gives 0.
size_t NameStart(std::string_view path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? 0 : cut + 1;
}

}  // namespace

uint8_t ExpectedPacketChipByte(int32_t chipCode) {
  // Every chip the writer knows has a non-zero byte.
  const uint8_t byte = LookupChipPacketInfo(chipCode).icTypeByte;
  // A zero from the lookup is replaced with 255, so a chip missing from the lookup never expects
  // the zero byte.
  return byte == 0 ? 255 : byte;
}

// Same rule as CPackData::GetIndicatorLen, but from the chip code alone, so a reader needs no
// CPackData.
size_t PacketIndicatorLen(int32_t chipCode) { return LookupChipPacketInfo(chipCode).packetVersion == 2 ? 32 : 4; }

namespace {

// offset is from the packet start, found by adding up the stored sizes of earlier slots after the
// header. It is not stored in the file.
struct HeadEntry {
  int32_t slot;
  uint32_t address;
  uint64_t offset;
  uint32_t size;
};

// Gives "1 byte" or "N bytes" for the causes below.
std::string Bytes(uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// Checks the head, the bitmap and the entries, all within the first
// kPacketMaxHeadLen bytes of `head`, against the file's size; `why` says
// what the head states and what the file holds when they disagree.
PacketReadResult CheckHead(std::span<const uint8_t> head, uint64_t fileSize, size_t indicatorLen,
                           uint8_t expectedChipByte, ImageBitmap& indicator, std::vector<HeadEntry>& entries,
                           uint64_t& packetLen, std::string& why) {
  // Clamping keeps the copy into the bitmap within its bytes.
  if (indicatorLen > ImageBitmap::kByteCount) indicatorLen = ImageBitmap::kByteCount;
  // Both the whole file and the bytes handed in must reach the minimum.
  if (fileSize < kPacketMinLen || head.size() < kPacketMinLen) {
    why = "the file holds " + Bytes(fileSize) + ", fewer than a packet's head and slot bitmap (" +
          Bytes(kPacketMinLen) + ")";
    return PacketReadResult::kTooShort;
  }
  // The magic is checked before anything else; this refusal leaves `why` as the caller set it.
  if (Le16(head, 0) != kPacketMagicWord) return PacketReadResult::kBadMagic;
  const uint8_t version = head[38];
  // The chip byte is only compared for versions 1 and 2. Any other version byte passes here and is
  // read with the caller's indicatorLen.
  if ((version == 1 || version == 2) && head[39] != expectedChipByte) return PacketReadResult::kWrongChip;

  // The stated length covers head and images only, so a smaller value than fileSize is normal: the
  // rest is the tail.
  packetLen = Le32(head, 2);
  if (packetLen > fileSize) {
    why = "its head states " + Bytes(packetLen) + " of head and images, the file holds " + Bytes(fileSize);
    return PacketReadResult::kBadLength;
  }
  // `head` may be shorter than the file because callers cut it to kPacketMaxHeadLen, so the bitmap
  // must fit the bytes actually held.
  if (head.size() < kPacketHeadLen + indicatorLen) {
    why = "its slot bitmap takes " + Bytes(kPacketHeadLen + indicatorLen) + " with the head, the file holds " +
          Bytes(fileSize);
    return PacketReadResult::kBadLength;
  }

  std::copy_n(head.begin() + kPacketHeadLen, indicatorLen, indicator.bytes().begin());
  if (indicator.None()) return PacketReadResult::kNoIndicator;

  size_t count = 0;
  // Bits are counted over the whole bitmap, not just the copied bytes.
  for (uint8_t b : indicator.bytes()) count += static_cast<size_t>(std::popcount(b));
  // Example, taking the layout's 40-byte head and 12-byte entries: a version-1 packet (4-byte
  // bitmap) naming 3 slots ends its header at 40 + 4 + 36 = 80.
  const uint64_t headerLen = kPacketHeadLen + indicatorLen + kPacketEntryLen * count;
  // Checking against head.size() as well keeps every Le32 of the entry loop inside the bytes read.
  if (headerLen > packetLen || headerLen > head.size()) {
    why = "its slot bitmap names " + std::to_string(count) + " images, whose entries end at byte " +
          std::to_string(headerLen) + ", but its head states " + Bytes(packetLen) + " of head and images and the file holds " +
          Bytes(fileSize);
    return PacketReadResult::kBadLength;
  }

  entries.reserve(count);
  // Images follow the entries back to back in ascending slot order, so each offset is the running
  // sum of earlier sizes.
  uint64_t offset = headerLen;
  size_t entry = kPacketHeadLen + indicatorLen;
  for (int32_t slot = 0; slot < static_cast<int32_t>(kImageSlotCount); ++slot) {
    if (!indicator.Test(slot)) continue;
    const uint32_t address = Le32(head, entry);
    const uint32_t size = Le32(head, entry + 4);
    entry += kPacketEntryLen;
    // The sum is done in 64 bits, so a huge 32-bit size cannot wrap past the check.
    if (offset + size > packetLen) {
      why = "the entry of slot " + std::to_string(slot) + " states an image of " + Bytes(size) + " at byte " +
            std::to_string(offset) + ", past the " + Bytes(packetLen) + " of head and images its head states (the file holds " +
            Bytes(fileSize) + ")";
      return PacketReadResult::kBadLength;
    }
    entries.push_back({slot, address, offset, size});
    offset += size;
  }
  // The images must fill the stated length exactly. With header 80 and sizes 100 and 50, packetLen
  // must be 230.
  if (offset != packetLen) {
    why = "its entries state images that end at byte " + std::to_string(offset) + ", its head states " +
          Bytes(packetLen) + " of head and images (the file holds " + Bytes(fileSize) + ")";
    return PacketReadResult::kBadLength;
  }
  return PacketReadResult::kOk;
}

}  // namespace

PacketReadResult CheckImagePacketHead(std::span<const uint8_t> head, uint64_t fileSize, size_t indicatorLen,
                                      uint8_t expectedChipByte, std::string* why) {
  ImageBitmap indicator;
  std::vector<HeadEntry> entries;
  uint64_t packetLen = 0;
  std::string fault;
  // Only the check result and cause are kept; the entries and bitmap are thrown away.
  const PacketReadResult result = CheckHead(head.first(std::min<size_t>(head.size(), kPacketMaxHeadLen)), fileSize,
                                            indicatorLen, expectedChipByte, indicator, entries, packetLen, fault);
  if (why != nullptr) *why = std::move(fault);
  return result;
}

std::optional<PacketReadResult> ReadPacketHead(FileReader& reader, uint64_t base, uint64_t length,
                                               size_t indicatorLen, uint8_t expectedChipByte, PacketHead& out,
                                               std::string* why) {
  // `base` lets the packet start anywhere in the reader's file; offsets passed to the callback
  // stay relative to the packet.
  return ReadPacketHead([&reader, base](uint64_t offset, std::span<uint8_t> bytes) { return reader.ReadAt(base + offset, bytes); },
                        length, indicatorLen, expectedChipByte, out, why);
}

std::optional<PacketReadResult> ReadPacketHead(const PacketBytesAt& readAt, uint64_t length, size_t indicatorLen,
                                               uint8_t expectedChipByte, PacketHead& out, std::string* why) {
  // Resetting first means a failure leaves no stale entries from an earlier call.
  out = PacketHead{};
  out.length = length;
  out.bytes.resize(static_cast<size_t>(std::min<uint64_t>(length, kPacketMaxHeadLen)));
  // nullopt stands for a failed read, apart from any check result.
  if (!readAt(0, out.bytes)) return std::nullopt;
  ImageBitmap indicator;
  std::vector<HeadEntry> entries;
  std::string fault;
  const PacketReadResult result =
      CheckHead(out.bytes, length, indicatorLen, expectedChipByte, indicator, entries, out.packetLen, fault);
  if (why != nullptr) *why = std::move(fault);
  if (result != PacketReadResult::kOk) {
    // CheckHead may have set packetLen before it refused, so it is cleared.
    out.packetLen = 0;
    return result;
  }
  out.entries.reserve(entries.size());
  for (const HeadEntry& e : entries)
    out.entries.push_back({.slot = e.slot, .address = e.address, .offset = e.offset, .size = e.size});
  return result;
}

PacketReadResult ReadImagePacket(std::span<const uint8_t> file, size_t indicatorLen, uint8_t expectedChipByte,
                                 PacketView& out, std::string* why) {
  // The slot spans and tail point into `file`, which must outlive `out`.
  out = PacketView{};
  ImageBitmap indicator;
  std::vector<HeadEntry> entries;
  uint64_t packetLen = 0;
  std::string fault;
  const PacketReadResult result =
      CheckHead(file.first(std::min<size_t>(file.size(), kPacketMaxHeadLen)), file.size(), indicatorLen,
                expectedChipByte, indicator, entries, packetLen, fault);
  if (why != nullptr) *why = std::move(fault);
  if (result != PacketReadResult::kOk) return result;
  out.indicator = indicator;
  out.slots.reserve(entries.size());
  for (const HeadEntry& e : entries)
    out.slots.push_back({.slot = e.slot, .address = e.address, .stored = file.subspan(e.offset, e.size)});
  // Everything past the images is the tail: the operator's tail and any layout element.
  out.tail = file.subspan(packetLen);
  return PacketReadResult::kOk;
}

std::optional<std::vector<uint8_t>> ReadPacketFile(const std::filesystem::path& path, size_t indicatorLen,
                                                   uint8_t expectedChipByte, PacketReadResult& headResult,
                                                   std::string* why) {
  headResult = PacketReadResult::kOk;
  FileReader reader;
  // A file that cannot be opened or sized gives nullopt, the same as a failed read.
  if (!reader.Open(path) || !reader.size()) return std::nullopt;
  const uint64_t size = *reader.size();
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(size, kPacketMaxHeadLen)));
  if (!reader.ReadExact(head)) return std::nullopt;
  headResult = CheckImagePacketHead(head, size, indicatorLen, expectedChipByte, why);
  // For a refused head, the head bytes are returned with headResult set, so the caller can still
  // look at them. nullopt is kept for I/O failures only.
  if (headResult != PacketReadResult::kOk) return head;
  // The head holds together: now the whole file, read on from the head.
  std::vector<uint8_t> file;
  SizeUnpackBuffer(file, size, "the packet " + path.string());
  // The head is copied in rather than read again; the reader then continues from where the head
  // ended.
  std::copy(head.begin(), head.end(), file.begin());
  if (!reader.ReadExact(std::span<uint8_t>(file).subspan(head.size()))) return std::nullopt;
  return file;
}

std::optional<std::vector<uint8_t>> ReadMegaPackStart(FileReader& reader) {
  if (!reader.size()) return std::nullopt;
  const uint64_t size = *reader.size();
  // A mega pack opens with 4 bytes; the 16-bit value at byte 2 is the length of the description
  // after them.
  std::vector<uint8_t> start(static_cast<size_t>(std::min<uint64_t>(size, 4)));
  if (!reader.ReadExact(start)) return std::nullopt;
  // A file shorter than 4 bytes is returned as is, for ReadMegaPackHead to refuse with its own
  // cause.
  if (start.size() < 4) return start;
  const uint64_t area = Le16(start, 2);
  // The area is cut to what the file holds, so an overstated length yields a short buffer rather
  // than a failed read.
  start.resize(static_cast<size_t>(4 + std::min<uint64_t>(area, size - 4)));
  if (!reader.ReadExact(std::span<uint8_t>(start).subspan(4))) return std::nullopt;
  return start;
}

std::optional<std::vector<uint8_t>> ReadMegaPackBody(FileReader& reader, uint64_t consumed, int32_t packetSize,
                                                     std::span<const int32_t> userSizes, bool& tooShort,
                                                     std::string* why) {
  tooShort = false;
  uint64_t need = 0;
  // Negative sizes count as zero here. They are still passed to SplitMegaPackBody, which refuses
  // them with its own cause.
  for (const int32_t size : userSizes) need += static_cast<uint64_t>(size < 0 ? 0 : size);
  need += static_cast<uint64_t>(packetSize < 0 ? 0 : packetSize);
  // `consumed` is the bytes already read (head and description). The sum is 64-bit, so at most
  // 2^31 per size cannot wrap.
  if (!reader.size() || consumed + need > *reader.size()) {
    // SplitMegaPackBody refuses what does not fit; nothing more is read.
    tooShort = true;
    if (why != nullptr && reader.size()) {
      *why = "its description states a packet and user data of " + Bytes(need) + " in all, the file holds " +
             Bytes(*reader.size() - std::min(consumed, *reader.size())) + " behind its description";
    }
    // An empty body with tooShort set is told apart from nullopt, which means a failed read.
    return std::vector<uint8_t>();
  }
  std::vector<uint8_t> body;
  SizeUnpackBuffer(body, need, "the packet and user data of the mega pack");
  if (!reader.ReadExact(body)) return std::nullopt;
  return body;
}

bool ReadMegaPackHead(std::span<const uint8_t> file, MegaPackHead& out, std::string* why) {
  out = MegaPackHead{};
  if (file.size() < 4) {
    if (why != nullptr) *why = "the file holds " + Bytes(file.size()) + ", fewer than a mega pack's 4-byte head";
    return false;
  }
  const uint64_t area = Le16(file, 2);
  // area is at most 65535, so this sum cannot overflow.
  if (4 + area > file.size()) {
    if (why != nullptr) {
      *why = "its head states a description of " + Bytes(area) + ", the file holds " + Bytes(file.size() - 4) +
             " behind its head";
    }
    return false;
  }
  out.json = file.subspan(4, area);
  out.body = file.subspan(4 + area);
  return true;
}

bool SplitMegaPackBody(std::span<const uint8_t> body, int32_t packetSize, std::span<const int32_t> userSizes,
                       MegaPackBody& out, std::string* why) {
  out = MegaPackBody{};
  uint64_t offset = 0;
  size_t part = 0;  // 0: the packet, k: the k-th user-data file
  // Each call cuts the next piece and moves `offset` on. `part` only names the piece in the cause.
  const auto take = [&](int32_t size, std::span<const uint8_t>& piece) {
    if (size < 0 || offset + static_cast<uint64_t>(size) > body.size()) {
      if (why != nullptr) {
        const std::string what = part == 0 ? std::string("the packet") : "user-data file " + std::to_string(part);
        // The not-set marker gets its own cause and is tested before the general negative case.
        if (size == kPackNotSet) {
          // A size the description leaves out is no number it states.
          *why = "its description states no size for " + what + " (no \"Size\" text)";
        } else if (size < 0) {
          *why = "its description states a size of " + std::to_string(size) + " for " + what;
        } else {
          *why = "its description states " + Bytes(static_cast<uint64_t>(size)) + " for " + what + " at byte " +
                 std::to_string(offset) + " of its body, which holds " + Bytes(body.size());
        }
      }
      return false;
    }
    piece = body.subspan(offset, static_cast<size_t>(size));
    offset += static_cast<uint64_t>(size);
    return true;
  };
  // Pieces are gathered locally and moved into `out` only on success, so a refusal leaves `out`
  // empty.
  MegaPackBody parts;
  if (!take(packetSize, parts.packet)) return false;
  parts.userData.resize(userSizes.size());
  for (size_t i = 0; i < userSizes.size(); ++i) {
    part = i + 1;
    if (!take(userSizes[i], parts.userData[i])) return false;
  }
  // Whatever follows the last user-data file.
  parts.rest = body.subspan(offset);
  out = std::move(parts);
  return true;
}

int32_t ChipCodeOfMegaPackName(std::string_view name) {
  struct Entry {
    std::string_view upper;
    std::string_view lower;
    int32_t code;
  };
  static constexpr std::array<Entry, 10> kNames{{
      {"6093C", "6093c", 0x6093C},
      {"6093D", "6093d", 0x6093D},
      {"6093E", "6093e", 0x6093E},
      {"6093H", "6093h", 0x6093F},
      {"6013F", "6013f", 0x6013F},
      {"6093G_VA", "6093g_va", 0x609310},
      {"6093G_VB", "6093g_vb", 0x609311},
      {"6012KPE", "6012kpe", 0x60120},
      {"6012RDM", "6012rdm", 0x60121},
      {"6013LSX", "6013lsx", 0x60130},
  }};
  for (const Entry& e : kNames) {
    // Only all-upper or all-lower spellings match; "6093g_VA" matches neither.
    if (name == e.upper || name == e.lower) return e.code;
  }
  // An unknown name gives the first entry's code.
  return 0x6093C;
}

std::vector<int32_t> ChipCodesOfPacket(uint8_t version, uint8_t chipByte) {
  static constexpr std::array<int32_t, 11> kCodes{0x6093A,  0x6093C,  0x6093D, 0x6093E, 0x6093F, 0x6013F,
                                                  0x609310, 0x609311, 0x60120, 0x60121, 0x60130};
  std::vector<int32_t> out;
  for (const int32_t code : kCodes) {
    const ChipPacketInfo info = LookupChipPacketInfo(code);
    // Several codes, or none, may share a version and chip byte; they are returned in table order.
    if (info.packetVersion == version && info.icTypeByte == chipByte) out.push_back(code);
  }
  return out;
}

// "out/job.bin" gives "out/job"; "out/job" gives "out/job_unpack".
std::string PacketSaveFolder(std::string_view path) {
  const size_t start = NameStart(path);
  return std::string(path.substr(0, start)) + StemOrUnpack(path.substr(start));
}

std::string MegaPackSaveFolder(std::string_view path) {
  const size_t start = NameStart(path);
  const std::string_view name = path.substr(start);
  // "out/job-abc.mega" gives "out/job". A name without '-', with '-' first, or whose base is "."
  // or ".." falls back to the packet rule.
  const size_t dash = name.rfind('-');
  if (dash != std::string_view::npos && dash > 0) {
    const std::string_view base = name.substr(0, dash);
    if (base != "." && base != "..") return std::string(path.substr(0, start)) + std::string(base);
  }
  return PacketSaveFolder(path);
}

}  // namespace tessaly
