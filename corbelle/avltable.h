// The flash vendor-list table: an 8-byte header (chip code, version, entry
// count, CRC-16) followed by 32-byte entries. The compiled source supplies
// everything but the count and the CRC, which Corbelle fills in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace corbelle {

inline constexpr std::size_t kAvlHeaderSize = 8;
inline constexpr std::size_t kAvlEntrySize = 32;
// The count is one byte: a table with more whole entries cannot be described.
inline constexpr std::size_t kAvlMaxEntries = 255;
// The largest table: 255 entries plus a remainder shorter than one entry.
inline constexpr std::size_t kAvlMaxTableSize = kAvlHeaderSize + kAvlMaxEntries * kAvlEntrySize + (kAvlEntrySize - 1);

inline constexpr std::size_t kAvlCountOffset = 5;
inline constexpr std::size_t kAvlCrcOffset = 6;

// CRC-16/ARC: reflected polynomial 0xA001, no final XOR. Chainable through `crc`.
uint16_t Crc16Arc(std::span<const uint8_t> bytes, uint16_t crc = 0);

enum class AvlSizeCheck { kFits, kTooShort, kTooLong };

// Whether a compiled table of `size` bytes can be finished.
AvlSizeCheck CheckAvlTableSize(uint64_t size);

struct AvlSummary {
  uint32_t chip = 0;
  uint8_t version = 0;
  uint8_t count = 0;
  uint16_t crc = 0;
};

// Writes the entry count into byte 5 and the CRC-16 into bytes 6-7
// (little-endian). The CRC covers bytes 0-5 and the counted entries; bytes 6-7
// and a trailing remainder shorter than an entry are not covered.
// `table` must pass CheckAvlTableSize.
AvlSummary FinishAvlTable(std::span<uint8_t> table);

}  // namespace corbelle
