/*
 * Checks the SHA-256 and CRC-16 routines in core/digest.h. SHA-256 is compared against known
 * digests with the input fed whole or in pieces, and against the sha256sum tool on a 70001-byte
 * file. It is also expected to leave its context zeroed after finalizing. CRC-16 is checked
 * against its check value and for chaining, where a running CRC passed back in as the seed
 * continues the computation.
 */
#include "core/digest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/imagebuilder.h"
#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

// Turns n bytes into lowercase hex, high nibble first, so the byte 0xAB becomes "ab".
std::string Hex(const uint8_t* d, size_t n) {
  static const char k[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s.push_back(k[d[i] >> 4]);
    s.push_back(k[d[i] & 15]);
  }
  return s;
}

std::string Sha256Pieces(const std::string& msg, size_t piece) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  // Feeds msg in pieces of the given size, with the last piece possibly shorter; with piece 64, a
  // 65-byte message goes in as 64 bytes and then 1.
  for (size_t i = 0; i < msg.size(); i += piece) {
    const size_t n = std::min(piece, msg.size() - i);
    sha256_update(&ctx, reinterpret_cast<const uint8_t*>(msg.data()) + i, static_cast<uint32_t>(n));
  }
  uint8_t d[32];
  sha256_final(&ctx, d);
  return Hex(d, 32);
}

TEST(Sha256, StandardVectorsWholeAndInPieces) {
  const struct {
    std::string msg;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    for (size_t piece : {size_t{1}, size_t{3}, size_t{63}, size_t{64}, size_t{65}, size_t{1000000}}) {
      // The million-byte message is fed only in pieces of 63 bytes or more.
      if (c.msg.size() > 1000 && piece < 63) continue;
      EXPECT_EQ(Sha256Pieces(c.msg, piece == 0 ? 1 : piece), c.digest) << c.msg.size() << "/" << piece;
    }
  }
}

TEST(Sha256, AgreesWithSha256sumAndClearsContext) {
  test::TempDir dir;
  const auto data = test::CodeLikeBytes(70001);
  auto p = dir.Write("d.bin", data);
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, data.data(), 40000);
  sha256_update(&ctx, data.data() + 40000, static_cast<uint32_t>(data.size() - 40000));
  uint8_t d[32];
  sha256_final(&ctx, d);
  // sha256sum prints the 64 hex digits before the file name, so only that prefix is compared.
  EXPECT_EQ(Hex(d, 32), test::RunCommand("sha256sum " + test::ShellQuote(p.string())).substr(0, 64));
  sha256_ctx zero;
  std::memset(&zero, 0, sizeof zero);
  // sha256_final is expected to leave every byte of the context zero.
  EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0);
}

TEST(Crc16, ArcCheckValueAndChaining) {
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(CalcCrc16(0, digits, 9), 0xBB3D);
  // Passing the CRC of the first 4 digits as the seed for the remaining 5 must give the same
  // result as one pass.
  EXPECT_EQ(CalcCrc16(CalcCrc16(0, digits, 4), digits + 4, 5), 0xBB3D);
  EXPECT_EQ(CalcCrc16(0, digits, 0), 0);
  const auto big = test::CodeLikeBytes(65535);
  const uint16_t whole = CalcCrc16(0, big.data(), 65535);
  // The two calls cover 30000 + 35535 = 65535 bytes, the whole buffer.
  EXPECT_EQ(CalcCrc16(CalcCrc16(0, big.data(), 30000), big.data() + 30000, 35535), whole);
}

}  // namespace
}  // namespace tessaly
