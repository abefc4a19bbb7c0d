// OTA headers signed with a real key, checked by openssl: the public key
// rebuilt from the header's N and E verifies the signature of the signed
// range, and the integrity fields still hold.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ota/otagenerators.h"
#include "ota/otaheaderfile.h"
#include "tests/ota/keyfixtures.h"
#include "tests/ota/otatestutil.h"

namespace tessaly {
namespace {

using test::KeyFixtures;
using test::kMarkerAbsent;
using test::U16At;

using Bytes = std::vector<uint8_t>;

// Returns a view into b, not a copy. It stays valid only while b lives.
std::span<const uint8_t> Part(const Bytes& b, size_t begin, size_t end) {
  return std::span<const uint8_t>(b).subspan(begin, end - begin);
}

// Hex writes lowercase digits, while the openssl modulus is compared in uppercase.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

struct Layout {
  int32_t chip;
  // Unlike in the signing test, the signed range is also given in header offsets.
  uint32_t modulusAt, exponentAt, signatureAt, signedBegin, signedEnd;  // header offsets
};

TEST(OtaSigned, HeadersVerifyWithOpenssl) {
  const auto& keys = KeyFixtures::Get();
  const std::string modulus = test::OpensslModulus(keys / "rsa8.pem");
  const std::vector<Layout> layouts = {
      {0x6093C, 112, 368, 752, 0, 736},   {0x6093D, 112, 368, 752, 0, 744},
      {0x6093E, 112, 368, 752, 0, 744},   {0x6013F, 528, 1168, 0, 384, 1280},
      {0x609310, 528, 1168, 0, 384, 1280},
  };
  test::TempDir dir;
  test::OracleBatch oracle(dir);
  for (const Layout& l : layouts) {
    // The later layouts ignore the check type, so a single SHA-256 run covers them.
    const bool classic = l.chip != 0x6013F && l.chip != 0x609310;
    for (int check : classic ? std::vector<int>{kOtaCheckCrc, kOtaCheckSha256, kOtaCheckNone}
                             : std::vector<int>{kOtaCheckSha256}) {
      const std::string label = std::to_string(l.chip) + " check " + std::to_string(check);
      SCOPED_TRACE(label);
      auto gen = CreateOtaGenerator(l.chip, kMarkerAbsent);
      ASSERT_TRUE(gen->InitOTAHeader(OtaHeaderSizeFor(l.chip)));
      gen->SetCheckType(check);
      gen->SetRsaKeyPath((keys / "rsa8.pem").string());
      gen->SetOTAVersion(1, 2, 3, 4);
      gen->SetOTAImageEntry(gen->GetOTAImageName(0, 0), 0x00810000, 0x1000);
      auto out = gen->GenerateOTAHeader();
      ASSERT_FALSE(out.empty()) << gen->LastError();
      const Bytes file(out.begin(), out.end());
      const size_t h = 512;
      const auto n = Part(file, h + l.modulusAt, h + l.modulusAt + 256);
      const auto e = Part(file, h + l.exponentAt, h + l.exponentAt + 4);
      EXPECT_EQ(Upper(test::Hex(n)), modulus);
      EXPECT_EQ(test::Hex(e), "00010001");
      const auto signedBytes = Part(file, h + l.signedBegin, h + l.signedEnd);
      const auto signature = Part(file, h + l.signatureAt, h + l.signatureAt + 256);
      // OpenSSL rebuilds the public key from the header's N and E. The signature must verify with
      // a 32-byte salt and must not verify with a 20-byte salt.
      const test::OpensslVerdict verdict = test::OpensslVerify(dir, n, e, signedBytes, signature);
      EXPECT_TRUE(verdict.salt32);
      EXPECT_FALSE(verdict.salt20);

      // The header size S is taken from the file, for example 1536 - 512 = 1024.
      const uint32_t s = static_cast<uint32_t>(file.size() - h);
      if (!classic) {
        // Even after signing, the later layouts keep the CRC at 416 over 418..S and the digest at
        // 384 over 416..S.
        oracle.Crc(label, file, {{h + 418, h + s}}, U16At(file, h + 416));
        oracle.Sha256(label, file, {{h + 416, h + s}}, test::Hex(Part(file, h + 384, h + 416)));
      } else if (check == kOtaCheckCrc) {
        oracle.Crc(label, file, {{h + 12, h + s - 272}, {h + s - 16, h + s}}, U16At(file, h + 6));
      } else if (check == kOtaCheckSha256) {
        oracle.Sha256(label, file, {{h + 12, h + 372}, {h + 404, h + s - 272}, {h + s - 16, h + s}},
                      test::Hex(Part(file, h + 372, h + 404)));
      }
    }
  }
  oracle.Check();
}

TEST(OtaSigned, TwoRunsDifferOnlyInTheSignature) {
  const auto& keys = KeyFixtures::Get();
  test::TempDir out;
  auto gen = CreateOtaGenerator(0x6093E, kMarkerAbsent);
  OtaRunSettings settings{.checkType = kOtaCheckCrc,
                          .keyEditVisible = true,
                          .keyPath = (keys / "rsa1.pem").string(),
                          .version = {1, 2, 3, 4}};
  const std::vector<OtaRowCells> rows = {{.name = "Bank0 APP Image", .addressText = "0x00820000", .sizeText = "0x3000"}};
  // Both runs use the same generator, settings and rows. Only the signature can differ between
  // them, and with it the file's name.
  const OtaConfirmResult a = RunOtaConfirm(*gen, 0x6093E, 0, settings, rows, out.path());
  const OtaConfirmResult b = RunOtaConfirm(*gen, 0x6093E, 0, settings, rows, out.path());
  ASSERT_TRUE(a.ok()) << a.message;
  ASSERT_TRUE(b.ok()) << b.message;
  ASSERT_NE(a.headerPath, b.headerPath);
  const Bytes fa = test::ReadAll(a.headerPath);
  const Bytes fb = test::ReadAll(b.headerPath);
  ASSERT_EQ(fa.size(), 1536u);
  ASSERT_EQ(fb.size(), 1536u);
  // first and last bracket the offsets of all differing bytes.
  size_t first = fa.size(), last = 0;
  for (size_t i = 0; i < fa.size(); ++i) {
    if (fa[i] != fb[i]) {
      first = std::min(first, i);
      last = i;
    }
  }
  // All differences fall inside the signature area, header 752..1008. So the CRC, which does not
  // cover that area, and every other field match.
  EXPECT_GE(first, 512u + 752u);
  EXPECT_LT(last, 512u + 1008u);
  test::TempDir dir;
  for (const Bytes* f : {&fa, &fb}) {
    // Each file verifies on its own: modulus at 112..368, exponent at 368..372, signed range
    // 0..744, signature at 752..1008.
    EXPECT_TRUE(test::OpensslVerify(dir, Part(*f, 512 + 112, 512 + 368), Part(*f, 512 + 368, 512 + 372),
                                    Part(*f, 512, 512 + 744), Part(*f, 512 + 752, 512 + 1008))
                    .salt32);
  }
}

}  // namespace
}  // namespace tessaly
