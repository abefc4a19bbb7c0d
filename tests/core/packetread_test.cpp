/*
 * Checks the packet and mega-pack readers on bytes built in memory. MakePacket lays out an image
 * packet the way the writer does, and the tests hand it, whole, edited or cut, to ReadImagePacket,
 * which returns a result code and fills a PacketView whose slots and tail view the input. Further
 * tests pin the chip-byte and indicator-length tables, the mapping of mega-pack names to chip
 * codes, how ReadMegaPackHead and SplitMegaPackBody cut a mega pack into description, packet, user
 * data and rest, and how save folders are named from file paths.
 */
#include "core/packetread.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tessaly {
namespace {

using Bytes = std::vector<uint8_t>;

// Stores v little-endian at b[at] to b[at + 3]; the caller must have sized b to hold those four
// bytes.
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// One slot to place: its number sets the indicator bit, address and stored size fill its 12-byte
// entry, and stored is appended after the header.
struct SlotBytes {
  int32_t slot;
  uint32_t address;
  Bytes stored;
};

// A packet as the writer lays it out.
Bytes MakePacket(uint8_t version, uint8_t chip, size_t indicatorLen, const std::vector<SlotBytes>& slots,
                 const Bytes& tail) {
  // Layout: a 40-byte head (magic at 0, length field at 2, version at 38, chip byte at 39), the
  // slot bitmap, one 12-byte entry per slot of which only the first 8 bytes are written, then the
  // images in slot-list order and the tail.
  const size_t header = 40 + indicatorLen + 12 * slots.size();
  Bytes b(header, 0);
  b[0] = 0x47;
  b[1] = 0x4D;
  b[38] = version;
  b[39] = chip;
  size_t entry = 40 + indicatorLen;
  uint32_t total = static_cast<uint32_t>(header);
  for (const SlotBytes& s : slots) {
    // Slot s sets bit s % 8 of bitmap byte 40 + s / 8: slot 5 is bit 5 of byte 40, slot 200 is bit
    // 0 of byte 65.
    b[40 + s.slot / 8] |= static_cast<uint8_t>(1u << (s.slot % 8));
    Put32(b, entry, s.address);
    Put32(b, entry + 4, static_cast<uint32_t>(s.stored.size()));
    entry += 12;
    total += static_cast<uint32_t>(s.stored.size());
  }
  // The length field counts header plus images and leaves out the tail.
  Put32(b, 2, total);
  for (const SlotBytes& s : slots) b.insert(b.end(), s.stored.begin(), s.stored.end());
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// Header 40 + 4 + 2 * 12 = 68 bytes and images 3 + 2 = 5, so the length field says 73 and the
// whole file, with its 3-byte tail, is 76 bytes.
Bytes Good() { return MakePacket(1, 5, 4, {{0, 0x00801000, {1, 2, 3}}, {5, 0x0080E000, {4, 5}}}, {0x7C, 0, 9}); }

TEST(PacketRead, GoodPacketGivesSlotsAndTailAsViews) {
  const Bytes file = Good();
  PacketView v;
  ASSERT_EQ(ReadImagePacket(file, 4, 5, v), PacketReadResult::kOk);
  ASSERT_EQ(v.slots.size(), 2u);
  EXPECT_EQ(v.slots[0].slot, 0);
  EXPECT_EQ(v.slots[0].address, 0x00801000u);
  // Stored bytes and the tail are views into file and are copied out here to compare.
  EXPECT_EQ(Bytes(v.slots[0].stored.begin(), v.slots[0].stored.end()), (Bytes{1, 2, 3}));
  EXPECT_EQ(v.slots[1].slot, 5);
  EXPECT_EQ(Bytes(v.slots[1].stored.begin(), v.slots[1].stored.end()), (Bytes{4, 5}));
  EXPECT_EQ(Bytes(v.tail.begin(), v.tail.end()), (Bytes{0x7C, 0, 9}));
  EXPECT_TRUE(v.indicator.Test(0) && v.indicator.Test(5));

  // A 32-byte bitmap reaches slot 200; an empty tail is fine.
  const Bytes wide = MakePacket(2, 15, 32, {{1, 0x10, {7}}, {200, 0x20, {8, 9}}}, {});
  ASSERT_EQ(ReadImagePacket(wide, 32, 15, v), PacketReadResult::kOk);
  ASSERT_EQ(v.slots.size(), 2u);
  EXPECT_EQ(v.slots[1].slot, 200);
  EXPECT_EQ(v.slots[1].address, 0x20u);
  EXPECT_TRUE(v.tail.empty());
}

// Each malformed packet is made by editing a good one, and read from an
// exactly sized heap copy so that ASan catches any read past its span.
TEST(PacketRead, MalformedPacketsAreRefusedWithTheirCode) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> edit;
    // Versions 0 and 3 pass with a wrong expected chip, so the chip byte is compared only for
    // versions 1 and 2.
    uint8_t expectedChip;
    PacketReadResult result;
  };
  // Numbers for Good(): entries start at byte 44, so Put32 at 48 hits slot 0's size field; lengths
  // 72 and 74 miss the true 73; bytes 40 and 41 at 0xFF claim 16 slots, whose 192 entry bytes
  // cannot fit in 76; 70 bytes cut inside the 5 image bytes; and byte 44 lies outside a 4-byte
  // bitmap, so setting it while clearing byte 40 leaves no slot bit.
  const std::vector<Case> cases = {
      {"43 bytes", [](Bytes& b) { b.resize(43); }, 5, PacketReadResult::kTooShort},
      {"empty", [](Bytes& b) { b.clear(); }, 5, PacketReadResult::kTooShort},
      {"wrong magic", [](Bytes& b) { b[1] = 0x4E; }, 5, PacketReadResult::kBadMagic},
      {"mega pack magic", [](Bytes& b) { b[0] = 0x87, b[1] = 0x8D; }, 5, PacketReadResult::kBadMagic},
      {"wrong chip, version 1", [](Bytes&) {}, 9, PacketReadResult::kWrongChip},
      {"wrong chip, version 2", [](Bytes& b) { b[38] = 2; }, 9, PacketReadResult::kWrongChip},
      {"version 3 skips the chip test", [](Bytes& b) { b[38] = 3; }, 9, PacketReadResult::kOk},
      {"version 0 skips the chip test", [](Bytes& b) { b[38] = 0; }, 255, PacketReadResult::kOk},
      {"zero indicator", [](Bytes& b) { b[40] = 0; }, 5, PacketReadResult::kNoIndicator},
      {"bits beyond the indicator length", [](Bytes& b) { b[40] = 0, b[44] = 0xFF; }, 5,
       PacketReadResult::kNoIndicator},
      {"length field beyond the file", [](Bytes& b) { Put32(b, 2, static_cast<uint32_t>(b.size() + 1)); }, 5,
       PacketReadResult::kBadLength},
      {"length field 0xFFFFFFFF", [](Bytes& b) { Put32(b, 2, 0xFFFFFFFFu); }, 5, PacketReadResult::kBadLength},
      {"length field one short of H + sizes", [](Bytes& b) { Put32(b, 2, 40 + 4 + 24 + 5 - 1); }, 5,
       PacketReadResult::kBadLength},
      {"length field one more than H + sizes", [](Bytes& b) { Put32(b, 2, 40 + 4 + 24 + 5 + 1); }, 5,
       PacketReadResult::kBadLength},
      {"entry size near 4 GiB", [](Bytes& b) { Put32(b, 48, 0xFFFFFFFEu); }, 5, PacketReadResult::kBadLength},
      {"more bits than entries fit", [](Bytes& b) { b[40] = 0xFF, b[41] = 0xFF; }, 5,
       PacketReadResult::kBadLength},
      {"truncated inside the images", [](Bytes& b) { b.resize(40 + 4 + 24 + 2); }, 5,
       PacketReadResult::kBadLength},
  };
  for (const Case& c : cases) {
    Bytes file = Good();
    c.edit(file);
    const Bytes exact(file.begin(), file.end());
    PacketView v;
    EXPECT_EQ(ReadImagePacket(exact, 4, c.expectedChip, v), c.result) << c.what;
    // A refused packet must leave the view with no slots and no tail, so no half-filled result
    // reaches a caller.
    if (c.result != PacketReadResult::kOk) {
      EXPECT_TRUE(v.slots.empty() && v.tail.empty()) << c.what;
    }
  }

