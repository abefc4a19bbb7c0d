// The bytes of generated OTA headers, checked against outside oracles:
// python3 for the CRC, sha256sum for the digest, and the pack operators'
// own image check for the files as a whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "core/digest.h"
#include "operators/stirn2packoper.h"
#include "operators/tirn2packoper.h"
#include "ota/otagenerators.h"
#include "platform/files.h"
#include "platform/md5.h"
#include "tests/ota/otatestutil.h"

namespace tessaly {
namespace {

using test::FileRange;
using test::kMarkerAbsent;
using test::U16At;
using test::U32At;

using Bytes = std::vector<uint8_t>;

// Rows as the sample program writes them: each image of the bank at
// 0x00810000 (0x04010000 for 1280-byte headers) in 0x10000 steps, 0x1000
// bytes, version 1.2.3.4.
void FillRows(CBaseOTAGenOper& gen, int headerSize) {
  gen.SetOTAVersion(1, 2, 3, 4);
  const uint32_t base = headerSize == 1280 ? 0x04010000 : 0x00810000;
  // Rows run until the first empty bank-0 name. Row i gets base + 0x10000 * i, so for a 1280-byte
  // header row 2 lands at 0x04030000, the value checked for slot 8 in the later-layout test.
  for (uint32_t i = 0; !gen.GetOTAImageName(i, 0).empty(); ++i) {
    gen.SetOTAImageEntry(gen.GetOTAImageName(i, 0), base + 0x10000 * i, 0x1000);
  }
}

// InitOTAHeader must come first, because it resets the buffer that the setters fill. A single flag
// turns on both the single-bank and the auto-enter-DFU options. On failure the generator's
// LastError is printed with the test result.
Bytes Generate(CBaseOTAGenOper& gen, int headerSize, int check, bool options) {
  EXPECT_TRUE(gen.InitOTAHeader(headerSize));
  gen.SetCheckType(check);
  gen.SetSingleBankOTA(options);
  gen.SetAutoEnterDFU(options);
  FillRows(gen, headerSize);
  auto out = gen.GenerateOTAHeader();
  EXPECT_FALSE(out.empty()) << gen.LastError();
  return Bytes(out.begin(), out.end());
}

// The TLV area for version 1.2.3.4 (field bytes 04 03 02 01).
Bytes GoldenTlv(uint16_t size, uint16_t imageId, int icRecord) {
  // Sizes and ids are split into little-endian bytes: 1024 = 0x0400 gives s0 = 0x00, s1 = 0x04,
  // and 1280 gives 0x00, 0x05.
  const uint8_t s0 = static_cast<uint8_t>(size), s1 = static_cast<uint8_t>(size >> 8);
  const uint8_t i0 = static_cast<uint8_t>(imageId), i1 = static_cast<uint8_t>(imageId >> 8);
  // The area starts zero-filled, so the 32-byte value of record 3 and everything after the last
  // record stay zero.
  Bytes tlv(512, 0);
  size_t at = 0;
  // Each record is written as a 2-byte little-endian type, a 1-byte length, then the value. For
  // example 01 00 02 00 08 is type 1, length 2, value 0x0800.
  const auto put = [&](std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) tlv[at++] = b;
  };
  put({0x01, 0x00, 0x02, 0x00, 0x08});                // Bin ID 0x0800
  put({0x02, 0x00, 0x04, 0x04, 0x03, 0x02, 0x01});    // 2: version field
  put({0x03, 0x00, 0x20});                            // 3: 32 zeros
  // These bytes are skipped rather than written, because they are already zero.
  at += 32;
  put({0x04, 0x00, 0x04, s0, s1, 0x00, 0x00});        // file size S
  put({0x11, 0x00, 0x01, 0x01});                      // 17: 1
  put({0x12, 0x00, 0x02, i0, i1});                    // image id
  put({0x14, 0x00, 0x04, s0, s1, 0x00, 0x00});        // 20: S
  put({0x15, 0x00, 0x01, 0x00});                      // 21: byte 1 of the header
  put({0x16, 0x00, 0x04, 0x04, 0x03, 0x02, 0x01});    // version
  // 5+7+3+32+7+4+5+7+4+7 = 81 bytes, so an optional IC record starts at 81 and its value byte sits
  // at 84.
  EXPECT_EQ(at, 81u);
  // A negative icRecord leaves the record out, as the classic layouts and Tirn3Plus expect.
  // Tirn3Pro writes 14 and Tirn4 writes 15 at byte 84.
  if (icRecord >= 0) put({0x00, 0x01, 0x01, static_cast<uint8_t>(icRecord)});
  return tlv;
}

// Copies the half-open range [begin, end). The caller must keep end within b.size().
Bytes Slice(const Bytes& b, size_t begin, size_t end) { return Bytes(b.begin() + begin, b.begin() + end); }

// File offsets of the classic check ranges (header size S).
std::vector<FileRange> ClassicCrcRanges(uint32_t s) { return {{512 + 12, 512 + s - 272}, {512 + s - 16, 512 + s}}; }
// Same as the CRC ranges but with header bytes 372..404, the digest field itself, cut out. For S =
// 1024 this gives file ranges 524..884, 916..1264 and 1520..1536. Both range sets skip the first
// 12 header bytes, which hold the CRC word, and the 256 signature bytes from S - 272 to S - 16.
std::vector<FileRange> ClassicDigestRanges(uint32_t s) {
  return {{512 + 12, 512 + 372}, {512 + 404, 512 + s - 272}, {512 + s - 16, 512 + s}};
}

using Factory = std::function<std::unique_ptr<CBaseOTAGenOper>()>;

TEST(OtaHeaderFormat, ClassicHeadersByCheckTypeAndOptions) {
  const std::vector<std::pair<const char*, Factory>> gens = {
      {"Tirn2", [] { return std::make_unique<CTirn2OTAGenOper>(kMarkerAbsent); }},
      {"STirn2", [] { return std::make_unique<CSTirn2OTAGenOper>(kMarkerAbsent); }},
      {"Tirn3", [] { return std::make_unique<CTirn3OTAGenOper>(kMarkerAbsent); }},
  };
  // dir is declared before oracle, so it outlives the batch that writes its files into it.
  test::TempDir dir;
  test::OracleBatch oracle(dir);
  for (const auto& [name, make] : gens) {
    for (int check : {kOtaCheckCrc, kOtaCheckSha256, kOtaCheckNone}) {
      for (bool options : {false, true}) {
        const std::string label = std::string(name) + " check " + std::to_string(check) + (options ? " options" : "");
        SCOPED_TRACE(label);
        auto gen = make();
        const Bytes file = Generate(*gen, 1024, check, options);
        // 512 TLV bytes plus the 1024-byte header.
        ASSERT_EQ(file.size(), 1536u);
        EXPECT_EQ(Slice(file, 0, 512), GoldenTlv(1024, 0x2790, -1));
        // Each option word reads 0xFFFF when its option is off.
        EXPECT_EQ(U16At(file, 512 + 44), options ? kAutoEnterDfuWord : 0xFFFF);
        EXPECT_EQ(U16At(file, 512 + 46), options ? kSingleBankOtaWord : 0xFFFF);
        // No key: the key and signature areas keep 0xFF.
        EXPECT_EQ(Slice(file, 512 + 112, 512 + 372), Bytes(260, 0xFF));
        // The signature area is header 752..1008, that is S - 272 to S - 16 for S = 1024.
        EXPECT_EQ(Slice(file, 512 + 752, 512 + 1008), Bytes(256, 0xFF));
        // The version sits right after the 32-byte digest field at 372..404.
        EXPECT_EQ(U32At(file, 512 + 404), 0x01020304u);
        const Bytes digest = Slice(file, 512 + 372, 512 + 404);
        if (check == kOtaCheckCrc) {
          // A zero CRC would also write the marker at byte 372 and make the digest check below
          // fail, so that case is excluded here.
          ASSERT_NE(U16At(file, 512 + 6), 0);  // the CRC-zero rule has its own test
          oracle.Crc(label, file, ClassicCrcRanges(1024), U16At(file, 512 + 6));
          // Under the CRC check the digest field is left as 0xFF.
          EXPECT_EQ(digest, Bytes(32, 0xFF));
        } else if (check == kOtaCheckSha256) {
          // Under the SHA-256 check the CRC word stays zero.
          EXPECT_EQ(U16At(file, 512 + 6), 0);
          oracle.Sha256(label, file, ClassicDigestRanges(1024), test::Hex(digest));
        } else {
          EXPECT_EQ(U16At(file, 512 + 6), 0);
          // With no check, the digest field is zeroed rather than left as 0xFF, and bit 0x0200 of
          // the word at header 2 is cleared.
          EXPECT_EQ(digest, Bytes(32, 0));
          EXPECT_EQ(U16At(file, 512 + 2) & 0x0200, 0);
        }
      }
    }
  }
  // Runs python3 and sha256sum once each for all 18 combinations and reports any mismatch under
  // its label.
  oracle.Check();
}

TEST(OtaHeaderFormat, LaterLayoutsIgnoreCheckTypeAndOptions) {
  struct Case {
    const char* name;
    Factory make;
    int size;
    uint16_t imageId;
    int icRecord;
  };
  const std::vector<Case> cases = {
      {"Tirn3Plus", [] { return std::make_unique<CTirn3PlusOTAGenOper>(kMarkerAbsent); }, 1024, 0x2790, -1},
      {"Tirn3Pro", [] { return std::make_unique<CTirn3ProOTAGenOper>(kMarkerAbsent); }, 1280, 0x37A0, 14},
      {"Tirn4", [] { return std::make_unique<CTirn4OTAGenOper>(kMarkerAbsent); }, 1280, 0x37A0, 15},
  };
  test::TempDir dir;
  test::OracleBatch oracle(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto gen = c.make();
    // The same generator is reused; each Generate call reinitializes it, so every later
    // combination must reproduce this first file byte for byte.
    const Bytes first = Generate(*gen, c.size, kOtaCheckCrc, false);
    for (int check : {kOtaCheckSha256, kOtaCheckNone}) {
      for (bool options : {false, true}) EXPECT_EQ(Generate(*gen, c.size, check, options), first);
    }
    EXPECT_EQ(Slice(first, 0, 512), GoldenTlv(static_cast<uint16_t>(c.size), c.imageId, c.icRecord));
    // Tirn3Plus has no check fields, so it gets no oracle calls and skips the 1280-byte checks
    // below.
    if (c.size == 1024) {
      // Tirn3Plus: nothing before header byte 434, no check, no signature.
      EXPECT_EQ(Slice(first, 512, 512 + 434), Bytes(434, 0xFF));
      EXPECT_EQ(U32At(first, 512 + 932), 0x01020304u);
      continue;
    }
    // The CRC is stored at header 416 and covers 418..1280.
    oracle.Crc(c.name, first, {{512 + 418, 512 + 1280}}, U16At(first, 512 + 416));
    // The digest range starts at 416 and so includes the CRC word. The digest therefore has to be
    // computed over the CRC as already written.
    oracle.Sha256(c.name, first, {{512 + 416, 512 + 1280}}, test::Hex(Slice(first, 512 + 384, 512 + 416)));
    // Without a key the signature and key areas keep 0xFF and are covered.
    EXPECT_EQ(Slice(first, 512, 512 + 384), Bytes(384, 0xFF));
    EXPECT_EQ(Slice(first, 512 + 528, 512 + 784), Bytes(256, 0xFF));
    EXPECT_EQ(Slice(first, 512 + 1072, 512 + 1280), Bytes(208, 0xFF));
    // In the 1280-byte layout the version sits at header 916.
    EXPECT_EQ(U32At(first, 512 + 916), 0x01020304u);
    // The entry of "Bank0 APP Image" (index 2) lies in slot 8.
    EXPECT_EQ(U32At(first, 1496), 0x04010000u + 0x20000u);
  }
  oracle.Check();
}

TEST(OtaHeaderFormat, Tirn3ProAndTirn4DifferOnlyInTheIcRecord) {
  CTirn3ProOTAGenOper pro(kMarkerAbsent);
  CTirn4OTAGenOper tirn4(kMarkerAbsent);
  // Both get the same IC type, yet the record values below are 14 and 15, so the record value
  // comes from the generator class.
  pro.SetICType(0x21);
  tirn4.SetICType(0x21);
  const Bytes a = Generate(pro, 1280, kOtaCheckCrc, false);
  const Bytes b = Generate(tirn4, 1280, kOtaCheckCrc, false);
  ASSERT_EQ(a.size(), b.size());
  std::vector<size_t> differ;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) differ.push_back(i);
  }
  // Byte 84 is the IC record's value in the TLV area. That area lies outside the header's check
  // ranges, so the CRC is unchanged too.
  EXPECT_EQ(differ, std::vector<size_t>{84});
  EXPECT_EQ(a[84], 14);
  EXPECT_EQ(b[84], 15);
}

