#pragma once
// SHA-256 (FIPS 180-4) and CRC-16/ARC, the checks the compressed image head
// and the OTA headers carry.
#include <cstdint>

namespace tessaly {

struct sha256_ctx {
  uint32_t state[8];
  uint32_t bitCountLow;
  uint32_t bitCountHigh;
  uint8_t buffer[64];
};
static_assert(sizeof(sha256_ctx) == 104);

void sha256_init(sha256_ctx* ctx);
void sha256_update(sha256_ctx* ctx, const uint8_t* data, uint32_t length);
// Writes the 32-byte digest, then zeroes the whole context.
void sha256_final(sha256_ctx* ctx, uint8_t* digest);

// CRC-16/ARC continued from `crc` (start with 0) over at most 65535 bytes.
uint16_t CalcCrc16(uint16_t crc, const uint8_t* data, uint16_t length);

}  // namespace tessaly
