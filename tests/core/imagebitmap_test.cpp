/*
 * Tests ImageBitmap, whose stored bytes put slot n at bit n%8 of byte n/8, covering set, test,
 * reset, write-through, out-of-range slots, union and equality.
 */
#include <gtest/gtest.h>

#include "core/packrecords.h"

namespace tessaly {
namespace {

TEST(ImageBitmap, SlotNIsBitNMod8OfByteNDiv8) {
  ImageBitmap bits;
  // Slot 18 lands in byte 2, bit 2 (0x04), and slot 255 in byte 31, bit 7 (0x80).
  for (int slot : {0, 9, 18, 255}) bits.Set(slot);
  const auto bytes = bits.bytes();
  EXPECT_EQ(bytes[0], 0x01);
  EXPECT_EQ(bytes[1], 0x02);
  EXPECT_EQ(bytes[2], 0x04);
  EXPECT_EQ(bytes[31], 0x80);
  for (size_t i = 3; i < 31; ++i) EXPECT_EQ(bytes[i], 0) << i;
  EXPECT_TRUE(bits.Test(9));
  EXPECT_FALSE(bits.Test(8));

  bits.Reset(9);
  EXPECT_EQ(bits.bytes()[1], 0);
  bits.bytes()[4] = 0x10;  // the stored form writes through
  // Byte 4, bit 4 is slot 4*8+4 = 36.
  EXPECT_TRUE(bits.Test(36));
}

TEST(ImageBitmap, SlotsOutsideTheTableAreIgnored) {
  ImageBitmap bits;
  // Slots -1 and 256 lie outside the table, so neither Set has any effect.
  bits.Set(-1);
  bits.Set(256);
  EXPECT_TRUE(bits.None());
  EXPECT_FALSE(bits.Test(-1));
  EXPECT_FALSE(bits.Test(256));
}

TEST(ImageBitmap, UnionAndEquality) {
  ImageBitmap a, b;
  a.Set(1);
  b.Set(200);
  const ImageBitmap both = a | b;
  EXPECT_TRUE(both.Test(1) && both.Test(200));
  EXPECT_TRUE(both.Any());
  EXPECT_NE(both, a);
  a |= b;
  EXPECT_EQ(both, a);
  a.Clear();
  EXPECT_EQ(a, ImageBitmap{});
}

}  // namespace
}  // namespace tessaly
