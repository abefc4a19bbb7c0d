/*
 * Checks the UTF-8 and UTF-16 conversions both ways: a round trip that includes a character above
 * the basic plane, refusal of malformed UTF-8 and of unpaired surrogates, and the little-endian
 * byte form and its way back.
 */
#include "platform/utf16.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

TEST(Utf16, RoundTripsAllPlanes) {
  const std::string text = "Bank0 \xC3\xA9\xE4\xB8\x80\xF0\x9F\x98\x80";  // e-acute, U+4E00, U+1F600
  auto u16 = Utf8ToUtf16(text);
  ASSERT_TRUE(u16);
  // U+1F600 is above the basic plane, so it must come out as a surrogate pair of two char16_t
  // units.
  EXPECT_EQ(*u16, u"Bank0 \u00e9\u4e00\U0001F600");
  EXPECT_EQ(Utf16ToUtf8(*u16), text);
}

TEST(Utf16, RejectsMalformedUtf8) {
  for (const char* bad : {"\x80", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE4\xB8",
                          "\xFF"}) {
    EXPECT_FALSE(Utf8ToUtf16(bad)) << bad;
  }
}

TEST(Utf16, RejectsLoneSurrogates) {
  EXPECT_FALSE(Utf16ToUtf8(std::u16string(1, char16_t{0xD800})));
  EXPECT_FALSE(Utf16ToUtf8(std::u16string(1, char16_t{0xDC00})));
  EXPECT_FALSE(Utf16ToUtf8(u"a\xD800"
                           u"b"));
}

TEST(Utf16, LittleEndianBytes) {
  auto bytes = Utf8ToUtf16Le("|a\xE4\xB8\x80");
  ASSERT_TRUE(bytes);
  // Each unit is written low byte first: 'a' gives 'a', 0, and U+4E00 gives 0x00, 0x4E.
  EXPECT_EQ(*bytes, (std::vector<uint8_t>{'|', 0, 'a', 0, 0x00, 0x4E}));
  EXPECT_EQ(LeBytesToUtf16(*bytes), u"|a\u4e00");
}

}  // namespace
}  // namespace tessaly
