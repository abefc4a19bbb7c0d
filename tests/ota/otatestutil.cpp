/*
 * Gives the OTA tests their helpers: outside checks of CRC and SHA-256 values, little-endian
 * readers, hex output, and a key with a loader that both record what a generator does with them.
 * Both oracles first concatenate the chosen file ranges with Join, write the result to a temporary
 * file, then run python3 or sha256sum on it. OracleBatch defers that work: Crc and Sha256 only
 * write one numbered file per item and keep the value the generator produced, and Check runs one
 * process per kind over all the files and compares the outputs in order. FakeKey and FakeKeyLoader
 * share one FakeKeyLog, through which a test sees the loaded path, the hash handed over for
 * signing, the load count and how many keys are still alive.
 */
#include "tests/ota/otatestutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace tessaly::test {
namespace {

std::vector<uint8_t> Join(std::span<const uint8_t> file, const std::vector<FileRange>& ranges) {
  std::vector<uint8_t> out;
  // Concatenates the ranges in the given order. Each range is half-open, and the ranges must lie
  // within the file.
  for (auto [begin, end] : ranges) out.insert(out.end(), file.begin() + begin, file.begin() + end);
  return out;
}

// For each file argument, the script starts from 0 and XORs in each byte. It then shifts right
// eight times, XORing the constant after each shift whose dropped bit was 1, and prints one
// decimal value per line in argument order.
constexpr const char* kCrcScript = R"(import sys
for name in sys.argv[1:]:
    crc = 0
    for b in open(name, 'rb').read():
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    print(crc)
)";

}  // namespace

uint16_t PythonCrc16(const TempDir& dir, std::span<const uint8_t> file, const std::vector<FileRange>& ranges) {
  const auto script = dir.WriteText("crc16_oracle.py", kCrcScript);
  const auto data = dir.Write("crc16_input.bin", Join(file, ranges));
  const std::string out = RunCommand("python3 " + ShellQuote(script.string()) + " " + ShellQuote(data.string()));
  // The script prints the CRC in decimal, so stoul reads it directly.
  return static_cast<uint16_t>(std::stoul(out));
}

std::string Sha256sumOf(const TempDir& dir, std::span<const uint8_t> file, const std::vector<FileRange>& ranges) {
  const auto data = dir.Write("sha256_input.bin", Join(file, ranges));
  // sha256sum prints the lowercase hex digest first, and its first 64 characters are that digest.
  return RunCommand("sha256sum " + ShellQuote(data.string())).substr(0, 64);
}

void OracleBatch::Crc(std::string label, std::span<const uint8_t> file, const std::vector<FileRange>& ranges,
                      uint16_t actual) {
  // The index in the name keeps each item's file apart until Check reads them all.
  const std::string name = "batch_crc_" + std::to_string(crcs_.size()) + ".bin";
  // The actual CRC is kept as decimal text so that it compares directly with the script's output.
  crcs_.push_back({std::move(label), dir_.Write(name, Join(file, ranges)).string(), std::to_string(actual)});
}

void OracleBatch::Sha256(std::string label, std::span<const uint8_t> file, const std::vector<FileRange>& ranges,
                         std::string actualHex) {
  const std::string name = "batch_sha_" + std::to_string(digests_.size()) + ".bin";
  digests_.push_back({std::move(label), dir_.Write(name, Join(file, ranges)).string(), std::move(actualHex)});
}

void OracleBatch::Check() {
  if (!crcs_.empty()) {
    const auto script = dir_.WriteText("crc16_oracle.py", kCrcScript);
    std::string command = "python3 " + ShellQuote(script.string());
    // Files are passed in the same order as crcs_, so the n-th output line belongs to the n-th
    // item.
    for (const Item& item : crcs_) command += " " + ShellQuote(item.path);
    std::istringstream out(RunCommand(command));
    for (const Item& item : crcs_) {
      std::string expected;
      out >> expected;
      EXPECT_EQ(item.actual, expected) << "CRC of " << item.label;
    }
  }
  if (!digests_.empty()) {
    std::string command = "sha256sum";
    for (const Item& item : digests_) command += " " + ShellQuote(item.path);
    std::istringstream out(RunCommand(command));
    for (const Item& item : digests_) {
      std::string expected, path;
      // Each sha256sum line is the digest and then the path. The path is read only to move past
      // it.
      out >> expected >> path;
      EXPECT_EQ(item.actual, expected) << "digest of " << item.label;
    }
  }
  // Clearing lets the batch be reused, and a second Check then runs no commands.
  crcs_.clear();
  digests_.clear();
}

std::string Hex(std::span<const uint8_t> bytes) {
  std::string out;
  char buf[3];
  for (uint8_t b : bytes) {
    // Each byte becomes two lowercase hex digits. buf holds them plus the terminating NUL.
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

uint16_t U16At(std::span<const uint8_t> bytes, size_t at) {
  // Reads little-endian: bytes 0x34, 0x12 give 0x1234.
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

uint32_t U32At(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<uint32_t>(bytes[at + 2]) << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

FakeKey::FakeKey(std::shared_ptr<FakeKeyLog> log, int signResult) : log_(std::move(log)), signResult_(signResult) {
  const auto bytes = ModulusBytes();
  std::copy(bytes.begin(), bytes.end(), modulus_.begin());
  // alive counts the keys that exist, and the destructor takes it back down. Tests expect 0 once
  // generation ends.
  ++log_->alive;
}

FakeKey::~FakeKey() { --log_->alive; }

std::vector<uint8_t> FakeKey::ModulusBytes() {
  std::vector<uint8_t> out(kOtaModulusSize);
  // The modulus bytes are fixed so tests can compare them: byte i is (3i + 1) mod 256, so 1, 4, 7
  // and so on.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(3 * i + 1);
  return out;
}

int FakeKey::SignAndVerify(std::span<const uint8_t, kOtaHashSize> hash, std::span<uint8_t, kOtaSignatureSize> signature) {
  log_->signedHash.assign(hash.begin(), hash.end());
  // The signature repeats the 32-byte hash, and the result passed in at construction is returned
  // unchanged.
  for (size_t i = 0; i < signature.size(); ++i) signature[i] = hash[i % hash.size()];
  return signResult_;
}

OtaKeyLoader FakeKeyLoader(std::shared_ptr<FakeKeyLog> log, int signResult) {
  return [log, signResult](const std::string& path, std::string& reason) -> std::unique_ptr<OtaKey> {
    // Every call counts as a load, including failed ones, and records the path.
    ++log->loads;
    log->lastPath = path;
    // Only the exact path "missing.pem" fails, with the reason "no such key". Any other path
    // yields a new key sharing the log.
    if (path == "missing.pem") {
      reason = "no such key";
      return nullptr;
    }
    return std::make_unique<FakeKey>(log, signResult);
  };
}

}  // namespace tessaly::test
