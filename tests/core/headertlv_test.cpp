/*
 * Tests the TLV records in the 512-byte image header. Each record is a 3-byte head, a
 * little-endian 16-bit type and then an 8-bit length, followed by that many value bytes, and
 * records follow one another from offset 0. Table cases and hand-placed records check where
 * FindHeaderTlv stops and where the writers place a new record. Further tests cover the overwrite
 * and add-if-absent writers, version strings chosen by Bin ID and format record, and reading from
 * a file. A seeded random test checks that readers stay inside the area and that failed writes
 * change nothing.
 */
#include "core/headertlv.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/support/imagebuilder.h"
#include "tests/support/mutation.h"
#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

using Header = std::vector<uint8_t>;

// Both wrappers cover the first kImageHeaderSize bytes, so the vector must be at least that long.
HeaderView View(const Header& h) { return HeaderView(h.data(), kImageHeaderSize); }
HeaderSpan Span(Header& h) { return HeaderSpan(h.data(), kImageHeaderSize); }

// Writes only a record head, type low byte first and then the length; the value bytes keep
// whatever they held.
void Put(Header& h, size_t off, uint16_t type, uint8_t len) {
  h[off] = static_cast<uint8_t>(type);
  h[off + 1] = static_cast<uint8_t>(type >> 8);
  h[off + 2] = len;
}

TEST(HeaderTlv, SearchAndAppendCases) {
  struct Case {
    const char* name;
    Header header;
    uint16_t sought;
    int found;      // FindHeaderTlv result
    int appendsAt;  // where a new 4-byte record lands, -1 = nowhere
  };
  std::vector<Case> cases;
  {
    Header h = test::ImageBuilder().Record32(TLV_FILE_SIZE, 100).header();
    // A 4-byte record takes 3 + 4 = 7 bytes, so the appended record lands at 7.
    cases.push_back({"record at offset 0", h, TLV_FILE_SIZE, 0, 7});
  }
  {
    Header h = test::ImageBuilder().BinId(3).Record32(TLV_FILE_SIZE, 1).Record32(TLV_FILE_SIZE, 2).header();
    // The Bin ID record ends at 5, so the first FILE_SIZE match is at 5, and the new record goes
    // after both 7-byte records, at 5 + 7 + 7 = 19.
    cases.push_back({"two records of one type", h, TLV_FILE_SIZE, 5, 19});
  }
  // In an all-zero area the type-0 head at offset 0 ends the search, so nothing is found and the
  // append goes at 0.
  cases.push_back({"end marker only", Header(512, 0), TLV_FILE_SIZE, -1, 0});
  // With 0xFF bytes, the head at 0 reads as type 0xFFFF; the search reports it at 0, and the
  // append is expected at that same offset.
  cases.push_back({"0xFF-filled", Header(512, 0xFF), 0xFFFF, 0, 0});
  {
    Header h = test::ImageBuilder().BinId(3).Byte(TLV_IC_TYPE, 9).header();
    // A one-byte value ends this record at 5 + 3 + 1 = 9.
    cases.push_back({"type 0x100", h, TLV_IC_TYPE, 5, 9});
  }
  {
    // A record whose head starts at 510 reaches past the area: never read,
    // and no end marker lies where a whole record fits.
    Header h(512, 0);
    Put(h, 0, 0x77, 255);
    // 258 + 3 + 249 = 510, which leaves 2 bytes for a 3-byte head.
    Put(h, 258, 0x77, 249);  // next head at 510
    cases.push_back({"record crossing offset 512", h, 0, -1, -1});
  }
  {
    Header h(512, 0);
    Put(h, 0, 0x77, 255);
    // 258 + 3 + 245 = 506; searching for type 0 reports that marker itself, while a new 4-byte
    // record would need 7 bytes.
    Put(h, 258, 0x77, 245);  // end marker at 506: only 6 bytes left
    cases.push_back({"end marker without room", h, 0, 506, -1});
  }
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindHeaderTlv(c.sought, View(c.header)), c.found);
    Header h = c.header;
    const bool appended = AppendHeaderTlv32(Span(h), 0x55, 0xAABBCCDD);
    EXPECT_EQ(appended, c.appendsAt >= 0);
    if (c.appendsAt >= 0) {
      EXPECT_EQ(FindHeaderTlv(0x55, View(h)), c.appendsAt);
      EXPECT_EQ(ReadHeaderTlv32(0x55, View(h)), 0xAABBCCDDu);
    } else {
      // A failed append must leave every byte as it was.
      EXPECT_EQ(h, c.header);
    }
  }
}