  // A 32-byte bitmap in a file too short to hold it.
  const Bytes good = Good();
  // 60 bytes pass the 44-byte minimum but end before a 32-byte bitmap (bytes 40 to 71) does, and
  // the reader answers kBadLength, not kTooShort.
  const Bytes shortWide(good.begin(), good.begin() + 60);
  PacketView v;
  EXPECT_EQ(ReadImagePacket(shortWide, 32, 5, v), PacketReadResult::kBadLength);
}

// Truncating a good packet at every length never reads past the span and
// never succeeds before the images are complete.
TEST(PacketRead, EveryTruncationIsBounded) {
  const Bytes file = Good();
  // Images end at byte 73; past that only the tail is cut, so lengths 73 to 76 may succeed and are
  // not checked.
  const size_t imagesEnd = 40 + 4 + 24 + 5;
  for (size_t n = 0; n <= file.size(); ++n) {
    const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
    PacketView v;
    const PacketReadResult r = ReadImagePacket(cut, 4, 5, v);
    if (n < imagesEnd) {
      EXPECT_NE(r, PacketReadResult::kOk) << n;
    }
  }
}

// Codes with 32-byte indicators are 0x6013F, 0x60120, 0x60130, 0x609310 and 0x609311; the other
// listed codes use 4, and codes outside the table, 0 and -1 among them, give chip byte 255.
TEST(PacketRead, ChipByteAndIndicatorLengthPerChip) {
  struct Case {
    int32_t code;
    uint8_t byte;
    size_t indicator;
  };
  const Case cases[] = {
      {0x6093A, 3, 4},   {0x6093C, 5, 4},    {0x6093D, 9, 4},    {0x6093E, 12, 4},
      {0x6093F, 16, 4},  {0x60121, 16, 4},   {0x6013F, 14, 32},  {0x60120, 15, 32},
      {0x60130, 15, 32}, {0x609310, 15, 32}, {0x609311, 15, 32}, {0x12345, 255, 4},
      {0, 255, 4},       {-1, 255, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExpectedPacketChipByte(c.code), c.byte) << std::hex << c.code;
    EXPECT_EQ(PacketIndicatorLen(c.code), c.indicator) << std::hex << c.code;
  }
}