TEST(OtaHeaderFormat, FirstCrcOfZeroMarksByte372) {
  test::TempDir dir;
  CTirn2OTAGenOper gen(kMarkerAbsent);
  const Bytes base = Generate(gen, 1024, kOtaCheckCrc, false);
  // Search the size of entry 0 (file offset 924) that makes the CRC 0.
  const auto ranges = ClassicCrcRanges(1024);
  Bytes probe = base;
  // CalcCrc16 takes the previous CRC as its seed, so the CRC of 524..924 is computed once and only
  // the part from the size field onward is redone per candidate.
  const uint16_t prefix = CalcCrc16(0, probe.data() + ranges[0].first, 924 - ranges[0].first);
  std::optional<uint16_t> found;
  // Tries each 16-bit size until the first one for which both ranges together give CRC 0. Up to
  // 65536 tries are made.
  for (uint32_t size = 0; size <= 0xFFFF && !found; ++size) {
    probe[924] = static_cast<uint8_t>(size);
    probe[925] = static_cast<uint8_t>(size >> 8);
    // Continues from 924 to the end of the first range (file 1264), then runs over the second
    // range (1520..1536).
    uint16_t crc = CalcCrc16(prefix, probe.data() + 924, static_cast<uint16_t>(ranges[0].second - 924));
    crc = CalcCrc16(crc, probe.data() + ranges[1].first, static_cast<uint16_t>(ranges[1].second - ranges[1].first));
    if (crc == 0) found = static_cast<uint16_t>(size);
  }
  ASSERT_TRUE(found);
  // The generator is reinitialized and the rows refilled, so that entry 0's size is the only
  // change from the base file.
  ASSERT_TRUE(gen.InitOTAHeader(1024));
  FillRows(gen, 1024);
  gen.SetOTAImageEntry("Bank0 Secure Boot Loader Image", 0x00810000, *found);
  auto out = gen.GenerateOTAHeader();
  ASSERT_FALSE(out.empty());
  const Bytes file(out.begin(), out.end());
  // A zero CRC is marked by writing 0 into the first digest byte. The other 31 digest bytes keep
  // 0xFF.
  EXPECT_EQ(file[512 + 372], 0);
  EXPECT_EQ(Slice(file, 512 + 373, 512 + 404), Bytes(31, 0xFF));
  Bytes unchanged = file;
  // Putting 0xFF back into byte 372 restores a CRC of 0. This shows the zero was found before the
  // marker was written.
  unchanged[512 + 372] = 0xFF;
  EXPECT_EQ(test::PythonCrc16(dir, unchanged, ranges), 0);
  // Byte 372 (file 884) lies inside the first CRC range. The stored CRC is therefore recomputed
  // over the marked bytes, and the marker makes it nonzero.
  EXPECT_EQ(U16At(file, 512 + 6), test::PythonCrc16(dir, file, ranges));
  EXPECT_NE(U16At(file, 512 + 6), 0);
}

