/*
 * Builds a 256-entry CRC-16 lookup table at compile time and runs the table-driven CRC over byte
 * spans. FinishAvlTable uses it on a compiled table: it counts the whole entries, writes that
 * count into the header, then computes the CRC over the header prefix and the counted entries and
 * stores it little-endian.
 */
#include "corbelle/avltable.h"

#include <array>
#include <cassert>

namespace corbelle {
namespace {

constexpr std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint16_t value = static_cast<uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) {
      // Each of the eight steps shifts right by one bit, and when the low bit was set the result
      // is XORed with the reflected polynomial.
      value = (value & 1U) != 0 ? static_cast<uint16_t>((value >> 1) ^ 0xA001U) : static_cast<uint16_t>(value >> 1);
    }
    table[i] = value;
  }
  return table;
}

constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();
static_assert(kCrcTable[1] == 0xC0C1);
static_assert(kCrcTable[255] == 0x4040);

}  // namespace

uint16_t Crc16Arc(std::span<const uint8_t> bytes, uint16_t crc) {
  for (uint8_t byte : bytes) {
    // The low byte of the running value, XORed with the input byte, picks the table entry.
    crc = static_cast<uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ byte) & 0xFFU]);
  }
  return crc;
}

AvlSizeCheck CheckAvlTableSize(uint64_t size) {
  if (size < kAvlHeaderSize) return AvlSizeCheck::kTooShort;
  if (size > kAvlMaxTableSize) return AvlSizeCheck::kTooLong;
  return AvlSizeCheck::kFits;
}

AvlSummary FinishAvlTable(std::span<uint8_t> table) {
  assert(CheckAvlTableSize(table.size()) == AvlSizeCheck::kFits);
  // A remainder shorter than one entry is left out of the count: for example, 8 + 70 bytes gives 2
  // entries.
  const std::size_t count = (table.size() - kAvlHeaderSize) / kAvlEntrySize;

  AvlSummary summary;
  summary.chip = static_cast<uint32_t>(table[0]) | static_cast<uint32_t>(table[1]) << 8 |
                 static_cast<uint32_t>(table[2]) << 16 | static_cast<uint32_t>(table[3]) << 24;
  summary.version = table[4];
  summary.count = static_cast<uint8_t>(count);

  // The count is stored before the CRC is taken, so byte 5 is covered by it.
  table[kAvlCountOffset] = summary.count;
  uint16_t crc = Crc16Arc(table.first(kAvlCountOffset + 1));
  crc = Crc16Arc(table.subspan(kAvlHeaderSize, count * kAvlEntrySize), crc);
  summary.crc = crc;

  table[kAvlCrcOffset] = static_cast<uint8_t>(crc & 0xFFU);
  table[kAvlCrcOffset + 1] = static_cast<uint8_t>(crc >> 8);
  return summary;
}

}  // namespace corbelle
