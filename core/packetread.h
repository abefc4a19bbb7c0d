#pragma once
// Bounded readers of the files an unpack takes apart: the image packet and
// the mega pack (formats in core/packdata.h and core/megapack.h), plus the
// small rules an unpack needs around them (which chip byte a packet must
// carry, which chip a mega pack names, where the unpacked files go).
//
// The readers work on a file held in memory and return views into it. Every
// field is checked against the bytes that are there before it is used, and
// sums are taken in 64 bits, so a forged length can neither read past the
// file nor wrap around.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/packrecords.h"
#include "platform/files.h"

namespace tessaly {

inline constexpr uint16_t kPacketMagicWord = 0x4D47;    // "GM"
inline constexpr uint16_t kMegaPackMagicWord = 0x8D87;  // 0x87 0x8D
inline constexpr size_t kPacketHeadLen = 40;
// The head and the shortest slot bitmap.
inline constexpr size_t kPacketMinLen = 44;
inline constexpr size_t kPacketEntryLen = 12;

enum class PacketReadResult {
  kOk,
  kTooShort,     // shorter than kPacketMinLen
  kBadMagic,     // not "GM"
  kWrongChip,    // version 1 or 2 with another chip byte
  kNoIndicator,  // no slot bit set
  // The length field runs past the file, the bitmap or the entries do not
  // fit, or the header length plus the entries' sizes is not the field.
  kBadLength,
};

struct PacketSlotView {
  int32_t slot = -1;
  uint32_t address = 0;               // the entry's first word
  std::span<const uint8_t> stored;    // the slot's stored bytes (entry's second word)
};

struct PacketView {
  ImageBitmap indicator;               // the first indicatorLen bytes of the bitmap
  std::vector<PacketSlotView> slots;   // ascending slot order
  std::span<const uint8_t> tail;       // everything after the images
};

// The chip byte a packet for `chipCode` carries; 255 for a code the packet
// writer does not know.
uint8_t ExpectedPacketChipByte(int32_t chipCode);
// The slot-bitmap length of the chip's packets: 32 or 4.
size_t PacketIndicatorLen(int32_t chipCode);

// Reads an image packet. `indicatorLen` (4 or 32) is the bitmap length;
// a packet with version byte 1 or 2 must carry `expectedChipByte`. On kOk
// `out` holds the bitmap, one view per set bit and the tail; otherwise `out`
// is left empty. On kTooShort and kBadLength `why` (when given) says what
// the head states and what the file holds.
PacketReadResult ReadImagePacket(std::span<const uint8_t> file, size_t indicatorLen,
                                 uint8_t expectedChipByte, PacketView& out, std::string* why = nullptr);

// The most a packet's head, bitmap and entries take: 40 + 32 + 12 x 256.
inline constexpr size_t kPacketMaxHeadLen = kPacketHeadLen + 32 + kPacketEntryLen * 256;

// What ReadImagePacket would answer for a file of `fileSize` bytes that
// starts with `head` (its first kPacketMaxHeadLen bytes, or all of a shorter
// file): the head, the bitmap and every entry's size are checked against
// the file's size before the rest is read. kOk means the images fit.
PacketReadResult CheckImagePacketHead(std::span<const uint8_t> head, uint64_t fileSize, size_t indicatorLen,
                                      uint8_t expectedChipByte, std::string* why = nullptr);

// Where a slot's stored image lies in its packet, as the head states it.
struct PacketSlotPlace {
  int32_t slot = -1;
  uint32_t address = 0;  // the entry's first word
  uint64_t offset = 0;   // from the packet's first byte
  uint32_t size = 0;     // the entry's second word
};

// A packet's head as read from a file, before any image is read.
struct PacketHead {
  std::vector<uint8_t> bytes;            // its first kPacketMaxHeadLen bytes, or all of a shorter packet
  uint64_t length = 0;                   // the packet's length in the file
  std::vector<PacketSlotPlace> entries;  // on kOk: one per set bit, ascending
  uint64_t packetLen = 0;                // on kOk: head and images; the tail follows
};

// Reads the head of the packet of `length` bytes at `base` in `reader`'s
// file (a packet file: 0 and the file's size; the packet of a mega pack: its
// place) and checks it as CheckImagePacketHead does, keeping the entries:
// nothing but the head is read. nullopt when the read fails.
std::optional<PacketReadResult> ReadPacketHead(FileReader& reader, uint64_t base, uint64_t length,
                                               size_t indicatorLen, uint8_t expectedChipByte, PacketHead& out,
                                               std::string* why = nullptr);
// Where a packet's bytes are read from: exactly out.size() bytes at an
// offset of the packet, false when they are not there.
using PacketBytesAt = std::function<bool(uint64_t offset, std::span<uint8_t> out)>;
// The same from any source of the packet's bytes (a copy held in memory).
std::optional<PacketReadResult> ReadPacketHead(const PacketBytesAt& readAt, uint64_t length, size_t indicatorLen,
                                               uint8_t expectedChipByte, PacketHead& out, std::string* why = nullptr);

// Reads an image packet from a path (a regular file only, platform/inputfile.h):
// the head first, and the whole file only when CheckImagePacketHead passes.
// nullopt when the file cannot be opened or read; a buffer that cannot be
// had throws OutOfMemoryError (SizeUnpackBuffer); otherwise
// `headResult` is the head's verdict (`why` as ReadImagePacket sets it), and
// on anything but kOk only the head is returned.
std::optional<std::vector<uint8_t>> ReadPacketFile(const std::filesystem::path& path, size_t indicatorLen,
                                                   uint8_t expectedChipByte, PacketReadResult& headResult,
                                                   std::string* why = nullptr);

// A mega pack in two steps from an opened reader: its first 4 + P bytes
// (fewer when the file is shorter), then, once the description has named
// the sizes, just the packet and the user-data files. The body is read only
// when the sizes fit the file; otherwise it comes back empty with `tooShort`
// set (SplitMegaPackBody then refuses it) and `why` saying what the
// description states and what the file holds. nullopt when a read fails; a
// body whose buffer cannot be had throws OutOfMemoryError.
std::optional<std::vector<uint8_t>> ReadMegaPackStart(FileReader& reader);
std::optional<std::vector<uint8_t>> ReadMegaPackBody(FileReader& reader, uint64_t consumed, int32_t packetSize,
                                                     std::span<const int32_t> userSizes, bool& tooShort,
                                                     std::string* why = nullptr);

// The first part of a mega pack: the JSON area (P bytes at offset 4) and
// everything behind it. False when the file is shorter than 4 bytes or
// than 4 + P, with `why` (when given) saying what the head states and what
// the file holds.
struct MegaPackHead {
  std::span<const uint8_t> json;
  std::span<const uint8_t> body;
};
bool ReadMegaPackHead(std::span<const uint8_t> file, MegaPackHead& out, std::string* why = nullptr);

// Cuts the body of a mega pack into the packet and the user-data files by
// their sizes, in order. False (and `packet`, `userData` empty, `why` saying
// which size) when a size is negative, not set (kPackNotSet: the
// description states none) or the sizes run past the body. `rest` is what
// follows.
struct MegaPackBody {
  std::span<const uint8_t> packet;
  std::vector<std::span<const uint8_t>> userData;
  std::span<const uint8_t> rest;
};
bool SplitMegaPackBody(std::span<const uint8_t> body, int32_t packetSize, std::span<const int32_t> userSizes,
                       MegaPackBody& out, std::string* why = nullptr);

// The chips whose packets carry `version` (byte 38) and `chipByte` (byte 39),
// as chip codes; empty when none does.
std::vector<int32_t> ChipCodesOfPacket(uint8_t version, uint8_t chipByte);

// The chip code a mega pack's "IC Type" names; each name in its upper- and
// lower-case spelling only; any other text, an empty one too, is 0x6093C.
int32_t ChipCodeOfMegaPackName(std::string_view name);

// Where an unpack writes its files, as a folder path text. Folders are cut
// at '/' and '\'; the folder of the file is kept as given.
// Packet: the file's folder + its name without its last extension. A name
// without an extension, with only a leading '.', or whose stem would be
// "." or "..", gives the name + "_unpack" instead.
std::string PacketSaveFolder(std::string_view path);
// Mega pack: the file's folder + its name up to its last '-'; the packet
// rule when the name holds no '-' (or the part before it is empty, "." or
// "..").
std::string MegaPackSaveFolder(std::string_view path);

}  // namespace tessaly