TEST(HeaderTlv, SetOverwritesFirstInPlaceOrAppends) {
  Header h = test::ImageBuilder().Record32(TLV_FILE_SIZE, 1).Record32(TLV_FILE_SIZE, 2).header();
  ASSERT_TRUE(SetHeaderTlv(Span(h), TLV_FILE_SIZE, 300));
  EXPECT_EQ(ReadHeaderTlv32(TLV_FILE_SIZE, View(h)), 300u);
  // Offset 10 is the first value byte of the second record, which starts at 7.
  EXPECT_EQ(h[10], 2);  // the second record is untouched
  ASSERT_TRUE(SetHeaderTlv(Span(h), TLV_PACKED_SIZE, 77));
  // The type is absent, so the record is appended after the two 7-byte records, at 14.
  EXPECT_EQ(FindHeaderTlv(TLV_PACKED_SIZE, View(h)), 14);
}

TEST(HeaderTlv, AddIfAbsentKeepsExisting) {
  Header h = test::ImageBuilder().Record32(TLV_FLASH_ADDR, 0x00801000).header();
  // The existing record keeps its value, and the call still reports success.
  ASSERT_TRUE(AddHeaderTlvIfAbsent(Span(h), TLV_FLASH_ADDR, 0x00900000));
  EXPECT_EQ(ReadHeaderTlv32(TLV_FLASH_ADDR, View(h)), 0x00801000u);
  Header e(512, 0);
  ASSERT_TRUE(AddHeaderTlvIfAbsent(Span(e), TLV_FLASH_ADDR, 0x00900000));
  EXPECT_EQ(ReadHeaderTlv32(TLV_FLASH_ADDR, View(e)), 0x00900000u);
}

TEST(HeaderTlv, ValueCrossingTheAreaIsAbsent) {
  Header h(512, 0);
  Put(h, 0, 0x77, 255);
  Put(h, 258, 0x77, 247);
  Put(h, 508, TLV_FILE_SIZE, 4);  // value would be 511..514
  // The head fits at 508 (258 + 3 + 247), so the search finds it, but the 4-byte value does not
  // fit, so reading and setting both fail.
  EXPECT_EQ(FindHeaderTlv(TLV_FILE_SIZE, View(h)), 508);
  EXPECT_FALSE(ReadHeaderTlv32(TLV_FILE_SIZE, View(h)));
  EXPECT_FALSE(SetHeaderTlv(Span(h), TLV_FILE_SIZE, 1));
}

TEST(HeaderTlv, VersionForms) {
  const uint8_t v[4] = {0x23, 0x01, 0x50, 0x08};
  // The same four bytes are read three ways: as bit fields, as bytes from last to first, and as
  // bytes in order in decimal (0x23 is 35, 0x50 is 80).
  EXPECT_EQ(FormatVersion(v, VersionForm::kBitField, '.'), "3.18.1280.1");
  EXPECT_EQ(FormatVersion(v, VersionForm::kReversedBytes, '.'), "8.80.1.35");
  EXPECT_EQ(FormatVersion(v, VersionForm::kBytes, '_'), "35_1_80_8");
}

