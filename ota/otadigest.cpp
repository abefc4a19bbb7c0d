/*
 * Computes SHA-256 and CRC-16 over several byte ranges as one stream, in their given order,
 * feeding each range in 1024-byte pieces.
 */
#include "ota/otadigest.h"

#include <algorithm>

#include "core/digest.h"

namespace tessaly {
namespace {

constexpr size_t kPiece = 1024;

}  // namespace

OtaDigest Sha256OfRanges(std::span<const std::span<const uint8_t>> ranges) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  for (std::span<const uint8_t> range : ranges) {
    // The last piece takes the remainder: 2500 bytes go as 1024, 1024 and 452.
    for (size_t at = 0; at < range.size(); at += kPiece) {
      const size_t n = std::min(kPiece, range.size() - at);
      sha256_update(&ctx, range.data() + at, static_cast<uint32_t>(n));
    }
  }
  OtaDigest digest{};
  sha256_final(&ctx, digest.data());
  return digest;
}

uint16_t Crc16OfRanges(std::span<const std::span<const uint8_t>> ranges) {
  uint16_t crc = 0;
  for (std::span<const uint8_t> range : ranges) {
    // Pieces keep each length within the 16-bit count that CalcCrc16 takes, so the cast never
    // truncates.
    for (size_t at = 0; at < range.size(); at += kPiece) {
      const size_t n = std::min(kPiece, range.size() - at);
      // Passing the running value on carries the CRC across pieces and ranges.
      crc = CalcCrc16(crc, range.data() + at, static_cast<uint16_t>(n));
    }
  }
  return crc;
}

}  // namespace tessaly
