/*
 * Checks the two text-to-number parsers against tables of text and expected value, plus the
 * hex-digit test; a failing row prints its text.
 */
#include "platform/numparse.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

TEST(NumParse, DecimalLikeWtoi) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"4096", 4096},        {"  -12", -12},         {"+7", 7},       {"12abc", 12},
      {"abc", 0},            {"", 0},                {"0x10", 0},     {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX}, {"99999999999999999999", INT32_MAX}, {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN}, {"\t 42 ", 42},
  };
  // Blanks are skipped, one sign is taken and reading stops at the first non-digit, giving 0 when
  // no digit comes; "0x10" reads only its 0. Values past the int32 range clamp to its nearest end.
  for (const auto& c : cases) EXPECT_EQ(ParseDecimalI32(c.text), c.value) << c.text;
}

TEST(NumParse, HexLikeWcstoul) {
  const struct {
    const char* text;
    uint32_t value;
  } cases[] = {
      {"0x00800000", 0x00800000}, {"00800000", 0x00800000}, {"0X1f", 0x1F},   {"ff", 0xFF},
      {"  0x10zz", 0x10},         {"", 0},                  {"xyz", 0},       {"0x", 0},
      {"0xg", 0},                 {"FFFFFFFF", 0xFFFFFFFF}, {"100000000", 0xFFFFFFFF},
      {"0x123456789", 0xFFFFFFFF}, {"-1", 0xFFFFFFFF},      {"-0x10", 0xFFFFFFF0},
  };
  // A minus sign negates modulo 2^32, so "-0x10" gives 0xFFFFFFF0; values too large give
  // 0xFFFFFFFF.
  for (const auto& c : cases) EXPECT_EQ(ParseHexU32(c.text), c.value) << c.text;
}

TEST(NumParse, HasHexDigits) {
  EXPECT_TRUE(HasHexDigits("0x1"));
  EXPECT_TRUE(HasHexDigits("a"));
  // Any hex digit counts: in "0x" the 0 is one.
  EXPECT_TRUE(HasHexDigits("0x"));
  EXPECT_FALSE(HasHexDigits(""));
  EXPECT_FALSE(HasHexDigits("zz"));
}

}  // namespace
}  // namespace tessaly