// Only the exact upper-case spelling or the all lower-case one is recognised; mixed case, a
// leading space or an unknown name falls back to 0x6093C.
TEST(PacketRead, MegaPackNamesChips) {
  const std::pair<const char*, int32_t> cases[] = {
      {"6093C", 0x6093C},       {"6093c", 0x6093C},       {"6093D", 0x6093D},   {"6093d", 0x6093D},
      {"6093E", 0x6093E},       {"6093e", 0x6093E},       {"6093H", 0x6093F},   {"6093h", 0x6093F},
      {"6013F", 0x6013F},       {"6013f", 0x6013F},       {"6093G_VA", 0x609310}, {"6093g_va", 0x609310},
      {"6093G_VB", 0x609311},   {"6093g_vb", 0x609311},   {"6012KPE", 0x60120}, {"6012kpe", 0x60120},
      {"6012RDM", 0x60121},     {"6012rdm", 0x60121},     {"6013LSX", 0x60130}, {"6013lsx", 0x60130},
      // Any other spelling or text is the first chip.
      {"6093g_VA", 0x6093C},    {"6093G_va", 0x6093C},    {"", 0x6093C},        {"6093F", 0x6093C},
      {" 6093D", 0x6093C},      {"6012Kpe", 0x6093C},
  };
  for (const auto& [name, code] : cases) EXPECT_EQ(ChipCodeOfMegaPackName(name), code) << name;
}

