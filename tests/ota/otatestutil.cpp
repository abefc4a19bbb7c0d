#include "tests/ota/otatestutil.h"

#include <algorithm>
#include <cstdio>

namespace tessaly::test {
namespace {

std::vector<uint8_t> Join(std::span<const uint8_t> file, const std::vector<FileRange>& ranges) {
  std::vector<uint8_t> out;
  for (auto [begin, end] : ranges) out.insert(out.end(), file.begin() + begin, file.begin() + end);
  return out;
}

constexpr const char* kCrcScript = R"(import sys
data = open(sys.argv[1], 'rb').read()
crc = 0
for b in data:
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
  return static_cast<uint16_t>(std::stoul(out));
}

std::string Sha256sumOf(const TempDir& dir, std::span<const uint8_t> file, const std::vector<FileRange>& ranges) {
  const auto data = dir.Write("sha256_input.bin", Join(file, ranges));
  return RunCommand("sha256sum " + ShellQuote(data.string())).substr(0, 64);
}

std::string Hex(std::span<const uint8_t> bytes) {
  std::string out;
  char buf[3];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

uint16_t U16At(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

uint32_t U32At(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<uint32_t>(bytes[at + 2]) << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

FakeKey::FakeKey(std::shared_ptr<FakeKeyLog> log, int signResult) : log_(std::move(log)), signResult_(signResult) {
  const auto bytes = ModulusBytes();
  std::copy(bytes.begin(), bytes.end(), modulus_.begin());
  ++log_->alive;
}

FakeKey::~FakeKey() { --log_->alive; }

std::vector<uint8_t> FakeKey::ModulusBytes() {
  std::vector<uint8_t> out(kOtaModulusSize);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(3 * i + 1);
  return out;
}

int FakeKey::SignAndVerify(std::span<const uint8_t, kOtaHashSize> hash, std::span<uint8_t, kOtaSignatureSize> signature) {
  log_->signedHash.assign(hash.begin(), hash.end());
  for (size_t i = 0; i < signature.size(); ++i) signature[i] = hash[i % hash.size()];
  return signResult_;
}

OtaKeyLoader FakeKeyLoader(std::shared_ptr<FakeKeyLog> log, int signResult) {
  return [log, signResult](const std::string& path, std::string& reason) -> std::unique_ptr<OtaKey> {
    ++log->loads;
    log->lastPath = path;
    if (path == "missing.pem") {
      reason = "no such key";
      return nullptr;
    }
    return std::make_unique<FakeKey>(log, signResult);
  };
}

}  // namespace tessaly::test
