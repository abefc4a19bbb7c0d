#pragma once
// RSA-2048 keys for signing OTA headers, on mbedTLS: loading a private key
// file (PEM or DER, PKCS#1 or PKCS#8, no password) and signing a SHA-256
// hash with RSASSA-PSS, verified at once. No key byte is ever logged or put
// into a reason; key buffers are wiped and contexts freed on every path.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <mbedtls/rsa.h>

#include "ota/otakey.h"

namespace tessaly {

// An RSA context that is freed (and its numbers wiped) by mbedtls_rsa_free
// when the object goes. Move-only.
class RsaKey {
 public:
  RsaKey();
  ~RsaKey() = default;
  RsaKey(RsaKey&&) noexcept = default;
  RsaKey& operator=(RsaKey&&) noexcept = default;
  RsaKey(const RsaKey&) = delete;
  RsaKey& operator=(const RsaKey&) = delete;

  bool Loaded() const { return loaded_ && context_ != nullptr; }
  // N and E, big-endian, as exported at loading.
  const std::array<uint8_t, kOtaModulusSize>& Modulus() const { return modulus_; }
  const std::array<uint8_t, kOtaExponentSize>& Exponent() const { return exponent_; }
  mbedtls_rsa_context* Context() { return context_.get(); }

 private:
  friend int LoadRsaKey(const std::string& path, RsaKey& key, std::string& reason);
  struct Free {
    void operator()(mbedtls_rsa_context* context) const;
  };
  std::unique_ptr<mbedtls_rsa_context, Free> context_;
  std::array<uint8_t, kOtaModulusSize> modulus_{};
  std::array<uint8_t, kOtaExponentSize> exponent_{};
  bool loaded_ = false;
};

// Loads the private key of the file at `path` (UTF-8) into `key`: 0, or -1
// with one fixed reason (the file cannot be read, is password-protected,
// holds no private key, holds no RSA key, holds an RSA key of another size
// than 2048 bits, or an exponent wider than 4 bytes).
int LoadRsaKey(const std::string& path, RsaKey& key, std::string& reason);

// Signs the hash (RSASSA-PSS, SHA-256, MGF1 over SHA-256, 32-byte random
// salt) into `signature` and verifies the result: 0; 1 when the key fails
// its checks or signing or verification fails; -1 when the random generator
// cannot be seeded. `reason`, when given, says why it failed.
int RsaSignAndVerify(RsaKey& key, std::span<const uint8_t, kOtaHashSize> hash,
                     std::span<uint8_t, kOtaSignatureSize> signature, std::string* reason = nullptr);

// The generators' key loader on these functions.
std::unique_ptr<OtaKey> LoadOtaKey(const std::string& path, std::string& reason);

}  // namespace tessaly
