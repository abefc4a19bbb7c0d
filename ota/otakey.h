#pragma once
// The signing key as the OTA generators see it: the public key to embed in
// the header and one operation that signs a SHA-256 hash and checks the
// signature at once. The key material lives inside the implementation and
// is released (and wiped) when the object is destroyed; the generators hold
// a key only for the duration of one generation.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace tessaly {

inline constexpr size_t kOtaModulusSize = 256;   // a 2048-bit key
inline constexpr size_t kOtaExponentSize = 4;
inline constexpr size_t kOtaSignatureSize = 256;
inline constexpr size_t kOtaHashSize = 32;

class OtaKey {
 public:
  virtual ~OtaKey() = default;

  // The modulus N and public exponent E, big-endian, as the header stores them.
  virtual std::span<const uint8_t, kOtaModulusSize> Modulus() const = 0;
  virtual std::span<const uint8_t, kOtaExponentSize> Exponent() const = 0;

  // Signs the hash (RSASSA-PSS, SHA-256) into `signature` and verifies it:
  // 0 signed and verified; 1 the key failed its checks or signing or
  // verification failed; -1 the random generator could not be seeded.
  virtual int SignAndVerify(std::span<const uint8_t, kOtaHashSize> hash,
                            std::span<uint8_t, kOtaSignatureSize> signature) = 0;

  // Why the last SignAndVerify failed (never any key material).
  virtual std::string SignFailureReason() const { return {}; }
};

// Loads the key of a key file: the key, or null with `reason` set (a reason
// never holds key material).
using OtaKeyLoader = std::function<std::unique_ptr<OtaKey>(const std::string& path, std::string& reason)>;

// The loader the generators start with.
OtaKeyLoader DefaultOtaKeyLoader();

}  // namespace tessaly