TEST(OtaHeaderFormat, LaterChangesNeedANewGeneration) {
  CTirn2OTAGenOper gen(kMarkerAbsent);
  const Bytes first = Generate(gen, 1024, kOtaCheckCrc, false);
  gen.SetOTAVersion(9, 9, 9, 9);
  // A setter alone does not touch the buffer: the TLV area and the CRC keep their old values until
  // GenerateOTAHeader runs again.
  EXPECT_EQ(Slice(Bytes(gen.Buffer().begin(), gen.Buffer().end()), 0, 512), Slice(first, 0, 512));
  EXPECT_EQ(U16At(gen.Buffer(), 512 + 6), U16At(first, 512 + 6));
  auto again = gen.GenerateOTAHeader();
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again[8], 9);
  EXPECT_NE(U16At(again, 512 + 6), U16At(first, 512 + 6));
}

// Unsigned headers from the factory pass the pack operator's own check of
// an OTA header file and show their version.
TEST(OtaHeaderFormat, HeadersPassTheirOperatorsImageCheck) {
  test::TempDir dir;
  struct Case {
    int32_t chip;
    std::function<std::unique_ptr<CBasePackOper>()> oper;
  };
  const std::vector<Case> cases = {
      {0x6093C, [] { return std::make_unique<CTirn2PackOper>(kMarkerAbsent); }},
      {0x6093D, [] { return std::make_unique<CSTirn2PackOper>(kMarkerAbsent); }},
  };
  for (const Case& c : cases) {
    for (int check : {kOtaCheckCrc, kOtaCheckSha256, kOtaCheckNone}) {
      SCOPED_TRACE(std::to_string(c.chip) + " check " + std::to_string(check));
      auto gen = CreateOtaGenerator(c.chip, kMarkerAbsent);
      // OtaHeaderSizeFor supplies the header size for the chip, so both chips here yield the
      // 1536-byte file of a 1024-byte header.
      const Bytes file = Generate(*gen, OtaHeaderSizeFor(c.chip), check, false);
      // Each file is named after the MD5 of its bytes, in the pattern the sample program uses.
      const auto path = dir / ("OTAHeader_Bank0-" + Md5Hex(file) + ".bin");
      ASSERT_TRUE(WriteFileChecked(path, file));
      auto oper = c.oper();
      // A return of 0 means the operator accepted the file.
      EXPECT_EQ(oper->CheckImageFile("Bank0 OTA Header File", path.string()), 0);
      EXPECT_EQ(oper->GetImageVersionString(path.string()), "1.2.3.4");
      // Another chip's header is refused by the chip byte.
      const int32_t other = c.chip == 0x6093C ? 0x6093D : 0x6093C;
      auto otherGen = CreateOtaGenerator(other, kMarkerAbsent);
      const Bytes foreign = Generate(*otherGen, 1024, check, false);
      const auto foreignPath = dir / ("OTAHeader_Bank0-" + Md5Hex(foreign) + ".bin");
      ASSERT_TRUE(WriteFileChecked(foreignPath, foreign));
      // The operator answers 103 for the other chip's header, where it answered 0 for its own.
      EXPECT_EQ(oper->CheckImageFile("Bank0 OTA Header File", foreignPath.string()), 103);
    }
  }
}

}  // namespace
}  // namespace tessaly