TEST(HeaderTlv, HeaderVersionStringByKindAndFormat) {
  const BinIdMap ids{{"Bank0 ROM Patch Image", 10}, {"Bank0 APP Image", 11}, {"Bank0 OTA Header File", 12}};
  const struct {
    uint16_t binId;
    int format;  // -1 = no format record
    const char* text;
  } cases[] = {
      {10, -1, "3.18.1280.1"}, {11, 1, "3.18.1280.1"}, {12, 1, "8.80.1.35"}, {99, -1, "35.1.80.8"},
      {99, 2, "3.18.1280.1"},  {12, 2, "8.80.1.35"},   {10, 2, "3.18.1280.1"},
      // A Bin ID of 0 is not taken for the names the map lacks.
      {0, -1, "35.1.80.8"},
  };
  // Going by the expected strings, the OTA header Bin ID always gives reversed bytes. For the
  // other Bin IDs, a format record of 1 or 2 gives bit fields. Without a format record, the ROM
  // patch Bin ID gives bit fields, and a Bin ID the map lacks gives plain bytes.
  for (const auto& c : cases) {
    test::ImageBuilder b;
    b.BinId(c.binId).Version(0x23, 0x01, 0x50, 0x08);
    if (c.format >= 0) b.Byte(TLV_VERSION_FORMAT, static_cast<uint8_t>(c.format));
    const Header h = b.header();
    EXPECT_EQ(GetHeaderVersionString(View(h), ids, '.'), c.text) << c.binId << "/" << c.format;
  }
  const Header noVersion = test::ImageBuilder().BinId(10).header();
  // A header missing either the version record or the Bin ID record gives an empty string.
  EXPECT_EQ(GetHeaderVersionString(View(noVersion), ids, '.'), "");
  const Header noBinId = test::ImageBuilder().Version(1, 2, 3, 4).header();
  EXPECT_EQ(GetHeaderVersionString(View(noBinId), ids, '.'), "");
}

TEST(HeaderTlv, ImageVersionStringFromFile) {
  test::TempDir dir;
  const BinIdMap ids{{"Bank0 OTA Header File", 12}};
  auto ota = test::ImageBuilder().BinId(12).Version(0x23, 0x01, 0x50, 0x08).WriteTo(dir, "ota");
  auto other = test::ImageBuilder().BinId(99).Version(0x23, 0x01, 0x50, 0x08).Byte(TLV_VERSION_FORMAT, 1)
                   .WriteTo(dir, "other");
  // Without a format record the OTA header Bin ID reads as reversed bytes, while Bin ID 99 with
  // format 1 reads as bit fields.
  EXPECT_EQ(GetImageVersionString(ota, ids), "8.80.1.35");
  EXPECT_EQ(GetImageVersionString(other, ids), "3.18.1280.1");
  // A file that cannot be opened yields an empty string.
  EXPECT_EQ(GetImageVersionString((dir / "missing").string(), ids), "");
  // A short file: the rest of the area reads as zeros.
  Header h = test::ImageBuilder().BinId(99).Version(1, 0, 0, 0).header();
  // Keeping 12 bytes keeps the 5-byte Bin ID record and the 7-byte version record and drops
  // everything after them.
  h.resize(12);
  auto shortFile = dir.Write("short.bin", h);
  EXPECT_EQ(GetImageVersionString(shortFile, ids), "1.0.0.0");
}

