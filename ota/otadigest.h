#pragma once
// The integrity values of an OTA header, each over a list of byte ranges
// taken in order, on the system's own SHA-256 and CRC-16.
#include <array>
#include <cstdint>
#include <span>

namespace tessaly {

using OtaDigest = std::array<uint8_t, 32>;

// SHA-256 of the ranges, one after the other, fed in 1024-byte pieces.
OtaDigest Sha256OfRanges(std::span<const std::span<const uint8_t>> ranges);

// CRC-16/ARC from 0, each range continuing from the value of the one before.
uint16_t Crc16OfRanges(std::span<const std::span<const uint8_t>> ranges);

}  // namespace tessaly
