#pragma once
// Key files made by openssl at test time (none is committed), once per test
// program, in a folder of their own.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "tests/support/tempdir.h"

namespace tessaly::test {

class KeyFixtures {
 public:
  // Each file is made on first use: rsa8.pem (RSA-2048, PKCS#8 PEM), rsa1.pem (PKCS#1
  // PEM), rsa8.der (PKCS#8 DER), pub.pem, enc.pem (AES-128 with password
  // "x"), ec.pem (P-256), pss.pem (RSA-PSS 2048), rsa1024.pem, rsa2040.pem,
  // rsa4096.pem, bigexp.pem (2048 bits, exponent 4294967297), empty.pem, and
  // the folder folder.pem and the FIFO fifo.pem.
  static const KeyFixtures& Get();

  // The path of a key file, made first when it is not there yet.
  std::filesystem::path operator/(const std::string& name) const;

 private:
  KeyFixtures() = default;
  TempDir dir_;
};

// The modulus of a key file as `openssl rsa -noout -modulus` prints it
// (upper-case hex).
std::string OpensslModulus(const std::filesystem::path& keyFile);

// Whether openssl verifies a signature as RSASSA-PSS with SHA-256 and a salt
// of 32, and of 20 bytes.
struct OpensslVerdict {
  bool salt32 = false;
  bool salt20 = false;
};

// Verifies `signature` of the SHA-256 of `signedBytes` with the public key
// rebuilt from `modulus` and `exponent` (big-endian): the SEQUENCE{n, e} made
// by `openssl asn1parse -genconf`, turned into a public key file by
// `openssl rsa -RSAPublicKey_in -pubout`, checked by `openssl pkeyutl`.
OpensslVerdict OpensslVerify(const TempDir& dir, std::span<const uint8_t> modulus, std::span<const uint8_t> exponent,
                             std::span<const uint8_t> signedBytes, std::span<const uint8_t> signature);

}  // namespace tessaly::test