// Random headers, half of them built from records of the known types with
// random lengths: every reader stays inside the 512 bytes (the vector is
// exactly that long, so the sanitizer sees any byte past it), and the
// writers either write the value where the readers find it or change
// nothing.
TEST(HeaderTlv, RandomHeadersStayInsideTheArea) {
  const uint16_t types[] = {TLV_BIN_ID,      TLV_FILE_SIZE, TLV_IMAGE_TYPE,     TLV_FLASH_ADDR,
                            TLV_PACKED_SIZE, TLV_VERSION,   TLV_DEPEND_LIST,    TLV_VERSION_FORMAT,
                            TLV_IC_TYPE,     0,             0xFFFF,             7};
  const BinIdMap binIds = {{"Bank0 APP Image", 0x0300}, {"Bank0 OTA Header File", 0x0100}};
  // The fixed seed makes every run draw the same 4000 headers.
  std::mt19937 rng(51);
  const auto below = [&](size_t n) { return test::Below(rng, n); };
  for (int round = 0; round < 4000; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Header h(kImageHeaderSize);
    for (auto& b : h) b = static_cast<uint8_t>(below(256));
    // Even rounds keep fully random bytes, while odd rounds lay out records back to back.
    if (round % 2 == 1) {
      // Records back to back, lengths mostly the usual ones, the rest left
      // random, zero or 0xFF.
      const uint8_t fill = round % 3 == 0 ? 0 : round % 3 == 1 ? 0xFF : static_cast<uint8_t>(below(256));
      size_t off = 0;
      // below(12) picks 0 to 11 records, and the loop stops once no 3-byte head would fit.
      const size_t records = below(12);
      for (size_t r = 0; r < records && off + 3 <= kImageHeaderSize; ++r) {
        const uint8_t lengths[] = {1, 2, 4, 4, 4, 0, 3, 255, static_cast<uint8_t>(below(256))};
        const uint8_t len = lengths[below(std::size(lengths))];
        Put(h, off, types[below(std::size(types))], len);
        // off can pass 512 when a length overruns the area; the fill loop then writes nothing.
        off += 3u + len;
      }
      for (size_t i = off; i < kImageHeaderSize; ++i) h[i] = fill;
    }
    const HeaderView view = View(h);
    for (const uint16_t type : types) {
      const int off = FindHeaderTlv(type, view);
      // Any record that is found must have its whole 3-byte head inside the area.
      ASSERT_TRUE(off == -1 || (off >= 0 && off + 3 <= 512)) << type << " at " << off;
      const auto value = HeaderTlvValue(type, view);
      ASSERT_EQ(value.has_value(), off >= 0);
      if (value) {
        ASSERT_GE(value->data(), h.data() + off + 3);
        ASSERT_LE(value->data() + value->size(), h.data() + h.size());
      }
      const auto r32 = ReadHeaderTlv32(type, view);
      // A 32-bit read needs the head plus 4 value bytes, so offset + 7 <= 512; the 16-bit and
      // 8-bit reads below need offset + 5 and offset + 4.
      ASSERT_EQ(r32.has_value(), off >= 0 && off + 7 <= 512) << type;
      if (r32) {
        const size_t v = static_cast<size_t>(off) + 3;
        // The expected value is assembled little-endian from the four bytes after the head.
        ASSERT_EQ(*r32, h[v] | (h[v + 1] << 8) | (h[v + 2] << 16) | (uint32_t{h[v + 3]} << 24));
      }
      ASSERT_EQ(ReadHeaderTlv16(type, view).has_value(), off >= 0 && off + 5 <= 512);
      ASSERT_EQ(ReadHeaderTlv8(type, view).has_value(), off >= 0 && off + 4 <= 512);
    }
    // The results are ignored; these calls run so the sanitizer sees any read past the vector.
    GetHeaderVersionString(view, binIds, '.');
    ImageVersionStringFromHeader(view, binIds);

    const uint16_t type = types[below(std::size(types))];
    // Taken from the unwritten header, since each writer works on its own copy.
    const bool absent = FindHeaderTlv(type, view) < 0;
    for (int writer = 0; writer < 3; ++writer) {
      Header w = h;
      const uint32_t v = 0xA5C3E1F0u;
      const bool wrote = writer == 0   ? SetHeaderTlv(Span(w), type, v)
                         : writer == 1 ? AppendHeaderTlv32(Span(w), type, v)
                                       : AddHeaderTlvIfAbsent(Span(w), type, v);
      if (!wrote) {
        ASSERT_EQ(w, h) << "writer " << writer << " failed but changed the header";
      } else if (writer == 0 || (writer == 2 && absent)) {
        ASSERT_EQ(ReadHeaderTlv32(type, View(w)), v) << "writer " << writer;
      }
    }
  }
}

}  // namespace
}  // namespace tessaly
