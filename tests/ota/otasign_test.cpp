// The signing step against a fake key: where N, E and the signature go,
// what is signed, what the checks cover, and that the key never outlives
// the generation.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ota/otagenerators.h"
#include "tests/ota/otatestutil.h"

namespace tessaly {
namespace {

using test::FileRange;
using test::kMarkerAbsent;
using test::U16At;

using Bytes = std::vector<uint8_t>;

Bytes Slice(std::span<const uint8_t> b, size_t begin, size_t end) { return Bytes(b.begin() + begin, b.begin() + end); }

// The signed range is in file offsets, while the other three fields are header offsets. The
// classic signed range is 512..1248 for Tirn2 and 512..1256 for STirn2 and Tirn3. For the
// 1280-byte layouts it is header 384..1280, which leaves out the signature at header 0..256.
struct SignCase {
  const char* name;
  std::function<std::unique_ptr<CBaseOTAGenOper>()> make;
  int size;
  uint32_t modulusAt, exponentAt, signatureAt;  // header offsets
  FileRange signedRange;                        // file offsets
};

std::vector<SignCase> SignCases() {
  return {
      {"Tirn2", [] { return std::make_unique<CTirn2OTAGenOper>(kMarkerAbsent); }, 1024, 112, 368, 752, {512, 512 + 736}},
      {"STirn2", [] { return std::make_unique<CSTirn2OTAGenOper>(kMarkerAbsent); }, 1024, 112, 368, 752, {512, 512 + 744}},
      {"Tirn3", [] { return std::make_unique<CTirn3OTAGenOper>(kMarkerAbsent); }, 1024, 112, 368, 752, {512, 512 + 744}},
      {"Tirn3Pro", [] { return std::make_unique<CTirn3ProOTAGenOper>(kMarkerAbsent); }, 1280, 528, 1168, 0, {512 + 384, 1792}},
      {"Tirn4", [] { return std::make_unique<CTirn4OTAGenOper>(kMarkerAbsent); }, 1280, 528, 1168, 0, {512 + 384, 1792}},
  };
}

TEST(OtaSigning, KeyAndSignatureLandInTheirFieldsAndAreCovered) {
  test::TempDir dir;
  test::OracleBatch oracle(dir);
  for (const SignCase& c : SignCases()) {
    for (int check : {kOtaCheckCrc, kOtaCheckSha256, kOtaCheckNone}) {
      const std::string label = std::string(c.name) + " check " + std::to_string(check);
      SCOPED_TRACE(label);
      // The log is shared with the loader and with every key it creates. It records the path, the
      // hash handed over for signing, the load count and the live key count.
      auto log = std::make_shared<test::FakeKeyLog>();
      auto gen = c.make();
      gen->SetKeyLoader(test::FakeKeyLoader(log));
      ASSERT_TRUE(gen->InitOTAHeader(c.size));
      // The space in the path checks that the path reaches the loader unchanged.
      gen->SetRsaKeyPath("/keys/ota key.pem");
      gen->SetCheckType(check);
      gen->SetOTAVersion(1, 2, 3, 4);
      gen->SetOTAImageEntry(gen->GetOTAImageName(2, 0), 0x00820000, 0x3000);
      auto out = gen->GenerateOTAHeader();
      ASSERT_FALSE(out.empty()) << gen->LastError();
      EXPECT_EQ(log->lastPath, "/keys/ota key.pem");
      // A count of 0 means the key was destroyed before GenerateOTAHeader returned.
      EXPECT_EQ(log->alive, 0);

      const size_t h = 512;
      EXPECT_EQ(Slice(out, h + c.modulusAt, h + c.modulusAt + 256), test::FakeKey::ModulusBytes());
      // The exponent is stored big-endian as 00 01 00 01, that is 65537.
      EXPECT_EQ(Slice(out, h + c.exponentAt, h + c.exponentAt + 4), (Bytes{0, 1, 0, 1}));
      const Bytes signature = Slice(out, h + c.signatureAt, h + c.signatureAt + 256);
      // The hash given to the key must be the SHA-256 of the signed range.
      oracle.Sha256(label + " signed hash", out, {c.signedRange}, test::Hex(log->signedHash));
      // FakeKey repeats the hash across the signature. Because 256 is a multiple of 32, both the
      // first and the last 32 bytes equal the hash, which shows the signature was copied whole and
      // in order.
      EXPECT_EQ(Slice(signature, 0, 32), log->signedHash);
      EXPECT_EQ(Slice(signature, 224, 256), log->signedHash);

      if (c.size == 1280) {
        // Between the modulus and the version nothing is written.
        EXPECT_EQ(Slice(out, h + 784, h + 916), Bytes(132, 0xFF));
        // The CRC and digest ranges cover the modulus (528) and the exponent (1168) but not the
        // signature (0..256), and they still hold after signing.
        oracle.Crc(label, out, {{h + 418, h + 1280}}, U16At(out, h + 416));
        oracle.Sha256(label, out, {{h + 416, h + 1280}}, test::Hex(Slice(out, h + 384, h + 416)));
      } else if (check == kOtaCheckCrc) {
        // The classic CRC covers the modulus at 112 and the exponent at 368 but stops before the
        // signature at 752.
        oracle.Crc(label, out, {{h + 12, h + 752}, {h + 1008, h + 1024}}, U16At(out, h + 6));
      } else if (check == kOtaCheckSha256) {
        oracle.Sha256(label, out, {{h + 12, h + 372}, {h + 404, h + 752}, {h + 1008, h + 1024}},
                      test::Hex(Slice(out, h + 372, h + 404)));
      }
    }
  }
  oracle.Check();
}

TEST(OtaSigning, LoadAndSignFailuresGiveNothingAndAReason) {
  for (const SignCase& c : SignCases()) {
    SCOPED_TRACE(c.name);
    struct Failure {
      const char* path;
      int signResult;
      const char* reasonPart;
    };
    // A load failure and a sign result of 1 or -1 must all end without output. Both a positive and
    // a negative result count as failure.
    for (const Failure& f : {Failure{"missing.pem", 0, "no such key"}, Failure{"key.pem", 1, "fake signing refused"},
                             Failure{"key.pem", -1, "fake signing refused"}}) {
      SCOPED_TRACE(f.signResult);
      auto log = std::make_shared<test::FakeKeyLog>();
      auto gen = c.make();
      gen->SetKeyLoader(test::FakeKeyLoader(log, f.signResult));
      ASSERT_TRUE(gen->InitOTAHeader(c.size));
      gen->SetRsaKeyPath(f.path);
      EXPECT_TRUE(gen->GenerateOTAHeader().empty());
      EXPECT_NE(gen->LastError().find(f.reasonPart), std::string::npos) << gen->LastError();
      // The key is destroyed on the failure paths too.
      EXPECT_EQ(log->alive, 0);
    }
  }
}

TEST(OtaSigning, DefaultLoaderReadsKeyFiles) {
  test::TempDir dir;
  CTirn2OTAGenOper gen(kMarkerAbsent);
  ASSERT_TRUE(gen.InitOTAHeader(1024));
  // No loader is set here, so the generator's own loader tries to read a file that does not exist.
  gen.SetRsaKeyPath((dir / "missing.pem").string());
  EXPECT_TRUE(gen.GenerateOTAHeader().empty());
  EXPECT_NE(gen.LastError().find("the key file cannot be read"), std::string::npos) << gen.LastError();
}

TEST(OtaSigning, WithoutKeyPathNothingIsLoaded) {
  for (const SignCase& c : SignCases()) {
    SCOPED_TRACE(c.name);
    auto log = std::make_shared<test::FakeKeyLog>();
    auto gen = c.make();
    gen->SetKeyLoader(test::FakeKeyLoader(log));
    ASSERT_TRUE(gen->InitOTAHeader(c.size));
    EXPECT_FALSE(gen->GenerateOTAHeader().empty());
    // Without a key path the loader is never called, yet generation still succeeds.
    EXPECT_EQ(log->loads, 0);
  }
  // Tirn3Plus never signs, whatever the key path.
  auto log = std::make_shared<test::FakeKeyLog>();
  CTirn3PlusOTAGenOper plus(kMarkerAbsent);
  plus.SetKeyLoader(test::FakeKeyLoader(log));
  plus.SetRsaKeyPath("key.pem");
  ASSERT_TRUE(plus.InitOTAHeader(1024));
  EXPECT_FALSE(plus.GenerateOTAHeader().empty());
  // Even with a key path, Tirn3Plus never calls the loader.
  EXPECT_EQ(log->loads, 0);
}

}  // namespace
}  // namespace tessaly
