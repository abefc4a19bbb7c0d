/*
 * Table-driven tests of the six OTA header generator classes and of CreateOtaGenerator. Each
 * generator is built from a MarkerProbe and answers name, entry-offset and default-size queries
 * without a buffer. InitOTAHeader then makes the buffer: 512 bytes ahead of a header of the
 * requested size. Header offsets therefore gain 512 in the checks, while GetOTAImageEntryOffset
 * already returns buffer offsets (936 = 512 + 424). The tests check flags, entry writes, refused
 * sizes, the reset done by a second Init, and the bytes handed to a fake key for signing, whose
 * hashes an OracleBatch compares in one go.
 */
#include "ota/otagenerators.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/ota/otatestutil.h"

namespace tessaly {
namespace {

using test::kMarkerAbsent;
using test::kMarkerPresent;
using test::U16At;
using test::U32At;

using Factory = std::function<std::unique_ptr<COTALayoutGenOper>(const MarkerProbe&)>;

// Wraps a constructor taking a MarkerProbe into a Factory, so one table can hold six classes; the
// unique_ptr<T> converts to the base pointer.
template <typename T>
Factory Make() {
  return [](const MarkerProbe& probe) { return std::make_unique<T>(probe); };
}

// One row per generation; the paired fields hold the answer without and with the marker present.
struct GeneratorCase {
  const char* name;
  Factory make;
  // Header bytes after the 512-byte area; InitOTAHeader must accept this size.
  int headerSize;
  uint32_t images;            // without / with the marker
  uint32_t imagesWithMarker;
  // The bank-0 name at index 9, or "" when the list ends before it, as with Tirn2's nine names.
  std::string index9;         // bank 0, without / with the marker
  std::string index9WithMarker;
  // Already a buffer offset: for the 1024-byte generations, 936 is 512 + 424.
  int offsetOfIndex2;
  // Read as a little-endian 16-bit word: Tirn2's fresh bytes 0x7F, 0xFF at header offset 2 give
  // 0xFF7F.
  uint32_t flagsAt;           // header offset
  uint16_t flagsBelow16MB;
  uint16_t flagsFrom16MB;
  uint16_t flagsNoCheck;      // after a "No Check" generation
  // Whether 0xFFFFFFFF in an address or size is stored as is, or as 0.
  bool allOnesKept;
  // Header offsets of the bytes whose SHA-256 the key signs, the end being one past the last byte,
  // as 1280 for a 1280-byte header shows. nullopt means no key is loaded at all.
  std::optional<std::pair<uint32_t, uint32_t>> signedRange;  // header offsets
};

// The marker shrinks STirn2 and Tirn3 from ten names to nine, dropping Bank0 Upperstack Image at
// index 9. It grows Tirn3Plus from ten to eleven.
std::vector<GeneratorCase> Cases() {
  const std::string up = "Bank0 Upperstack Image";
  return {
      {"Tirn2", Make<CTirn2OTAGenOper>(), 1024, 9, 9, "", "", 936, 2, 0xFF7F, 0xFD7F, 0xFD7F, true, {{0, 736}}},
      {"STirn2", Make<CSTirn2OTAGenOper>(), 1024, 10, 9, up, "", 936, 2, 0xFF7F, 0xFF7F, 0xFD7F, true, {{0, 744}}},
      {"Tirn3", Make<CTirn3OTAGenOper>(), 1024, 10, 9, up, "", 936, 2, 0x1B7F, 0x1B7F, 0x197F, false, {{0, 744}}},
      {"Tirn3Plus", Make<CTirn3PlusOTAGenOper>(), 1024, 10, 11, up, up, 1464, 436, 0x1B7F, 0x1B7F, 0x1B7F, false,
       std::nullopt},
      {"Tirn3Pro", Make<CTirn3ProOTAGenOper>(), 1280, 19, 19, "Bank0 APP Data 6", "Bank0 APP Data 6", 1496, 420,
       0x1B7F, 0x1B7F, 0x1B7F, false, {{384, 1280}}},
      {"Tirn4", Make<CTirn4OTAGenOper>(), 1280, 19, 19, "Bank0 APP Data 6", "Bank0 APP Data 6", 1496, 420, 0x1B7F,
       0x1B7F, 0x1B7F, false, {{384, 1280}}},
  };
}

// Counts names up to the first empty one, so it assumes the list has no gap.
uint32_t CountNames(const CBaseOTAGenOper& gen, int bank) {
  uint32_t n = 0;
  while (!gen.GetOTAImageName(n, bank).empty()) ++n;
  return n;
}

TEST(OtaGenerators, TableOfGenerations) {
  test::TempDir dir;
  test::OracleBatch oracle(dir);
  for (const GeneratorCase& c : Cases()) {
    // Each generation runs twice, with a fresh generator for each answer of the probe.
    for (const bool marker : {false, true}) {
      const std::string label = std::string(c.name) + (marker ? " with marker" : " without marker");
      SCOPED_TRACE(label);
      auto gen = c.make(marker ? kMarkerPresent : kMarkerAbsent);

      // Queries work before any InitOTAHeader.
      EXPECT_EQ(CountNames(*gen, 0), marker ? c.imagesWithMarker : c.images);
      EXPECT_EQ(CountNames(*gen, 1), marker ? c.imagesWithMarker : c.images);
      EXPECT_EQ(gen->GetOTAImageName(9, 0), marker ? c.index9WithMarker : c.index9);
      EXPECT_EQ(gen->GetOTAImageEntryOffset(2), c.offsetOfIndex2);
      // One past the last index yields offset 0 and default size 0.
      EXPECT_EQ(gen->GetOTAImageEntryOffset(CountNames(*gen, 0)), 0);
      EXPECT_EQ(gen->GetOTAImageDefaultSize(CountNames(*gen, 0)), 0u);
      EXPECT_TRUE(gen->Buffer().empty());

      // Flags after InitOTAHeader, with the flash below and from 16 MiB.
      for (const int below : {1, 0}) {
        gen->SetFlashBelow16MB(below);
        ASSERT_TRUE(gen->InitOTAHeader(c.headerSize)) << gen->LastError();
        EXPECT_EQ(gen->Buffer().size(), static_cast<size_t>(c.headerSize) + 512);
        EXPECT_EQ(U16At(gen->Buffer(), 512 + c.flagsAt), below ? c.flagsBelow16MB : c.flagsFrom16MB);
      }
      gen->SetFlashBelow16MB(1);
      ASSERT_TRUE(gen->InitOTAHeader(c.headerSize));
      // Generating with "No Check" changes the flags even below 16 MiB; for example, Tirn3's
      // 0x1B7F becomes 0x197F.
      gen->SetCheckType(kOtaCheckNone);
      auto out = gen->GenerateOTAHeader();
      ASSERT_EQ(out.size(), static_cast<size_t>(c.headerSize) + 512) << gen->LastError();
      EXPECT_EQ(U16At(out, 512 + c.flagsAt), c.flagsNoCheck);

      // 0xFFFFFFFF in an entry: kept or stored as 0, address and size apart;
      // values below it stay as they are.
      ASSERT_TRUE(gen->InitOTAHeader(c.headerSize));
      const std::string first = gen->GetOTAImageName(0, 0);
      const int at = gen->GetOTAImageEntryOffset(0);
      // The all-ones value goes once into the address and once into the size. Meanwhile 0x80000000
      // in the other field shows that values below it are kept.
      gen->SetOTAImageEntry(first, 0xFFFFFFFF, 0x80000000);
      EXPECT_EQ(U32At(gen->Buffer(), at), c.allOnesKept ? 0xFFFFFFFFu : 0u);
      EXPECT_EQ(U32At(gen->Buffer(), at + 4), 0x80000000u);
      gen->SetOTAImageEntry(first, 0x80000000, 0xFFFFFFFF);
      EXPECT_EQ(U32At(gen->Buffer(), at), 0x80000000u);
      EXPECT_EQ(U32At(gen->Buffer(), at + 4), c.allOnesKept ? 0xFFFFFFFFu : 0u);

      // The signed range: the hash the key is asked to sign.
      auto log = std::make_shared<test::FakeKeyLog>();
      // The fake loader logs how many keys were loaded, the hash each was asked to sign, and how
      // many are still alive.
      gen->SetKeyLoader(test::FakeKeyLoader(log));
      gen->SetRsaKeyPath("key.pem");
      // CRC is chosen yet a key path is set, so whether a signature is made depends on the key
      // path, not on the check type.
      gen->SetCheckType(kOtaCheckCrc);
      ASSERT_TRUE(gen->InitOTAHeader(c.headerSize));
      out = gen->GenerateOTAHeader();
      ASSERT_FALSE(out.empty()) << gen->LastError();
      if (c.signedRange) {
        // The range is shifted by 512 into the output buffer. The oracle hashes these bytes and
        // queues a comparison with the hash the fake key received.
        const std::vector<test::FileRange> range = {{512 + c.signedRange->first, 512 + c.signedRange->second}};
        EXPECT_EQ(log->loads, 1);
        oracle.Sha256(label + " signed hash", out, range, test::Hex(log->signedHash));
      } else {
        // Tirn3Plus loads no key even with a key path set.
        EXPECT_EQ(log->loads, 0);
      }
      // The log's count of live keys must be back to 0 once GenerateOTAHeader has returned.
      EXPECT_EQ(log->alive, 0);
    }
  }
  // Runs all the queued hash comparisons together.
  oracle.Check();
}

TEST(OtaGenerators, NamesOfBothBanksFillOneEntry) {
  CTirn3ProOTAGenOper pro(kMarkerAbsent);
  // Index 18 is Tirn3Pro's last name, and its entry sits at buffer offset 1440.
  EXPECT_EQ(pro.GetOTAImageEntryOffset(18), 1440);
  EXPECT_EQ(pro.GetOTAImageName(18, 0), "Bank0 Secure APP Image");

  CTirn3PlusOTAGenOper plusMarker(kMarkerPresent);
  EXPECT_EQ(plusMarker.GetOTAImageName(10, 1), "Bank1 Stack Patch Image");
  // Index 10 exists only in Tirn3Plus's eleven-name marker list; without the marker, the name is
  // "" and the offset 0.
  EXPECT_EQ(plusMarker.GetOTAImageEntryOffset(10), 1528);
  CTirn3PlusOTAGenOper plus(kMarkerAbsent);
  EXPECT_EQ(plus.GetOTAImageName(10, 1), "");
  EXPECT_EQ(plus.GetOTAImageEntryOffset(10), 0);

  CTirn2OTAGenOper gen(kMarkerAbsent);
  // Any bank but 0 is bank 1.
  EXPECT_EQ(gen.GetOTAImageName(2, 7), "Bank1 APP Image");
  EXPECT_EQ(gen.GetOTAImageName(2, 1), "Bank1 APP Image");
  EXPECT_EQ(gen.GetOTAImageName(2, 0), "Bank0 APP Image");
  // Tirn2 has no default size for index 0 or index 8.
  EXPECT_EQ(gen.GetOTAImageDefaultSize(1), 0xA000u);
  EXPECT_EQ(gen.GetOTAImageDefaultSize(2), 0x15000u);
  EXPECT_EQ(gen.GetOTAImageDefaultSize(0), 0u);
  EXPECT_EQ(gen.GetOTAImageDefaultSize(8), 0u);

  ASSERT_TRUE(gen.InitOTAHeader(1024));
  const std::vector<uint8_t> fresh(gen.Buffer().begin(), gen.Buffer().end());
  // Names match exactly, case included, and a name outside the generation's list writes nothing,
  // so the buffer stays byte for byte fresh.
  gen.SetOTAImageEntry("bank0 APP Image", 0x1000, 0x2000);
  gen.SetOTAImageEntry("Bank0 APP image", 0x1000, 0x2000);
  gen.SetOTAImageEntry("Bank0 Upperstack Image", 0x1000, 0x2000);
  EXPECT_EQ(std::vector<uint8_t>(gen.Buffer().begin(), gen.Buffer().end()), fresh);

  // Both banks' APP Image names lead to the entry at 936, so the later write replaces the earlier
  // one.
  gen.SetOTAImageEntry("Bank1 APP Image", 0x00812000, 0x3000);
  EXPECT_EQ(U32At(gen.Buffer(), 936), 0x00812000u);
  EXPECT_EQ(U32At(gen.Buffer(), 940), 0x3000u);
  gen.SetOTAImageEntry("Bank0 APP Image", 0x00813000, 0x4000);
  EXPECT_EQ(U32At(gen.Buffer(), 936), 0x00813000u);
  EXPECT_EQ(U32At(gen.Buffer(), 940), 0x4000u);
}

// The bytes InitOTAHeader alone leaves: TLV area 0, the generation's fixed
// fields, 0xFF everywhere else.
std::vector<uint8_t> FreshHeader(int size, std::vector<std::pair<uint32_t, std::vector<uint8_t>>> fields) {
  // The 512-byte area is zero and the header 0xFF. Each field's bytes are copied at 512 plus its
  // header offset.
  std::vector<uint8_t> out(512 + static_cast<size_t>(size), 0xFF);
  std::fill_n(out.begin(), 512, 0);
  for (const auto& [at, bytes] : fields) std::copy(bytes.begin(), bytes.end(), out.begin() + 512 + at);
  return out;
}

TEST(OtaGenerators, InitAloneWritesOnlyTheDefaults) {
  const std::vector<uint8_t> magic = {0xA5, 0x12, 0x5A, 0x5A};
  const std::vector<uint8_t> zero4 = {0, 0, 0, 0};
  const std::vector<uint8_t> zero8(8, 0);
  struct Case {
    const char* name;
    Factory make;
    int size;
    std::vector<uint8_t> expected;
  };
  // Each first field starts with the IC type byte: 12 for Tirn3 at header 0 and 15 for Tirn4 at
  // header 418, matching IcTypeSetReplacesTheDefault and the factory test. Two bytes later, 0x7F,
  // 0x1B read as the flags word 0x1B7F.
  const std::vector<Case> cases = {
      {"Tirn2", Make<CTirn2OTAGenOper>(), 1024,
       FreshHeader(1024, {{0, {5, 0, 0x7F, 0xFF, 0x90, 0x27}}, {8, zero4}, {48, magic}})},
      {"STirn2", Make<CSTirn2OTAGenOper>(), 1024,
       FreshHeader(1024, {{0, {5, 0, 0x7F, 0xFF, 0x90, 0x27}}, {8, zero4}, {48, magic}, {480, zero8}})},
      {"Tirn3", Make<CTirn3OTAGenOper>(), 1024,
       FreshHeader(1024, {{0, {12, 0, 0x7F, 0x1B, 0x90, 0x27}}, {8, zero4}, {48, magic}, {480, zero8}})},
      {"Tirn3Plus", Make<CTirn3PlusOTAGenOper>(), 1024,
       FreshHeader(1024, {{434, {16, 0, 0x7F, 0x1B, 0x90, 0x27}}, {480, magic}})},
      {"Tirn3Pro", Make<CTirn3ProOTAGenOper>(), 1280,
       FreshHeader(1280, {{418, {14, 0, 0x7F, 0x1B, 0xA0, 0x37}}, {424, zero4}, {464, magic}})},
      {"Tirn4", Make<CTirn4OTAGenOper>(), 1280,
       FreshHeader(1280, {{418, {15, 0, 0x7F, 0x1B, 0xA0, 0x37}}, {424, zero4}, {464, magic}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto gen = c.make(kMarkerAbsent);
    ASSERT_TRUE(gen->InitOTAHeader(c.size));
    EXPECT_EQ(std::vector<uint8_t>(gen->Buffer().begin(), gen->Buffer().end()), c.expected);

    // A generation with everything set, then a second Init: fresh again.
    gen->SetOTAVersion(1, 2, 3, 4);
    for (uint32_t i = 0; !gen->GetOTAImageName(i, 0).empty(); ++i) {
      gen->SetOTAImageEntry(gen->GetOTAImageName(i, 0), 0x00810000 + 0x10000 * i, 0x1000);
    }
    gen->SetSingleBankOTA(1);
    gen->SetAutoEnterDFU(1);
    gen->SetCheckType(kOtaCheckSha256);
    ASSERT_FALSE(gen->GenerateOTAHeader().empty());
    ASSERT_TRUE(gen->InitOTAHeader(c.size));
    EXPECT_EQ(std::vector<uint8_t>(gen->Buffer().begin(), gen->Buffer().end()), c.expected);
  }
}

TEST(OtaGenerators, IcTypeSetReplacesTheDefault) {
  CTirn3OTAGenOper gen(kMarkerAbsent);
  // Set before Init, the IC type replaces the default byte.
  gen.SetICType(0x1C);
  ASSERT_TRUE(gen.InitOTAHeader(1024));
  EXPECT_EQ(gen.Buffer()[512], 0x1C);
  CTirn4OTAGenOper tirn4(kMarkerAbsent);
  tirn4.SetICType(7);
  ASSERT_TRUE(tirn4.InitOTAHeader(1280));
  EXPECT_EQ(tirn4.Buffer()[512 + 418], 7);
}

TEST(OtaGenerators, SizesTheLayoutCannotHoldAreRefused) {
  struct Case {
    const char* name;
    Factory make;
    std::vector<int> refused;
    std::vector<int> accepted;
  };
  // Each accepted size must generate with all three check types. Tirn3Pro and Tirn4 accept only
  // 1280, while Tirn2 refuses everything below 1024 and above 8192.
  const std::vector<Case> cases = {
      {"Tirn2", Make<CTirn2OTAGenOper>(), {-1, 0, 512, 759, 1023, 8193}, {1024, 1280, 8192}},
      {"Tirn3", Make<CTirn3OTAGenOper>(), {760, 1023, 8193}, {1024, 4096}},
      {"Tirn3Plus", Make<CTirn3PlusOTAGenOper>(), {1000, 1023}, {1024, 2048}},
      {"Tirn3Pro", Make<CTirn3ProOTAGenOper>(), {1024, 1279, 1281, 2048}, {1280}},
      {"Tirn4", Make<CTirn4OTAGenOper>(), {1024, 8192}, {1280}},
  };
  for (const Case& c : cases) {
    for (int size : c.accepted) {
      SCOPED_TRACE(std::string(c.name) + " accepts " + std::to_string(size));
      auto gen = c.make(kMarkerAbsent);
      ASSERT_TRUE(gen->InitOTAHeader(size)) << gen->LastError();
      gen->SetOTAVersion(1, 2, 3, 4);
      gen->SetOTAImageEntry(gen->GetOTAImageName(0, 0), 0x00810000, 0x1000);
      for (int check : {kOtaCheckCrc, kOtaCheckSha256, kOtaCheckNone}) {
        gen->SetCheckType(check);
        EXPECT_EQ(gen->GenerateOTAHeader().size(), static_cast<size_t>(size) + 512) << gen->LastError();
      }
    }
    for (int size : c.refused) {
      SCOPED_TRACE(std::string(c.name) + " refuses " + std::to_string(size));
      auto gen = c.make(kMarkerAbsent);
      // A good size comes first, so the refusal is seen to drop an existing buffer rather than
      // merely never make one.
      ASSERT_TRUE(gen->InitOTAHeader(c.accepted.front()));
      EXPECT_FALSE(gen->InitOTAHeader(size));
      EXPECT_NE(gen->LastError().find("OTA header cannot be " + std::to_string(size) + " bytes long"),
                std::string::npos)
          << gen->LastError();
      // The refused size leaves no buffer: the writers do nothing and the
      // generation says why.
      EXPECT_TRUE(gen->Buffer().empty());
      gen->SetOTAVersion(1, 2, 3, 4);
      gen->SetOTAImageEntry(gen->GetOTAImageName(0, 0), 0x00810000, 0x1000);
      EXPECT_TRUE(gen->GenerateOTAHeader().empty());
      EXPECT_FALSE(gen->LastError().empty());
      // Name queries need no buffer and still answer after a refusal.
      EXPECT_EQ(gen->GetOTAImageName(0, 1).substr(0, 6), "Bank1 ");
    }
  }
}

// Before any InitOTAHeader there is no buffer: writers are ignored and generation fails with a
// reason.
TEST(OtaGenerators, WritesBeforeInitDoNothing) {
  CTirn2OTAGenOper gen(kMarkerAbsent);
  gen.SetOTAVersion(1, 2, 3, 4);
  gen.SetOTAImageEntry("Bank0 APP Image", 0x00810000, 0x1000);
  EXPECT_TRUE(gen.Buffer().empty());
  EXPECT_TRUE(gen.GenerateOTAHeader().empty());
  EXPECT_NE(gen.LastError().find("not been initialised"), std::string::npos);
}

TEST(OtaGenerators, LayoutsFitTheirWholeSizeRange) {
  for (const OtaLayout* layout : {&CTirn2OTAGenOper::Layout(), &CSTirn2OTAGenOper::Layout(),
                                  &CTirn3OTAGenOper::Layout(), &CTirn3PlusOTAGenOper::Layout(),
                                  &CTirn3ProOTAGenOper::Layout(), &CTirn4OTAGenOper::Layout()}) {
    SCOPED_TRACE(std::string(layout->generation));
    // CheckOtaLayout returns "" when the layout fits the size, and a message otherwise; both ends
    // of each allowed range must fit.
    EXPECT_EQ(CheckOtaLayout(*layout, layout->minHeaderSize), "");
    EXPECT_EQ(CheckOtaLayout(*layout, layout->maxHeaderSize), "");
  }
  // Below 1024 the Tirn3Plus entries, below 760 the classic signature leave
  // their room.
  EXPECT_NE(CheckOtaLayout(CTirn3PlusOTAGenOper::Layout(), 1023), "");
  // STirn2's layout still fits at 760 bytes and stops fitting at 759.
  EXPECT_EQ(CheckOtaLayout(CSTirn2OTAGenOper::Layout(), 760), "");
  EXPECT_NE(CheckOtaLayout(CSTirn2OTAGenOper::Layout(), 759), "");
}

TEST(OtaGenerators, MarkerIsAskedOnceAtConstruction) {
  int asked = 0;
  bool present = true;
  // Counts the calls and checks which file the probe is asked about. `present` starts true, so the
  // marker is present.
  const MarkerProbe probe = [&](std::string_view file) {
    EXPECT_EQ(file, kNoUpperstackSwitch);
    ++asked;
    return present;
  };
  CSTirn2OTAGenOper gen(probe);
  // Changing the answer afterwards has no effect: the names stay those of the nine-name marker
  // list, and the probe was asked once.
  present = false;
  EXPECT_EQ(gen.GetOTAImageName(9, 0), "");
  EXPECT_EQ(gen.GetOTAImageName(9, 1), "");
  EXPECT_EQ(asked, 1);
  // With the Upperstack left out its entry still starts as address 0, size 0.
  ASSERT_TRUE(gen.InitOTAHeader(1024));
  gen.SetCheckType(kOtaCheckCrc);
  auto out = gen.GenerateOTAHeader();
  ASSERT_FALSE(out.empty());
  // The eight zero bytes at header offset 480 in STirn2's fresh header are still zero after a CRC
  // generation.
  EXPECT_EQ(U32At(out, 512 + 480), 0u);
  EXPECT_EQ(U32At(out, 512 + 484), 0u);
}

TEST(OtaGenerators, FactoryOverAllChipCodes) {
  struct Case {
    int32_t chip;
    bool made;
    int icType;
    int headerSize;
    uint32_t images;
  };
  // Codes without a generator still get a header size of 1024; only 0x6013F and 0x609310 get 1280.
  const std::vector<Case> cases = {
      {0x6093A, false, 0, 1024, 0},  {0x6093C, true, 5, 1024, 9},   {0x6093D, true, 9, 1024, 10},
      {0x6093E, true, 12, 1024, 10}, {0x6093F, true, 16, 1024, 10}, {0x60121, false, 0, 1024, 0},
      {0x6013F, true, 14, 1280, 19}, {0x60120, false, 0, 1024, 0},  {0x60130, false, 0, 1024, 0},
      {0x609310, true, 15, 1280, 19}, {0x609311, false, 0, 1024, 0}, {0, false, 0, 1024, 0},
      {-1, false, 0, 1024, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    auto gen = CreateOtaGenerator(c.chip, kMarkerAbsent);
    EXPECT_EQ(OtaHeaderSizeFor(c.chip), c.headerSize);
    ASSERT_EQ(gen != nullptr, c.made);
    if (!gen) continue;
    EXPECT_EQ(gen->ICType(), c.icType);
    EXPECT_EQ(CountNames(*gen, 0), c.images);
    // The size OtaHeaderSizeFor reports must be one the made generator accepts.
    ASSERT_TRUE(gen->InitOTAHeader(OtaHeaderSizeFor(c.chip))) << gen->LastError();
  }
}

}  // namespace
}  // namespace tessaly
