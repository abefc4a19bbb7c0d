// Key loading and signing on mbedTLS, with keys made by openssl at test time
// and the signatures verified by openssl.
#include "ota/rsakey.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/trace.h"
#include "tests/ota/keyfixtures.h"
#include "tests/ota/otatestutil.h"

namespace tessaly {
namespace {

using test::KeyFixtures;

// Collects every trace line while alive.
class TraceCapture {
 public:
  // Installs a sink that appends each trace line to lines_, so the capture covers only what is
  // traced while this object lives.
  TraceCapture() {
    SetTraceSinkForTesting([this](std::string_view line) { lines_.emplace_back(line); });
  }
  // Puts back an empty sink, so traces written after this object is gone do not reach its
  // destroyed vector.
  ~TraceCapture() { SetTraceSinkForTesting({}); }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

// The base64 body lines of a PEM file.
std::vector<std::string> PemBody(const std::filesystem::path& file) {
  // Keeps only the base64 body: empty lines and the "-----" armour lines are skipped. A file that
  // cannot be opened gives an empty vector.
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && !line.starts_with("-----")) out.push_back(line);
  }
  return out;
}

// The same key in three encodings must load with no reason and give the modulus that openssl
// prints: 512 hex digits are 256 bytes, which is 2048 bits.
TEST(RsaKey, AcceptsRsa2048InEachForm) {
  const auto& keys = KeyFixtures::Get();
  const std::string modulus = test::OpensslModulus(keys / "rsa8.pem");
  ASSERT_EQ(modulus.size(), 512u);
  for (const char* name : {"rsa8.pem", "rsa1.pem", "rsa8.der"}) {
    SCOPED_TRACE(name);
    RsaKey key;
    std::string reason;
    ASSERT_EQ(LoadRsaKey((keys / name).string(), key, reason), 0) << reason;
    EXPECT_TRUE(reason.empty());
    EXPECT_TRUE(key.Loaded());
    std::string hex = test::Hex(key.Modulus());
    // Each digit goes through toupper before comparing, because the openssl modulus is compared as
    // an upper-case hex string.
    for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(hex, modulus);
    // The public exponent 65537 as four big-endian bytes; it has no hex letters, so case does not
    // matter here.
    EXPECT_EQ(test::Hex(key.Exponent()), "00010001");
  }
}

TEST(RsaKey, RefusesEachOtherKeyWithItsReason) {
  const auto& keys = KeyFixtures::Get();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"missing.pem", "the key file cannot be read"},
      {"folder.pem", "the key file cannot be read"},
      {"fifo.pem", "the key file cannot be read"},
      {"zero.pem", "the key file cannot be read"},
      {"empty.pem", "the key file holds no private key"},
      {"pub.pem", "the key file holds no private key"},
      {"enc.pem", "the key file is protected by a password"},
      {"ec.pem", "the key is not an RSA key"},
      {"pss.pem", "the key is not an RSA key"},
      {"rsa1024.pem", "1024-bit RSA key; a 2048-bit key is required"},
      {"rsa2040.pem", "2040-bit RSA key; a 2048-bit key is required"},
      // Moduli of 2041 to 2047 bits fill 256 bytes but are no 2048-bit key.
      {"rsa2041.pem", "2041-bit RSA key; a 2048-bit key is required"},
      {"rsa2047.pem", "2047-bit RSA key; a 2048-bit key is required"},
      {"rsa4096.pem", "4096-bit RSA key; a 2048-bit key is required"},
      {"bigexp.pem", "the RSA public exponent is wider than 4 bytes"},
  };
  // Each refused file returns -1, gives the exact reason from the table and leaves the key
  // unloaded.
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    RsaKey key;
    std::string reason;
    EXPECT_EQ(LoadRsaKey((keys / name).string(), key, reason), -1);
    EXPECT_EQ(reason, expected);
    EXPECT_FALSE(key.Loaded());
    // Signing with a key that did not load fails cleanly.
    std::array<uint8_t, 32> hash{};
    std::array<uint8_t, 256> sig{};
    // With an unloaded key, signing returns 1 and does not fail the test in any other way.
    EXPECT_EQ(RsaSignAndVerify(key, hash, sig), 1);
  }
  // A refused load also drops a key loaded before.
  RsaKey key;
  std::string reason;
  // The key must load first, so the refused load below clears a key that was already loaded.
  ASSERT_EQ(LoadRsaKey((keys / "rsa8.pem").string(), key, reason), 0);
  EXPECT_EQ(LoadRsaKey((keys / "rsa1024.pem").string(), key, reason), -1);
  EXPECT_FALSE(key.Loaded());
}

