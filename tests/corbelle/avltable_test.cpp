/*
 * Tests the table-driven CRC-16/ARC against a bitwise reference, the size bounds of a table, and
 * how `FinishAvlTable` writes the entry count into byte 5 and the CRC into bytes 6 and 7. The CRC
 * covers header bytes 0 to 5 and only whole 32-byte entries.
 */
#include "corbelle/avltable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace corbelle {
namespace {

// Bit-by-bit CRC-16/ARC, independent of the table-driven one under test.
uint16_t BitwiseCrc(const std::vector<uint8_t>& bytes) {
  uint16_t crc = 0;
  for (uint8_t byte : bytes) {
    crc ^= byte;
    // Reflected form: shift right and fold in 0xA001 when the dropped bit was 1; starting from 0,
    // empty input stays 0.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1U) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001U) : crc >> 1;
  }
  return crc;
}

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(CorbelleCrc16Arc, CheckValueWholeAndChained) {
  const std::vector<uint8_t> check = Bytes("123456789");
  EXPECT_EQ(Crc16Arc(check), 0xBB3D);
  const std::span<const uint8_t> all(check);
  // The first part's CRC is passed as the starting value, so CRCs over 4 and then 5 bytes chain to
  // the same check value as all 9 at once.
  EXPECT_EQ(Crc16Arc(all.subspan(4), Crc16Arc(all.first(4))), 0xBB3D);
  EXPECT_EQ(Crc16Arc({}), 0);
}

TEST(CorbelleCrc16Arc, MatchesBitwiseOnEveryByteValue) {
  std::vector<uint8_t> bytes;
  // Since 7 is odd, i * 7 + 3 modulo 256 hits each byte value exactly once.
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<uint8_t>(i * 7 + 3));
  EXPECT_EQ(Crc16Arc(bytes), BitwiseCrc(bytes));
}

TEST(CorbelleTableSize, Bounds) {
  struct Case {
    uint64_t size;
    AvlSizeCheck expected;
  };
  // 8 is the header alone; 8199 = 8 + 255 * 32 + 31 is the largest size that fits, and 8200 the
  // smallest that is too long.
  const Case cases[] = {
      {0, AvlSizeCheck::kTooShort},   {4, AvlSizeCheck::kTooShort},    {7, AvlSizeCheck::kTooShort},
      {8, AvlSizeCheck::kFits},       {40, AvlSizeCheck::kFits},       {8168, AvlSizeCheck::kFits},
      {8199, AvlSizeCheck::kFits},    {8200, AvlSizeCheck::kTooLong},  {8 + 300 * 32, AvlSizeCheck::kTooLong},
      {UINT64_MAX, AvlSizeCheck::kTooLong},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckAvlTableSize(c.size), c.expected) << c.size;
}

// A table of `size` bytes: header chip 0x6093C, version 7, stale count and CRC
// bytes, then a byte pattern.
std::vector<uint8_t> MakeTable(std::size_t size) {
  std::vector<uint8_t> table(size);
  for (std::size_t i = 0; i < size; ++i) table[i] = static_cast<uint8_t>(i * 31 + 17);
  const uint8_t header[8] = {0x3C, 0x09, 0x06, 0x00, 0x07, 0xEE, 0xAB, 0xCD};
  std::copy(header, header + 8, table.begin());
  return table;
}

TEST(CorbelleFinishTable, CountAndCrcCoverHeaderAndWholeEntriesOnly) {
  struct Case {
    std::size_t size;
    uint8_t count;
  };
  const Case cases[] = {{8, 0}, {40, 1}, {50, 1}, {8168, 255}, {8199, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::vector<uint8_t> original = MakeTable(c.size);
    std::vector<uint8_t> table = original;
    const AvlSummary summary = FinishAvlTable(table);

    // Taken after finishing, so the new count in byte 5 is covered. For size 50 the count is 1,
    // covering bytes 0–5 and 8–39 but not the 10-byte remainder.
    std::vector<uint8_t> covered(table.begin(), table.begin() + 6);
    covered.insert(covered.end(), table.begin() + 8, table.begin() + 8 + 32 * c.count);
    const uint16_t crc = BitwiseCrc(covered);

    EXPECT_EQ(summary.chip, 0x6093CU);
    EXPECT_EQ(summary.version, 7);
    EXPECT_EQ(summary.count, c.count);
    EXPECT_EQ(summary.crc, crc);
    EXPECT_EQ(table[5], c.count);
    // The CRC is stored low byte first.
    EXPECT_EQ(table[6], crc & 0xFF);
    EXPECT_EQ(table[7], crc >> 8);
    // Everything else, the uncovered remainder included, is left as compiled.
    table[5] = original[5];
    table[6] = original[6];
    table[7] = original[7];
    EXPECT_EQ(table, original);
  }
}

TEST(CorbelleFinishTable, RemainderDoesNotChangeTheCrc) {
  std::vector<uint8_t> plain = MakeTable(40);
  std::vector<uint8_t> longer = plain;
  // 71 = 40 + 31 still holds only one whole entry.
  longer.resize(71, 0x5A);
  EXPECT_EQ(FinishAvlTable(plain).crc, FinishAvlTable(longer).crc);
}

}  // namespace
}  // namespace corbelle