// Traced from this file: bytes 0 and 1 are the mega-pack magic, bytes 2 and 3 hold P = 4
// little-endian, bytes 4 to 7 are the description, and the 7 bytes after them are the body.
TEST(PacketRead, MegaPackHeadAndBody) {
  // P = 4 ("{}" and two zeros), a 3-byte packet, user data of 2 and 1 bytes, 1 byte left over.
  const Bytes file = {0x87, 0x8D, 4, 0, '{', '}', 0, 0, 'G', 'M', 1, 0xA, 0xB, 0xC, 0xF};
  MegaPackHead head;
  ASSERT_TRUE(ReadMegaPackHead(file, head));
  EXPECT_EQ(std::string(head.json.begin(), head.json.end()), std::string("{}\0\0", 4));
  ASSERT_EQ(head.body.size(), 7u);

  MegaPackBody body;
  const int32_t sizes[] = {2, 1};
  // The body splits in order: 3 packet bytes, then 2 and 1 bytes of user data, and the 1 byte left
  // over becomes rest.
  ASSERT_TRUE(SplitMegaPackBody(head.body, 3, sizes, body));
  EXPECT_EQ(Bytes(body.packet.begin(), body.packet.end()), (Bytes{'G', 'M', 1}));
  ASSERT_EQ(body.userData.size(), 2u);
  EXPECT_EQ(Bytes(body.userData[0].begin(), body.userData[0].end()), (Bytes{0xA, 0xB}));
  EXPECT_EQ(Bytes(body.userData[1].begin(), body.userData[1].end()), (Bytes{0xC}));
  EXPECT_EQ(Bytes(body.rest.begin(), body.rest.end()), (Bytes{0xF}));

  // Heads: L = 3, P one past the file, P exactly the file.
  EXPECT_FALSE(ReadMegaPackHead(Bytes{0x87, 0x8D, 0}, head));
  EXPECT_FALSE(ReadMegaPackHead(Bytes{0x87, 0x8D, 3, 0, 'a', 'b'}, head));
  // P = 2 over exactly 2 description bytes is accepted with an empty body, while P = 3 over the
  // same 2 bytes is refused.
  EXPECT_TRUE(ReadMegaPackHead(Bytes{0x87, 0x8D, 2, 0, 'a', 'b'}, head));
  EXPECT_TRUE(head.body.empty());
  EXPECT_FALSE(ReadMegaPackHead(Bytes{0x87, 0x8D, 0xFF, 0xFF}, head));

  // Bodies: unset, negative, past the end (packet, then a user-data entry).
  // A size the description does not state (kPackNotSet) is said to be
  // missing, not printed as the number that stands for it.
  struct Case {
    int32_t packet;
    std::vector<int32_t> user;
    bool ok;
    std::string why = {};  // checked where given
  };
  const std::string noSize = "its description states no size for ";
  // The 7-byte body fits 3 + 4 and 3 + 2 + 1 + 1 exactly but not 3 + 2 + 3 = 8; INT32_MAX +
  // INT32_MAX must be refused rather than wrap around; INT32_MIN gets the "states no size"
  // message.
  const Case cases[] = {
      {3, {2, 1}, true},
      {7, {}, true},
      {0, {}, true},
      {INT32_MIN, {}, false, noSize + "the packet (no \"Size\" text)"},
      {-1, {}, false, "its description states a size of -1 for the packet"},
      {8, {}, false, "its description states 8 bytes for the packet at byte 0 of its body, which holds 7 bytes"},
      {3, {2, 3}, false},
      {3, {-1, 1}, false, "its description states a size of -1 for user-data file 1"},
      {3, {INT32_MIN}, false, noSize + "user-data file 1 (no \"Size\" text)"},
      {3, {2, INT32_MIN}, false, noSize + "user-data file 2 (no \"Size\" text)"},
      {INT32_MAX, {INT32_MAX}, false},
      {3, {4}, true},
      {3, {2, 1, 1}, true},
  };
  // Bytes 8 onward of file: the 7-byte body of the first example.
  const std::span<const uint8_t> seven = std::span<const uint8_t>(file).subspan(8);
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(SplitMegaPackBody(seven, c.packet, c.user, body, &why), c.ok) << c.packet;
    if (!c.ok) {
      // A refused split leaves no packet or user data in body, even after an earlier case filled
      // it.
      EXPECT_TRUE(body.packet.empty() && body.userData.empty());
    }
    // Messages are checked only where the case gives one; an empty why skips the check.
    if (!c.why.empty()) {
      EXPECT_EQ(why, c.why) << c.packet;
    }
  }
}

// From these cases, the last extension is dropped when a name that is not only dots comes before
// it ("a.b.bin" to "a.b", "pkt." to "pkt"); with no extension, a name of only dots before it, or
// an empty name, "_unpack" is appended; backslash paths are split the same way.
TEST(PacketRead, SaveFoldersStayBesideTheFile) {
  const std::string md5 = "0123456789abcdef0123456789abcdef";
  const std::pair<std::string, std::string> packet[] = {
      {"/t/v1.2/P-" + md5 + ".bin", "/t/v1.2/P-" + md5},
      {"/t/pkt", "/t/pkt_unpack"},
      {"/t/.bin", "/t/.bin_unpack"},
      {"/t/..bin", "/t/..bin_unpack"},
      {"/t/...bin", "/t/...bin_unpack"},
      {"/t/a.b.bin", "/t/a.b"},
      {"/t/pkt.", "/t/pkt"},
      {"C:\\t\\P.bin", "C:\\t\\P"},
      {"P.bin", "P"},
      {"/t/", "/t/_unpack"},
  };
  for (const auto& [in, out] : packet) EXPECT_EQ(PacketSaveFolder(in), out) << in;

  // The mega-pack rule also drops the last hyphen and what follows it from the name ("a-b-c" to
  // "a-b"), keeps it when the text before it is empty or only dots, and leaves hyphens in the
  // directory ("my-dir") alone.
  const std::pair<std::string, std::string> mega[] = {
      {"/t/my-dir/x_WithUserData-" + md5 + ".bin", "/t/my-dir/x_WithUserData"},
      {"/t/my-dir/plain.bin", "/t/my-dir/plain"},
      {"/t/my-dir/noext", "/t/my-dir/noext_unpack"},
      {"/t/-" + md5 + ".bin", "/t/-" + md5},
      {"/t/..-" + md5 + ".bin", "/t/..-" + md5},
      {"/t/a-b-c.bin", "/t/a-b"},
  };
  for (const auto& [in, out] : mega) EXPECT_EQ(MegaPackSaveFolder(in), out) << in;
}

}  // namespace
}  // namespace tessaly