// Every load reason, every signing reason and every captured trace line must hold no base64 line
// of any PEM body in the second list.
TEST(RsaKey, NoKeyMaterialReachesTracesOrReasons) {
  const auto& keys = KeyFixtures::Get();
  TraceCapture traces;
  std::vector<std::string> texts;
  for (const char* name : {"rsa8.pem", "rsa1.pem", "rsa8.der", "pub.pem", "enc.pem", "ec.pem", "pss.pem",
                           "rsa1024.pem", "rsa2040.pem", "rsa4096.pem", "bigexp.pem"}) {
    RsaKey key;
    std::string reason;
    // The return value is ignored here; only the text this call leaves in reason is checked.
    LoadRsaKey((keys / name).string(), key, reason);
    texts.push_back(reason);
    std::string signReason;
    std::array<uint8_t, 32> hash{};
    std::array<uint8_t, 256> sig{};
    RsaSignAndVerify(key, hash, sig, &signReason);
    texts.push_back(signReason);
  }
  texts.insert(texts.end(), traces.lines().begin(), traces.lines().end());
  // With no trace lines at all the search below would be checked only against the reasons, so the
  // capture must have seen something.
  EXPECT_FALSE(traces.lines().empty());
  for (const char* pem : {"rsa8.pem", "rsa1.pem", "enc.pem", "ec.pem", "pss.pem", "rsa1024.pem", "rsa2040.pem",
                          "rsa4096.pem", "bigexp.pem"}) {
    for (const std::string& body : PemBody(keys / pem)) {
      for (const std::string& text : texts) {
        // Lines are 64 characters; a shorter last line is checked as well.
        ASSERT_EQ(text.find(body), std::string::npos) << pem << " leaks into: " << text;
      }
    }
  }
}

// Two signatures of one hash must differ, and openssl must accept both with a 32-byte salt and
// reject them with a 20-byte salt.
TEST(RsaKey, SignaturesVerifyAndDifferBySalt) {
  const auto& keys = KeyFixtures::Get();
  RsaKey key;
  std::string reason;
  ASSERT_EQ(LoadRsaKey((keys / "rsa8.pem").string(), key, reason), 0);
  const std::vector<uint8_t> message = {'o', 't', 'a', ' ', 'h', 'e', 'a', 'd', 'e', 'r'};
  // sha256sum hashes the same ten bytes as message and prints 64 hex digits first, so substr(0,
  // 64) keeps only the digest.
  const std::string digestHex = test::RunCommand("printf 'ota header' | sha256sum").substr(0, 64);
  std::array<uint8_t, 32> hash{};
  // Each two-digit pair becomes one byte; for example, "a3" at i gives hash[i] = 0xa3.
  for (size_t i = 0; i < 32; ++i) hash[i] = static_cast<uint8_t>(std::stoul(digestHex.substr(2 * i, 2), nullptr, 16));

  std::array<uint8_t, 256> first{};
  std::array<uint8_t, 256> second{};
  ASSERT_EQ(RsaSignAndVerify(key, hash, first), 0);
  ASSERT_EQ(RsaSignAndVerify(key, hash, second), 0);
  // Equal outputs would mean the two signings used the same salt.
  EXPECT_NE(first, second);
  test::TempDir dir;
  for (const auto* sig : {&first, &second}) {
    const test::OpensslVerdict verdict = test::OpensslVerify(dir, key.Modulus(), key.Exponent(), message, *sig);
    EXPECT_TRUE(verdict.salt32);
    EXPECT_FALSE(verdict.salt20);
  }

  // A moved key signs; the one it left does not.
  RsaKey moved = std::move(key);
  EXPECT_EQ(RsaSignAndVerify(moved, hash, first), 0);
  EXPECT_EQ(RsaSignAndVerify(key, hash, first), 1);  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace tessaly
