#pragma once
// Helpers of the OTA tests: outside oracles for the CRC and the digest, a
// fake signing key, and the marker probes.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "operators/packtables.h"
#include "ota/otakey.h"
#include "tests/support/tempdir.h"

namespace tessaly::test {

inline const MarkerProbe kMarkerAbsent = [](std::string_view) { return false; };
inline const MarkerProbe kMarkerPresent = [](std::string_view) { return true; };

// [begin, end) in file offsets.
using FileRange = std::pair<uint32_t, uint32_t>;

// CRC-16/ARC over the ranges of the file's bytes, by python3's bitwise loop.
uint16_t PythonCrc16(const TempDir& dir, std::span<const uint8_t> file, const std::vector<FileRange>& ranges);

// sha256sum of the ranges of the file's bytes joined, as 64 hex digits.
std::string Sha256sumOf(const TempDir& dir, std::span<const uint8_t> file, const std::vector<FileRange>& ranges);

// Collects CRC and digest checks and runs each oracle once for all of them
// (starting a process is the slow part). Check() reports every mismatch
// with its label.
class OracleBatch {
 public:
  explicit OracleBatch(const TempDir& dir) : dir_(dir) {}
  void Crc(std::string label, std::span<const uint8_t> file, const std::vector<FileRange>& ranges, uint16_t actual);
  void Sha256(std::string label, std::span<const uint8_t> file, const std::vector<FileRange>& ranges,
              std::string actualHex);
  void Check();

 private:
  struct Item {
    std::string label;
    std::string path;
    std::string actual;
  };
  const TempDir& dir_;
  std::vector<Item> crcs_;
  std::vector<Item> digests_;
};

std::string Hex(std::span<const uint8_t> bytes);

uint16_t U16At(std::span<const uint8_t> bytes, size_t at);
uint32_t U32At(std::span<const uint8_t> bytes, size_t at);

// What the fake keys report back to the test.
struct FakeKeyLog {
  int loads = 0;
  int alive = 0;
  std::string lastPath;
  std::vector<uint8_t> signedHash;
};

// A key with a recognisable modulus (byte i = 3i + 1), exponent 00 01 00 01
// and a "signature" of the hash repeated eight times; `signResult` is what
// SignAndVerify returns.
class FakeKey : public OtaKey {
 public:
  FakeKey(std::shared_ptr<FakeKeyLog> log, int signResult);
  ~FakeKey() override;
  std::span<const uint8_t, kOtaModulusSize> Modulus() const override { return modulus_; }
  std::span<const uint8_t, kOtaExponentSize> Exponent() const override { return exponent_; }
  int SignAndVerify(std::span<const uint8_t, kOtaHashSize> hash, std::span<uint8_t, kOtaSignatureSize> signature) override;
  std::string SignFailureReason() const override { return signResult_ ? "fake signing refused" : ""; }

  static std::vector<uint8_t> ModulusBytes();

 private:
  std::shared_ptr<FakeKeyLog> log_;
  int signResult_;
  std::array<uint8_t, kOtaModulusSize> modulus_{};
  std::array<uint8_t, kOtaExponentSize> exponent_{0, 1, 0, 1};
};

// A loader of fake keys; "missing.pem" fails with the reason "no such key".
OtaKeyLoader FakeKeyLoader(std::shared_ptr<FakeKeyLog> log, int signResult = 0);

}  // namespace tessaly::test