namespace tessaly {
namespace {

// The sample program writes under the file's MD5 into the current folder.
TEST(OtaHeaderSample, WritesTheHeaderUnderItsMd5) {
  struct Case {
    const char* args;
    size_t size;
    const char* bank;
    const char* checkedAs;  // row of the Tirn2 family's check, or ""
    int32_t chip;
  };
  const std::vector<Case> cases = {
      {"6093C 0 crc", 1536, "0", "Bank0 OTA Header File", 0x6093C},
      {"0x6093D 1 sha", 1536, "1", "Bank1 OTA Header File", 0x6093D},
      {"609310 1 none", 1792, "1", "", 0x609310},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    test::TempDir dir;
    // The sample is run from inside dir, because it writes into the current folder. It prints the
    // written path on its first output line.
    const std::string out = test::RunCommand("cd " + test::ShellQuote(dir.path().string()) + " && " +
                                             test::ShellQuote(TESSALY_OTA_SAMPLE) + " " + c.args);
    ASSERT_FALSE(out.empty());
    const std::filesystem::path path = out.substr(0, out.find('\n'));
    EXPECT_EQ(path.parent_path(), dir.path());
    const Bytes file = test::ReadAll(path);
    ASSERT_EQ(file.size(), c.size);
    // md5sum prints the 32 hex digits first, and those must match the name the sample chose.
    const std::string md5 = test::RunCommand("md5sum " + test::ShellQuote(path.string())).substr(0, 32);
    EXPECT_EQ(path.filename().string(), std::string("OTAHeader_Bank") + c.bank + "-" + md5 + ".bin");
    // 0x609310 has no pack-operator check in this test, so its image entries are checked directly.
    if (c.chip == 0x609310) {
      // The five fixed images of bank 1 are no rows: Confirm enters them.
      auto gen = CreateOtaGenerator(c.chip, kMarkerAbsent);
      EXPECT_EQ(U32At(file, gen->GetOTAImageEntryOffset(11)), 0x04181000u);  // PMC Patch
      EXPECT_EQ(U32At(file, gen->GetOTAImageEntryOffset(2)), 0x04010000u + 2 * 0x10000u);
      // Entry 18 holds step 13, five fewer than its index, which matches the five fixed images
      // that get no row.
      EXPECT_EQ(U32At(file, gen->GetOTAImageEntryOffset(18)), 0x04010000u + 13 * 0x10000u);
      continue;
    }
    std::unique_ptr<CBasePackOper> oper;
    if (c.chip == 0x6093C) oper = std::make_unique<CTirn2PackOper>(kMarkerAbsent);
    else oper = std::make_unique<CSTirn2PackOper>(kMarkerAbsent);
    EXPECT_EQ(oper->CheckImageFile(c.checkedAs, path.string()), 0);
    EXPECT_EQ(oper->GetImageVersionString(path.string()), "1.2.3.4");
  }
}

}  // namespace
}  // namespace tessaly
