// CFU offer and payload files: the byte formats, the names, the one-pair
// writers of Tirn3 and Tirn4 with their offer rankings, the per-image and
// per-bank writers of Tirn3Plus and the Tirn4 variants, and their failures. Images go through real files and the
// operators' own loading and merging; expected files are assembled here byte
// by byte, independently of the writers.
#include "operators/cfufiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "operators/packoperfactory.h"
#include "operators/tirn3packoper.h"
#include "operators/tirn3pluspackoper.h"
#include "platform/failure.h"
#include "platform/trace.h"
#include "tests/support/allocationlimit.h"
#include "tests/support/imagebuilder.h"
#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Version = std::array<uint8_t, 4>;

// Builds expected CFU payload and offer files byte by byte here, then compares them with what the
// operators' writers leave in a temp folder. Load turns Image rows into real image files, loads
// each into the operator chosen by MakeOper, merges them with BuildPacketData and returns the
// present bitmap; each test then calls WritePayloadFiles with a selected bitmap and a base path
// and reads the whole output folder with FilesIn. ExpectedPayloadFile and the OfferA, OfferB and
// OfferC helpers give the expected bytes, BlockOf rebuilds an image's payload from its place in
// its list, and RunPairs drives the table-driven per-image and per-bank scenarios. Le appends a
// value little-endian in width bytes, the byte order of every multi-byte field built here.
void Le(Bytes& out, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// --- Expected files, assembled without the writers' code ----------------------

struct ExpectedBlock {
  uint16_t imageType;
  Bytes payload;
};

// The stream of blocks cut into records whose addresses count from 0.
Bytes ExpectedPayloadFile(const std::vector<ExpectedBlock>& blocks) {
  Bytes stream;
  for (const ExpectedBlock& block : blocks) {
    // Payloads are padded with zeros to a multiple of 52: 0 stays 0, 1 and 52 give 52, 53 gives
    // 104.
    const size_t padded = (block.payload.size() + 51) / 52 * 52;
    // The 52-byte block header: 2-byte image type, 4 zero bytes, 4-byte block size B (header plus
    // padded payload), 4-byte payload length L, then 38 zero bytes.
    Le(stream, block.imageType, 2);
    Le(stream, 0, 4);
    Le(stream, static_cast<uint32_t>(52 + padded), 4);
    Le(stream, static_cast<uint32_t>(block.payload.size()), 4);
    stream.resize(stream.size() + 38, 0);
    stream.insert(stream.end(), block.payload.begin(), block.payload.end());
    stream.resize(stream.size() + padded - block.payload.size(), 0);
  }
  Bytes file;
  // The joined blocks, always a multiple of 52 long, are cut into 57-byte records: a 4-byte
  // address equal to the record's offset in that stream, the byte 0x34 (52) and 52 stream bytes. A
  // 53-byte payload makes a 156-byte block, so three records at 0, 52 and 104 and a 171-byte file.
  for (size_t at = 0; at < stream.size(); at += 52) {
    Le(file, static_cast<uint32_t>(at), 4);
    file.push_back(0x34);
    file.insert(file.end(), stream.begin() + static_cast<ptrdiff_t>(at), stream.begin() + static_cast<ptrdiff_t>(at + 52));
  }
  return file;
}

// Form A: class in byte 1, 0x0F in byte 2, the version in bytes 4-7 and 0x04 in byte 12; unlike
// forms B and C it holds no CFU number or length.
Bytes OfferA(int offerClass, Version v) {
  return {0, static_cast<uint8_t>(offerClass), 0x0F, 0, v[0], v[1], v[2], v[3], 0, 0, 0, 0, 0x04, 0, 0, 0};
}

// Form B: the CFU number's low four bits in byte 1 (-1 gives 0x0F), formByte in byte 2, the
// version, the length in bytes 8-11, and in byte 12 0x04 with the class in the high nibble (class
// 2 gives 0x24); zeros up to 16 bytes.
Bytes OfferB(int number, int offerClass, Version v, uint32_t length, uint8_t formByte = 0x10) {
  Bytes out{0, static_cast<uint8_t>(number & 0x0F), formByte, 0, v[0], v[1], v[2], v[3]};
  Le(out, length, 4);
  out.push_back(static_cast<uint8_t>(0x04 | offerClass << 4));
  out.resize(16, 0);
  return out;
}

// Form C differs from form B in byte 2 only.
Bytes OfferC(int number, int offerClass, Version v, uint32_t length) {
  return OfferB(number, offerClass, v, length, 0x0F);
}

// TLV_VERSION bytes whose bit-field text (that of the APP images) is a_b_c_d.
Version BitFields(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  // a fills bits 0-3, b bits 4-11, c bits 12-26 and d bits 27-31, stored little-endian:
  // BitFields(1, 2, 3, 4) is 0x20003021, the bytes {0x21, 0x30, 0x00, 0x20} that kApp0 uses.
  const uint32_t v = a | b << 4 | c << 12 | d << 27;
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

std::map<std::string, Bytes> FilesIn(const fs::path& folder) {
  std::map<std::string, Bytes> files;
  // A folder the writer never created counts as holding no files.
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    // Keyed by file name in a std::map, so comparisons ignore directory order and show missing or
    // extra files as key differences.
    files[entry.path().filename().string()] = test::ReadAll(entry.path());
  }
  return files;
}

std::vector<std::string> NamesOf(const std::map<std::string, Bytes>& files) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) names.push_back(name);
  return names;
}

// --- Operators -----------------------------------------------------------------

// The operators by chip code; kKpeTableB is chip 0x60120 over its Merge OTA
// Bank Mode layout.
enum class Chip : int32_t {
  kTirn3 = 0x6093E,
  kTirn3Plus = 0x6093F,
  kTirn4 = 0x609310,
  kKpe = 0x60120,
  kLsx = 0x60130,
  kVb = 0x609311,
  // Not a chip code: MakeOper turns it into the 0x60120 operator with the other layout map
  // selected.
  kKpeTableB = -1,
};

std::unique_ptr<CBasePackOper> MakeOper(Chip chip) {
  const bool tableB = chip == Chip::kKpeTableB;
  std::unique_ptr<CBasePackOper> oper = CreatePackOperForChip(static_cast<int32_t>(tableB ? Chip::kKpe : chip));
  if (tableB) oper->SelectLayoutMap(true);
  return oper;
}

// --- Images --------------------------------------------------------------------

struct Image {
  const char* name;  // layout row
  uint16_t binId;
  Version version;
  size_t payload;
  // Absent, it leaves record 18 out of the image file, just as withVersion false leaves the
  // version out, so writers meet images lacking either.
  std::optional<uint16_t> imageType;
  bool withVersion = true;
};

// A plain payload whose first byte is the chip byte where Tirn3 wants it.
Bytes PayloadOf(const Image& image, uint32_t seed) { return test::PlainPayload(image.payload, seed, 12); }

// Writes the images as files, loads them into the operator, merges them and
// returns the present bitmap.
ImageBitmap Load(CBasePackOper& oper, const test::TempDir& dir, const std::vector<Image>& images) {
  ImageBitmap present;
  // Seeds start at 1 and advance for every image, even one whose row is missing, so the image at
  // index i always gets seed i + 1, which BlockOf relies on.
  uint32_t seed = 1;
  for (const Image& image : images) {
    test::ImageBuilder b;
    b.BinId(image.binId);
    if (image.withVersion) b.Version(image.version[0], image.version[1], image.version[2], image.version[3]);
    if (image.imageType) b.Record16(18, *image.imageType);
    b.Payload(PayloadOf(image, seed));
    const std::string stem = "in_" + std::to_string(seed++);
    const fs::path path = b.WriteTo(dir, stem);
    const FileTypeInfo* row = oper.FindFileType(image.name);
    EXPECT_NE(row, nullptr) << image.name;
    // A row the operator lacks is reported and skipped; its slot stays absent.
    if (!row) continue;
    EXPECT_EQ(oper.LoadImageFile(image.name, path.string()), 0) << image.name;
    present.Set(row->slot);
  }
  // With no images nothing is merged, and the writers face an empty present bitmap.
  if (!images.empty()) {
    EXPECT_EQ(oper.BuildPacketData(), 0);
  }
  return present;
}

ExpectedBlock BlockOf(const std::vector<Image>& images, const Image& image) {
  // The image is found by address, so it must be an element of images itself, not a copy; its
  // index gives back the seed Load used, and its imageType must be set.
  const auto at = std::find_if(images.begin(), images.end(), [&](const Image& i) { return &i == &image; });
  return {*image.imageType, PayloadOf(image, static_cast<uint32_t>(at - images.begin()) + 1)};
}

// --- Formats --------------------------------------------------------------------

TEST(CfuFormats, BlocksAndRecordsByPayloadLength) {
  // fileSize is 57 bytes per record; for {100, 10}, 52 + 104 and 52 + 52 make 260 stream bytes,
  // five records, 285 bytes.
  const struct {
    std::vector<size_t> payloads;
    size_t fileSize;
    std::vector<uint32_t> addresses;
  } cases[] = {
      {{0}, 57, {0}},
      {{1}, 114, {0, 52}},
      {{52}, 114, {0, 52}},
      {{53}, 171, {0, 52, 104}},
      {{104}, 171, {0, 52, 104}},
      {{105}, 228, {0, 52, 104, 156}},
      {{100, 10}, 285, {0, 52, 104, 156, 208}},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    CfuPayloadWriter writer;
    ASSERT_TRUE(writer.Open(dir / "p.bin"));
    std::vector<ExpectedBlock> expected;
    for (size_t i = 0; i < c.payloads.size(); ++i) {
      Bytes payload = test::CodeLikeBytes(c.payloads[i], static_cast<uint32_t>(i) + 7);
      // Each block gets its own type, 0x2790, 0x2791 and so on, so block order shows in the file.
      ASSERT_TRUE(writer.WriteImageBlock(static_cast<uint16_t>(0x2790 + i), payload));
      expected.push_back({static_cast<uint16_t>(0x2790 + i), payload});
    }
    ASSERT_TRUE(writer.Commit());
    const Bytes file = test::ReadAll(dir / "p.bin");
    ASSERT_EQ(file.size(), c.fileSize) << c.payloads[0];
    EXPECT_EQ(file, ExpectedPayloadFile(expected));
    for (size_t r = 0; r < c.addresses.size(); ++r) {
      // Record r starts at r * 57; its first four bytes are the little-endian address, counting
      // from 0 in steps of 52.
      const uint8_t* rec = &file[r * 57];
      EXPECT_EQ(rec[0] | rec[1] << 8 | rec[2] << 16 | rec[3] << 24, static_cast<int>(c.addresses[r]));
      EXPECT_EQ(rec[4], 0x34);
    }
    // The first block header: type, 0, B, L.
    const size_t l = c.payloads[0];
    // B is 52 plus L rounded up to a multiple of 52; L = 53 gives 156.
    const uint32_t b = static_cast<uint32_t>(52 + (l + 51) / 52 * 52);
    // The first block header starts at file offset 5, after the first record's address and length
    // byte: type at 5-6, B at 11-14 and L's low two bytes at 15-16.
    EXPECT_EQ(file[5], 0x90);
    EXPECT_EQ(file[6], 0x27);
    EXPECT_EQ(file[11] | file[12] << 8 | file[13] << 16 | file[14] << 24, static_cast<int>(b));
    EXPECT_EQ(file[15] | file[16] << 8, static_cast<int>(l));
    // CfuBlockSize must agree with the B written in the header.
    EXPECT_EQ(CfuBlockSize(l), b);
  }
  // L = 105: the last record ends in 51 zero bytes.
  const std::vector<uint8_t> block = CfuImageBlock(1, Bytes(105, 0xAB));
  // 52 header bytes plus 105 padded to 156 give 208; the payload's last byte sits at 52 + 104 =
  // 156, followed by 51 zeros.
  ASSERT_EQ(block.size(), 208u);
  EXPECT_EQ(block[156], 0xAB);
  EXPECT_TRUE(std::all_of(block.begin() + 157, block.end(), [](uint8_t x) { return x == 0; }));
}

TEST(CfuFormats, OfferForms) {
  const Version v{4, 3, 2, 1};
  // The second case shows form A ignores cfuNumber and length; 0x01020304 lands little-endian as
  // 4, 3, 2, 1 in every form.
  const uint32_t version = 0x01020304;
  const struct {
    CfuOfferFields fields;
    Bytes bytes;
  } cases[] = {
      {{.form = CfuOfferForm::kA, .offerClass = 2, .version = version},
       {0x00, 0x02, 0x0F, 0x00, 0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0, 0x04, 0, 0, 0}},
      {{.form = CfuOfferForm::kA, .offerClass = 3, .cfuNumber = 7, .version = version, .length = 99},
       OfferA(3, v)},
      {{.form = CfuOfferForm::kB, .offerClass = 2, .cfuNumber = 1, .version = version, .length = 0x00012345},
       {0, 0x01, 0x10, 0, 4, 3, 2, 1, 0x45, 0x23, 0x01, 0x00, 0x24, 0, 0, 0}},
      {{.form = CfuOfferForm::kB, .offerClass = 0, .cfuNumber = 0, .version = version},
       {0, 0, 0x10, 0, 4, 3, 2, 1, 0, 0, 0, 0, 0x04, 0, 0, 0}},
      {{.form = CfuOfferForm::kB, .offerClass = 1, .cfuNumber = 0, .version = version},
       {0, 0, 0x10, 0, 4, 3, 2, 1, 0, 0, 0, 0, 0x14, 0, 0, 0}},
      {{.form = CfuOfferForm::kB, .offerClass = 2, .cfuNumber = -1, .version = version, .length = 1},
       {0, 0x0F, 0x10, 0, 4, 3, 2, 1, 1, 0, 0, 0, 0x24, 0, 0, 0}},
      {{.form = CfuOfferForm::kC, .offerClass = 0, .cfuNumber = 12, .version = version, .length = 52},
       {0, 0x0C, 0x0F, 0, 4, 3, 2, 1, 52, 0, 0, 0, 0x04, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const CfuOfferBytes offer = CfuOffer(c.fields);
    EXPECT_EQ(Bytes(offer.begin(), offer.end()), c.bytes) << int(c.fields.form) << " " << c.fields.offerClass;
  }
}

TEST(CfuFormats, NamesJoinTheFolderOfTheBasePath) {
  const struct {
    std::string base;
    fs::path onePair, image, bank1;
  } cases[] = {
      {"./PacketFiles/ImgPacketFile", "./PacketFiles/ImgPacketFile.payload.bin",
       "./PacketFiles/v1_2_3_4_ImgPacketFile_Bank0_App.payload.bin",
       "./PacketFiles/v1_2_3_4_ImgPacketFile_Bank1.payload.bin"},
      {"ImgPacketFile", "./ImgPacketFile.payload.bin", "./v1_2_3_4_ImgPacketFile_Bank0_App.payload.bin",
       "./v1_2_3_4_ImgPacketFile_Bank1.payload.bin"},
      {"/ImgPacketFile", "/ImgPacketFile.payload.bin", "/v1_2_3_4_ImgPacketFile_Bank0_App.payload.bin",
       "/v1_2_3_4_ImgPacketFile_Bank1.payload.bin"},
      {"out\\Pkt", "out/Pkt.payload.bin", "out/v1_2_3_4_Pkt_Bank0_App.payload.bin", "out/v1_2_3_4_Pkt_Bank1.payload.bin"},
  };
  // A base without a folder gets ./, a backslash counts as a folder separator, and the other names
  // are v, the version text, an underscore, the base's last part, an underscore and the label.
  for (const auto& c : cases) {
    EXPECT_EQ(CfuOnePairNames(c.base).payload, c.onePair) << c.base;
    EXPECT_EQ(CfuImagePairNames(c.base, "1_2_3_4", "Bank0_App").payload, c.image) << c.base;
    EXPECT_EQ(CfuBankPairNames(c.base, "1_2_3_4", 1).payload, c.bank1) << c.base;
  }
  EXPECT_EQ(CfuOnePairNames("a/b").offer, fs::path("a/b.offer.bin"));
  // Empty version and label still keep both underscores: v_b_.
  EXPECT_EQ(CfuImagePairNames("a/b", "", "").offer, fs::path("a/v_b_.offer.bin"));
}

// --- Tirn3: one pair --------------------------------------------------------------

// Slot 5 "Bank0 APP Image", slot 12 "Bank0 Upperstack Image", slot 20
// "Bank1 ROM Patch Image".
const Image kSlot5{"Bank0 APP Image", 0x0300, {5, 0, 0, 0}, 100, 0x279A};
// kSlot5 carries type 0x279A (class 1) and kSlot12 type 0x2793 (class 0), so the ranking cases
// show the class follows the image type, not the row; each version's first byte is the slot
// number, which shows in the offer which image won.
const Image kSlot12{"Bank0 Upperstack Image", 0x0A00, {12, 0, 0, 0}, 10, 0x2793};
// An empty payload with a type of neither ranked kind, so class 2.
const Image kSlot20{"Bank1 ROM Patch Image", 0x0200, {20, 0, 0, 0}, 0, 0x1234};

// Tirn4: slot 38 "Bank0 BT Stack Patch Image", 39 NS patch, 40 upperstack,
// 41 APP, 166 "Bank1 BT Stack Patch Image".
const Image kT4Stack0{"Bank0 BT Stack Patch Image", 0x0203, {38, 0, 0, 0}, 7, 0x37A4};
// kT4App's type 0x37A9 earns class 0, kT4Upper's 0x37A8 class 1, kT4Ns's 0x37A7 class 2 and the
// stack patches' 0x37A4 class 3.
const Image kT4Ns{"Bank0 NS Patch Image", 0x0200, {39, 0, 0, 0}, 60, 0x37A7};
const Image kT4Upper{"Bank0 Upperstack Image", 0x0A00, {40, 0, 0, 0}, 53, 0x37A8};
const Image kT4App{"Bank0 APP Image", 0x0300, {41, 0, 0, 0}, 104, 0x37A9};
const Image kT4Stack1{"Bank1 BT Stack Patch Image", 0x0203, {166, 0, 0, 0}, 3, 0x37A4};

TEST(OnePairCfu, OfferRankingAndPayload) {
  // The offer goes to the image of the lowest class present; between images of one class the
  // greater version wins, as 21 over 5 and 166 over 38 show.
  const struct {
    const char* label;
    std::vector<Image> images;
    std::optional<Bytes> offer;  // absent: no offer file
    Chip chip = Chip::kTirn3;
  } cases[] = {
      {"upperstack type then APP type", {kSlot5, kSlot12}, OfferA(0, {12, 0, 0, 0})},
      {"a third type changes nothing", {kSlot5, kSlot12, kSlot20}, OfferA(0, {12, 0, 0, 0})},
      {"class 1 beats the other type", {kSlot5, kSlot20}, OfferA(1, {5, 0, 0, 0})},
      {"only another type", {kSlot20}, OfferA(2, {20, 0, 0, 0})},
      {"two of class 2: the later version", {{"Bank0 APP Image", 0x0300, {5, 0, 0, 0}, 3, 0x1111}, kSlot20},
       OfferA(2, {20, 0, 0, 0})},
      {"two of class 0: the later version",
       {{"Bank0 APP Image", 0x0300, {5, 0, 0, 0}, 3, 0x2793}, kSlot12, {"Bank1 APP Image", 0x0300, {21, 0, 0, 0}, 3, 0x2793}},
       OfferA(0, {21, 0, 0, 0})},
      {"no image", {}, std::nullopt},
      {"Tirn4: the NS patch alone", {kT4Ns}, OfferA(2, kT4Ns.version), Chip::kTirn4},
      {"Tirn4: the upperstack beats the NS patch", {kT4Upper, kT4Ns, kT4Stack0}, OfferA(1, kT4Upper.version),
       Chip::kTirn4},
      {"Tirn4: the APP image beats both", {kT4Ns, kT4App, kT4Upper, kT4Stack1}, OfferA(0, kT4App.version),
       Chip::kTirn4},
      {"Tirn4: only other types, class 3 and the last version", {kT4Stack1, kT4Stack0},
       OfferA(3, kT4Stack1.version), Chip::kTirn4},
      {"Tirn4: no image", {}, std::nullopt, Chip::kTirn4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir in, out;
    const std::unique_ptr<CBasePackOper> oper = MakeOper(c.chip);
    const ImageBitmap present = Load(*oper, in, c.images);
    ImageBitmap selected;
    selected.Set(18);  // not used by the one-pair writers
    selected.Set(160);
    ASSERT_EQ(oper->WritePayloadFiles(present, selected, (out / "ImgPacketFile").string()), 0);

    // The expected payload holds every present image's block in slot order, whatever the list
    // order.
    std::vector<const Image*> bySlot;
    for (const Image& image : c.images) bySlot.push_back(&image);
    std::sort(bySlot.begin(), bySlot.end(), [&](const Image* a, const Image* b) {
      return oper->FindFileType(a->name)->slot < oper->FindFileType(b->name)->slot;
    });
    std::vector<ExpectedBlock> blocks;
    for (const Image* image : bySlot) blocks.push_back(BlockOf(c.images, *image));

    // No image, no file: an empty payload would stand where an earlier
    // run's payload was, beside that run's offer.
    std::map<std::string, Bytes> expected;
    if (!c.images.empty()) expected["ImgPacketFile.payload.bin"] = ExpectedPayloadFile(blocks);
    if (c.offer) expected["ImgPacketFile.offer.bin"] = *c.offer;
    EXPECT_EQ(FilesIn(out.path()), expected);
  }
}

TEST(Tirn3Cfu, ARerunOverwritesBothFiles) {
  test::TempDir in, out;
  const std::string base = (out / "ImgPacketFile").string();
  {
    CTirn3PackOper oper;
    ASSERT_EQ(oper.WritePayloadFiles(Load(oper, in, {kSlot5, kSlot12}), {}, base), 0);
  }
  CTirn3PackOper oper;
  const std::vector<Image> images{kSlot20};
  // The second run's payload and offer replace the first's completely; nothing of slots 5 and 12
  // remains.
  ASSERT_EQ(oper.WritePayloadFiles(Load(oper, in, images), {}, base), 0);
  const std::map<std::string, Bytes> expected{
      {"ImgPacketFile.payload.bin", ExpectedPayloadFile({BlockOf(images, images[0])})},
      {"ImgPacketFile.offer.bin", OfferA(2, {20, 0, 0, 0})}};
  EXPECT_EQ(FilesIn(out.path()), expected);
  // A run with no image leaves the pair as it was.
  CTirn3PackOper none;
  ASSERT_EQ(none.WritePayloadFiles(Load(none, in, {}), {}, base), 0);
  // The empty run also records no written file in the operator.
  EXPECT_TRUE(none.cfuFilesWritten.empty());
  EXPECT_EQ(FilesIn(out.path()), expected);
}

// --- Tirn3Plus: per image and per bank ----------------------------------------------

// Version texts: the OTA headers read their bytes reversed, the APP image
// as bit fields, the other images as they are stored.
const Image kOta0{"Bank0 OTA Header File", 0x0800, {4, 3, 2, 1}, 20, 0x2790};
const Image kOta1{"Bank1 OTA Header File", 0x0800, {8, 7, 6, 5}, 30, 0x2790};
const Image kApp0{"Bank0 APP Image", 0x0300, {0x21, 0x30, 0x00, 0x20}, 120, 0x2793};  // 1_2_3_4
const Image kApp1{"Bank1 APP Image", 0x0300, {0x22, 0x30, 0x00, 0x20}, 60, 0x2793};   // 2_2_3_4
// Same version as kApp0, so per image both APP rows would get one file name.
const Image kApp1Same{"Bank1 APP Image", 0x0300, {0x21, 0x30, 0x00, 0x20}, 60, 0x2793};
const Image kData0{"Bank0 APP Data1 File", 0x0901, {5, 6, 7, 8}, 53, 0x2795};
const Image kMpRf{"MP RF Test Image", 0x0201, {9, 9, 9, 9}, 52, 0x2799};
const Image kSystem{"System Config File", 0x0100, {1, 1, 1, 1}, 8, 0x2791};
const Image kBank1System{"Bank1 System Config File", 0x0100, {1, 1, 1, 2}, 8, 0x2791};

// One expected file: a payload holding the blocks of `images` (pointers into
// the scenario's list), or an offer.
struct ExpectedFile {
  std::string name;
  std::vector<const Image*> blocks{};
  std::optional<Bytes> offer{};
};

struct PairsScenario {
  const char* label;
  std::vector<Image> images;
  bool bank1Selected;
  // The value WritePayloadFiles must return: 0 or one of the kCfu error codes.
  int result;
  // Filled from `images` by index: {file name, block indexes} or an offer.
  std::vector<std::pair<std::string, std::vector<size_t>>> payloads;
  std::vector<std::pair<std::string, Bytes>> offers;
  Chip chip = Chip::kTirn3Plus;
};

void RunPairs(const PairsScenario& s) {
  SCOPED_TRACE(s.label);
  test::TempDir in, out;
  const std::unique_ptr<CBasePackOper> oper = MakeOper(s.chip);
  const ImageBitmap present = Load(*oper, in, s.images);
  // The layout selects every slot, the bank-1 OTA header's as asked.
  ImageBitmap selected;
  for (int32_t slot = 0; slot < static_cast<int32_t>(kImageSlotCount); ++slot) selected.Set(slot);
  // A layout without that row keeps every slot selected.
  if (const FileTypeInfo* h1 = oper->FindFileType("Bank1 OTA Header File"); h1 && !s.bank1Selected) {
    selected.Reset(h1->slot);
  }
  EXPECT_EQ(oper->WritePayloadFiles(present, selected, (out / "ImgPacketFile").string()), s.result);

  std::map<std::string, Bytes> expected;
  for (const auto& [name, indexes] : s.payloads) {
    std::vector<ExpectedBlock> blocks;
    // Block indexes point into s.images, so BlockOf gets the list element itself.
    for (size_t i : indexes) blocks.push_back(BlockOf(s.images, s.images[i]));
    expected[name] = ExpectedPayloadFile(blocks);
  }
  for (const auto& [name, bytes] : s.offers) expected[name] = bytes;
  const std::map<std::string, Bytes> actual = FilesIn(out.path());
  // Names are compared first, so a failure shows which files differ before their bytes.
  EXPECT_EQ(NamesOf(actual), NamesOf(expected));
  EXPECT_EQ(actual, expected);
}

TEST(Tirn3PlusCfu, PerImageAndPerBankScenarios) {
  // Per image, every present image gets its own pair named by its version text and row label; a
  // row without CFU entry gets an empty label and CFU number -1. Per bank, each bank's OTA header
  // names the pair, leads its payload and gives a form B offer with number 0, length 0 and the
  // bank as class; that bank's other images follow in slot order, so {7, 6, 2, 0} is kOta0, kApp0,
  // kData0, kMpRf.
  const PairsScenario scenarios[] = {
      {"per image: the APP image",
       {kApp0},
       false,
       0,
       {{"v1_2_3_4_ImgPacketFile_Bank0_App.payload.bin", {0}}},
       {{"v1_2_3_4_ImgPacketFile_Bank0_App.offer.bin", OfferB(1, 2, kApp0.version, 120)}}},
      {"per image: a slot without CFU entry",
       {kSystem},
       false,
       0,
       {{"v1_1_1_1_ImgPacketFile_.payload.bin", {0}}},
       {{"v1_1_1_1_ImgPacketFile_.offer.bin", OfferB(-1, 2, kSystem.version, 8)}}},
      {"per image: one pair per image, the OTA headers too",
       {kOta0, kApp0, kApp1, kOta1},
       false,
       0,
       {{"v1_2_3_4_ImgPacketFile_Bank0_OTA_Header_File.payload.bin", {0}},
        {"v5_6_7_8_ImgPacketFile_Bank0_OTA_Header_File.payload.bin", {3}},
        {"v1_2_3_4_ImgPacketFile_Bank0_App.payload.bin", {1}},
        {"v2_2_3_4_ImgPacketFile_Bank0_App.payload.bin", {2}}},
       {{"v1_2_3_4_ImgPacketFile_Bank0_OTA_Header_File.offer.bin", OfferB(0, 2, kOta0.version, 20)},
        {"v5_6_7_8_ImgPacketFile_Bank0_OTA_Header_File.offer.bin", OfferB(0, 2, kOta1.version, 30)},
        {"v1_2_3_4_ImgPacketFile_Bank0_App.offer.bin", OfferB(1, 2, kApp0.version, 120)},
        {"v2_2_3_4_ImgPacketFile_Bank0_App.offer.bin", OfferB(1, 2, kApp1.version, 60)}}},
      {"per bank: both headers, MP RF after slots 2-13, slots 1 and 17 nowhere",
       {kMpRf, kSystem, kData0, kOta1, kApp1, kBank1System, kApp0, kOta0},
       true,
       0,
       {{"v1_2_3_4_ImgPacketFile_Bank0.payload.bin", {7, 6, 2, 0}},
        {"v5_6_7_8_ImgPacketFile_Bank1.payload.bin", {3, 4}}},
       {{"v1_2_3_4_ImgPacketFile_Bank0.offer.bin", OfferB(0, 0, kOta0.version, 0)},
        {"v5_6_7_8_ImgPacketFile_Bank1.offer.bin", OfferB(0, 1, kOta1.version, 0)}}},
      {"per bank: equal versions in both banks are no clash",
       {kOta0, kApp0, kApp1Same, {"Bank1 OTA Header File", 0x0800, {4, 3, 2, 1}, 30, 0x2790}},
       true,
       0,
       {{"v1_2_3_4_ImgPacketFile_Bank0.payload.bin", {0, 1}}, {"v1_2_3_4_ImgPacketFile_Bank1.payload.bin", {3, 2}}},
       {{"v1_2_3_4_ImgPacketFile_Bank0.offer.bin", OfferB(0, 0, kOta0.version, 0)},
        {"v1_2_3_4_ImgPacketFile_Bank1.offer.bin", OfferB(0, 1, kOta0.version, 0)}}},
      {"per bank: no bank-0 header, no bank-0 files",
       {kApp0, kOta1, kApp1},
       true,
       0,
       {{"v5_6_7_8_ImgPacketFile_Bank1.payload.bin", {1, 2}}},
       {{"v5_6_7_8_ImgPacketFile_Bank1.offer.bin", OfferB(0, 1, kOta1.version, 0)}}},
      {"per bank: no header at all, no file",
       {kApp0, kApp1},
       true,
       0,
       {},
       {}},
      {"per bank: an image outside both banks without image type",
       {kOta0, kApp0, {"Bank1 System Config File", 0x0100, {1, 1, 1, 2}, 8, std::nullopt}, kOta1, kApp1},
       true,
       kCfuNoImageType,
       {{"v1_2_3_4_ImgPacketFile_Bank0.payload.bin", {0, 1}}, {"v5_6_7_8_ImgPacketFile_Bank1.payload.bin", {}}},
       {{"v1_2_3_4_ImgPacketFile_Bank0.offer.bin", OfferB(0, 0, kOta0.version, 0)},
        {"v5_6_7_8_ImgPacketFile_Bank1.offer.bin", OfferB(0, 1, kOta1.version, 0)}}},
  };
  // A bank without its header gets no files; an image without type outside both banks returns
  // kCfuNoImageType, yet both offers are written and bank 1's payload stays empty.
  for (const PairsScenario& s : scenarios) RunPairs(s);
}

TEST(Tirn3PlusCfu, StopsKeepTheFilesWrittenBefore) {
  Image app0NoVersion = kApp0;
  app0NoVersion.withVersion = false;
  Image ota0NoVersion = kOta0;
  ota0NoVersion.withVersion = false;
  Image ota1NoVersion = kOta1;
  ota1NoVersion.withVersion = false;
  Image app0NoType = kApp0;
  app0NoType.imageType = std::nullopt;
  // A clash is found before any file is written, so those cases expect an empty folder; a missing
  // version keeps that image's payload but not its offer, and later images are never reached.
  const PairsScenario scenarios[] = {
      {"per image: no version keeps that image's payload",
       {kSystem, app0NoVersion, kApp1},
       false,
       kCfuNoVersion,
       {{"v1_1_1_1_ImgPacketFile_.payload.bin", {0}}, {"v_ImgPacketFile_Bank0_App.payload.bin", {1}}},
       {{"v1_1_1_1_ImgPacketFile_.offer.bin", OfferB(-1, 2, kSystem.version, 8)}}},
      {"per image: no image type writes nothing of that image",
       {kSystem, app0NoType, kApp1},
       false,
       kCfuNoImageType,
       {{"v1_1_1_1_ImgPacketFile_.payload.bin", {0}}},
       {{"v1_1_1_1_ImgPacketFile_.offer.bin", OfferB(-1, 2, kSystem.version, 8)}}},
      {"per image: bank-0 and bank-1 APP of equal version clash",
       {kSystem, kApp0, kApp1Same},
       false,
       kCfuNameClash,
       {},
       {}},
      {"per image: two slots without CFU entry and equal versions clash",
       {kSystem, {"MP RF Test Image", 0x0201, {1, 1, 1, 1}, 52, 0x2799}},
       false,
       kCfuNameClash,
       {},
       {}},
      {"per bank: bank-0 header without version",
       {ota0NoVersion, kApp0, kOta1},
       true,
       kCfuNoVersion,
       {{"v_ImgPacketFile_Bank0.payload.bin", {}}},
       {}},
      {"per bank: bank-1 header without version",
       {kOta0, kApp0, ota1NoVersion},
       true,
       kCfuNoVersion,
       {{"v1_2_3_4_ImgPacketFile_Bank0.payload.bin", {}}, {"v_ImgPacketFile_Bank1.payload.bin", {}}},
       {{"v1_2_3_4_ImgPacketFile_Bank0.offer.bin", OfferB(0, 0, kOta0.version, 0)}}},
  };
  // A bank-1 header without version leaves both bank payloads empty, and only bank 0's offer is
  // written.
  for (const PairsScenario& s : scenarios) RunPairs(s);
}

// --- Tirn4 variants: per image and per bank -------------------------------------

// Table A: boot area slots 2 and 130, bank 0 from slot 32 (h0), bank 1 from
// slot 160 (h1), MP RF at 16 and VB's "user data3" at 125 in neither bank.
// Version texts: the OTA headers' bytes reversed, the APP images' bit
// fields, the other images' bytes as stored.
const Image kVOta0{"Bank0 OTA Header File", 0x0800, {4, 3, 2, 1}, 20, 0x37A0};     // 1_2_3_4
const Image kVOta1{"Bank1 OTA Header File", 0x0800, {8, 7, 6, 5}, 30, 0x37A0};     // 5_6_7_8
// BitFields gives the APP versions the texts 1_2_3_4 and 2_2_3_4.
const Image kVApp0{"Bank0 APP Image", 0x0300, BitFields(1, 2, 3, 4), 120, 0x37A9};
const Image kVApp1{"Bank1 APP Image", 0x0300, BitFields(2, 2, 3, 4), 60, 0x37A9};
const Image kVHost0{"Bank0 BT Host Image", 0x0A00, {3, 0, 0, 1}, 53, 0x37A8};
const Image kVBoot0{"Bank0 Boot Patch Image", 0x0B01, {5, 0, 0, 1}, 40, 0x37B0};
const Image kVBoot1{"Bank1 Boot Patch Image", 0x0B01, {5, 0, 0, 2}, 44, 0x37B0};
const Image kVSecure0{"Bank0 Secure APP Image", 0x0301, {1, 0, 0, 0}, 52, 0x37B1};
const Image kVMpRf{"MP RF Test Image", 0x0201, {9, 0, 0, 0}, 8, 0x37B9};
const Image kVUser3{"user data3", 0xF003, {3, 0, 0, 0}, 10, 0x37C3};
const Image kVUser5{"user data5", 0xF005, {3, 0, 0, 0}, 11, 0x37C5};
// A table-B row whose pair is named like the bank-0 OTA header's.
const Image kVOtaBank0{"Bank0 OTA Bank File", 0x0800, {4, 3, 2, 1}, 24, 0x37A0};

TEST(Tirn4VariantCfu, PerImageAndPerBankScenarios) {
  // These writers use form C offers. Per image, the secure APP image takes number 12, the boot
  // patches number 5 with their bank as class, the APP image number 1 at class 2 and user data -1;
  // table B writes per image even with bank 1 selected. Per bank, each boot patch keeps its own
  // pair, the headers lead their banks' payloads ({8, 7, 5} is kVOta0, kVHost0, kVApp0), and MP RF
  // and user data go into no file.
  const PairsScenario scenarios[] = {
      {"per image: the bank-0 secure APP image, class 0",
       {kVSecure0},
       false,
       0,
       {{"v1_0_0_0_ImgPacketFile_Bank0_Secure_APP_Image.payload.bin", {0}}},
       {{"v1_0_0_0_ImgPacketFile_Bank0_Secure_APP_Image.offer.bin", OfferC(12, 0, kVSecure0.version, 52)}},
       Chip::kKpe},
      {"per image: both boot patches, classes 0 and 1",
       {kVBoot1, kVBoot0},
       false,
       0,
       {{"v5_0_0_1_ImgPacketFile_Bank0_Boot_Patch.payload.bin", {1}},
        {"v5_0_0_2_ImgPacketFile_Bank1_Boot_Patch.payload.bin", {0}}},
       {{"v5_0_0_1_ImgPacketFile_Bank0_Boot_Patch.offer.bin", OfferC(5, 0, kVBoot0.version, 40)},
        {"v5_0_0_2_ImgPacketFile_Bank1_Boot_Patch.offer.bin", OfferC(5, 1, kVBoot1.version, 44)}},
       Chip::kLsx},
      {"per image: the bank-0 APP image, class 2",
       {kVApp0},
       false,
       0,
       {{"v1_2_3_4_ImgPacketFile_Bank0_App.payload.bin", {0}}},
       {{"v1_2_3_4_ImgPacketFile_Bank0_App.offer.bin", OfferC(1, 2, kVApp0.version, 120)}},
       Chip::kKpe},
      {"per image: a user-data image has no CFU entry",
       {kVUser3},
       false,
       0,
       {{"v3_0_0_0_ImgPacketFile_.payload.bin", {0}}},
       {{"v3_0_0_0_ImgPacketFile_.offer.bin", OfferC(-1, 2, kVUser3.version, 10)}},
       Chip::kVb},
      {"table B: always per image, the OTA bank file under its own version",
       {kVOtaBank0},
       true,
       0,
       {{"v1_2_3_4_ImgPacketFile_Bank0_OTA_Header_File.payload.bin", {0}}},
       {{"v1_2_3_4_ImgPacketFile_Bank0_OTA_Header_File.offer.bin", OfferC(0, 2, kVOtaBank0.version, 24)}},
       Chip::kKpeTableB},
      {"per bank: boot patches and both banks, four pairs; MP RF and user data nowhere",
       {kVMpRf, kVOta1, kVApp1, kVBoot1, kVUser3, kVApp0, kVBoot0, kVHost0, kVOta0},
       true,
       0,
       {{"v5_0_0_1_ImgPacketFile_Bank0_Boot_Patch.payload.bin", {6}},
        {"v5_0_0_2_ImgPacketFile_Bank1_Boot_Patch.payload.bin", {3}},
        {"v1_2_3_4_ImgPacketFile_Bank0.payload.bin", {8, 7, 5}},
        {"v5_6_7_8_ImgPacketFile_Bank1.payload.bin", {1, 2}}},
       {{"v5_0_0_1_ImgPacketFile_Bank0_Boot_Patch.offer.bin", OfferC(5, 0, kVBoot0.version, 40)},
        {"v5_0_0_2_ImgPacketFile_Bank1_Boot_Patch.offer.bin", OfferC(5, 1, kVBoot1.version, 44)},
        {"v1_2_3_4_ImgPacketFile_Bank0.offer.bin", OfferC(0, 0, kVOta0.version, 0)},
        {"v5_6_7_8_ImgPacketFile_Bank1.offer.bin", OfferC(0, 1, kVOta1.version, 0)}},
       Chip::kVb},
      {"per bank: bank 1 with only its header",
       {kVOta0, kVApp0, kVOta1},
       true,
       0,
       {{"v1_2_3_4_ImgPacketFile_Bank0.payload.bin", {0, 1}}, {"v5_6_7_8_ImgPacketFile_Bank1.payload.bin", {2}}},
       {{"v1_2_3_4_ImgPacketFile_Bank0.offer.bin", OfferC(0, 0, kVOta0.version, 0)},
        {"v5_6_7_8_ImgPacketFile_Bank1.offer.bin", OfferC(0, 1, kVOta1.version, 0)}},
       Chip::kKpe},
      {"per bank: the boot patches alone, no bank files",
       {kVBoot0, kVBoot1},
       true,
       0,
       {{"v5_0_0_1_ImgPacketFile_Bank0_Boot_Patch.payload.bin", {0}},
        {"v5_0_0_2_ImgPacketFile_Bank1_Boot_Patch.payload.bin", {1}}},
       {{"v5_0_0_1_ImgPacketFile_Bank0_Boot_Patch.offer.bin", OfferC(5, 0, kVBoot0.version, 40)},
        {"v5_0_0_2_ImgPacketFile_Bank1_Boot_Patch.offer.bin", OfferC(5, 1, kVBoot1.version, 44)}},
       Chip::kLsx},
      {"per bank: bank 0 alone with its header",
       {kVOta0, kVApp0},
       true,
       0,
       {{"v1_2_3_4_ImgPacketFile_Bank0.payload.bin", {0, 1}}},
       {{"v1_2_3_4_ImgPacketFile_Bank0.offer.bin", OfferC(0, 0, kVOta0.version, 0)}},
       Chip::kKpe},
  };
  for (const PairsScenario& s : scenarios) RunPairs(s);
}

TEST(Tirn4VariantCfu, StopsKeepTheFilesWrittenBefore) {
  Image ota1NoVersion = kVOta1;
  ota1NoVersion.withVersion = false;
  Image boot1NoVersion = kVBoot1;
  boot1NoVersion.withVersion = false;
  Image app1NoType = kVApp1;
  app1NoType.imageType = std::nullopt;
  Image user3NoType = kVUser3;
  user3NoType.imageType = std::nullopt;
  // Images of a bank whose header is absent stop the run with kCfuNoVersion before any file is
  // written; an image outside both banks is still checked for its type, and equal user-data
  // versions clash only per image, where each would get a file.
  const PairsScenario scenarios[] = {
      {"per bank: bank-1 images without their header write nothing",
       {kVBoot0, kVOta0, kVApp0, kVApp1},
       true,
       kCfuNoVersion,
       {},
       {},
       Chip::kKpe},
      {"per bank: bank-0 images without their header write nothing",
       {kVBoot0, kVApp0, kVOta1},
       true,
       kCfuNoVersion,
       {},
       {},
       Chip::kKpe},
      {"per bank: a header without version leaves both payloads empty",
       {kVBoot0, kVOta0, kVApp0, ota1NoVersion},
       true,
       kCfuNoVersion,
       {{"v1_2_3_4_ImgPacketFile_Bank0.payload.bin", {}}, {"v_ImgPacketFile_Bank1.payload.bin", {}}},
       {},
       Chip::kKpe},
      {"per bank: a boot patch without version keeps its payload, no bank offer",
       {kVBoot0, boot1NoVersion, kVOta0, kVOta1},
       true,
       kCfuNoVersion,
       {{"v1_2_3_4_ImgPacketFile_Bank0.payload.bin", {2}},
        {"v5_6_7_8_ImgPacketFile_Bank1.payload.bin", {}},
        {"v5_0_0_1_ImgPacketFile_Bank0_Boot_Patch.payload.bin", {0}},
        {"v_ImgPacketFile_Bank1_Boot_Patch.payload.bin", {1}}},
       {{"v5_0_0_1_ImgPacketFile_Bank0_Boot_Patch.offer.bin", OfferC(5, 0, kVBoot0.version, 40)}},
       Chip::kKpe},
      {"per bank: an image without type ends the loop, no bank offer",
       {kVOta0, kVApp0, kVOta1, app1NoType},
       true,
       kCfuNoImageType,
       {{"v1_2_3_4_ImgPacketFile_Bank0.payload.bin", {0, 1}}, {"v5_6_7_8_ImgPacketFile_Bank1.payload.bin", {2}}},
       {},
       Chip::kKpe},
      {"per bank: an image of neither bank is still tested for its type",
       {kVOta0, kVApp0, user3NoType, kVOta1},
       true,
       kCfuNoImageType,
       {{"v1_2_3_4_ImgPacketFile_Bank0.payload.bin", {0, 1}}, {"v5_6_7_8_ImgPacketFile_Bank1.payload.bin", {}}},
       {},
       Chip::kVb},
      {"per image: two user-data images of equal version clash",
       {kVUser3, kVUser5},
       false,
       kCfuNameClash,
       {},
       {},
       Chip::kVb},
      {"per bank: two user-data images of equal version go nowhere, no clash",
       {kVUser3, kVUser5, kVOta0},
       true,
       0,
       {{"v1_2_3_4_ImgPacketFile_Bank0.payload.bin", {2}}},
       {{"v1_2_3_4_ImgPacketFile_Bank0.offer.bin", OfferC(0, 0, kVOta0.version, 0)}},
       Chip::kVb},
  };
  // A boot patch without version keeps its payload under a v_ name and stops both bank offers,
  // while bank 0's payload already holds its header and bank 1's is empty.
  for (const PairsScenario& s : scenarios) RunPairs(s);
}

// A clash names both slots on the trace.
TEST(Tirn3PlusCfu, AClashNamesBothSlots) {
  test::TempDir in, out;
  CTirn3PlusPackOper oper;
  const ImageBitmap present = Load(oper, in, {kApp0, kApp1Same});
  std::vector<std::string> traces;
  // The sink collects trace lines while set; passing {} afterwards restores it.
  SetTraceSinkForTesting([&](std::string_view line) { traces.emplace_back(line); });
  EXPECT_EQ(oper.WritePayloadFiles(present, {}, (out / "P").string()), kCfuNameClash);
  SetTraceSinkForTesting({});
  // The trace names both slots and the file name they share, and no file is written.
  EXPECT_EQ(traces, std::vector<std::string>{
                        "WritePayloadFiles: slots 5 and 21 give the same file name v1_2_3_4_P_Bank0_App.payload.bin\n"});
  EXPECT_TRUE(FilesIn(out.path()).empty());
}

// The Tirn3 writer stops the same way: the payload keeps the earlier blocks
// and no offer is written.
TEST(Tirn3Cfu, StopsKeepThePayloadWrittenBefore) {
  Image noVersion = kSlot12;
  noVersion.withVersion = false;
  Image noType = kSlot12;
  noType.imageType = std::nullopt;
  // Each stop leaves P.payload.bin holding only kSlot5's block, the slot before the faulty one;
  // kSlot20's block is never written.
  for (const auto& [image, result] : {std::pair{noVersion, kCfuNoVersion}, std::pair{noType, kCfuNoImageType}}) {
    test::TempDir in, out;
    CTirn3PackOper oper;
    const std::vector<Image> images{kSlot5, image, kSlot20};
    EXPECT_EQ(oper.WritePayloadFiles(Load(oper, in, images), {}, (out / "P").string()), result);
    const std::map<std::string, Bytes> expected{{"P.payload.bin", ExpectedPayloadFile({BlockOf(images, images[0])})}};
    EXPECT_EQ(FilesIn(out.path()), expected);
  }
}

// Slots that hold less than a header: -7, nothing read past the slot's bytes.
TEST(CfuWriters, SlotsWithoutAWholeHeader) {
  const struct {
    const char* label;
    size_t dataBytes;
    uint32_t size;
  } cases[] = {
      {"empty slot", 0, 0},
      {"511 bytes", 511, 511},
      {"size below the data", 600, 100},
      {"size beyond the data", 300, 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ImageBitmap present;
    present.Set(5);
    for (const Chip chip : {Chip::kTirn3, Chip::kTirn3Plus, Chip::kTirn4, Chip::kVb}) {
      test::TempDir out;
      const std::unique_ptr<CBasePackOper> oper = MakeOper(chip);
      // The slot is filled directly, without loading, so its size field can disagree with its data
      // in either direction.
      oper->images[5].data.assign(c.dataBytes, 0);
      oper->images[5].size = c.size;
      EXPECT_EQ(oper->WritePayloadFiles(present, {}, (out / "P").string()), kCfuNoImageType);
      // The per-image and per-bank writers leave no file; the one-pair writers have already
      // created an empty payload.
      if (chip == Chip::kTirn3Plus || chip == Chip::kVb) {
        EXPECT_TRUE(FilesIn(out.path()).empty());
      } else {
        EXPECT_EQ(NamesOf(FilesIn(out.path())), std::vector<std::string>{"P.payload.bin"});
        EXPECT_TRUE(FilesIn(out.path())["P.payload.bin"].empty());
      }
    }
  }
}

// A base path whose folder is a regular file: nothing can be created, as
// root too. Every writer returns -1 with its trace line and leaves no file.
TEST(CfuWriters, AnUncreatableFileFailsTheRun) {
  const struct {
    const char* label;
    Chip chip;
    bool bank1Selected;
  } cases[] = {
      {"Tirn3 payload", Chip::kTirn3, false},
      {"Tirn3Plus per image", Chip::kTirn3Plus, false},
      {"Tirn3Plus per bank", Chip::kTirn3Plus, true},
      {"Tirn4 payload", Chip::kTirn4, false},
      {"variant per image", Chip::kVb, false},
      {"variant per bank", Chip::kKpe, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir in, out;
    // A regular file named blocker makes blocker/P impossible to create even for root, since a
    // path cannot pass through a file.
    const fs::path blocker = out.Write("blocker", Bytes{1});
    const std::unique_ptr<CBasePackOper> oper = MakeOper(c.chip);
    // The generations share the two headers' and the APP image's names.
    const ImageBitmap present = Load(*oper, in, {kOta0, kApp0});
    ImageBitmap selected;
    // Selecting the bank-1 header slot switches the per-bank cases over.
    if (c.bank1Selected) selected.Set(oper->FindFileType("Bank1 OTA Header File")->slot);
    std::vector<std::string> traces;
    SetTraceSinkForTesting([&](std::string_view line) { traces.emplace_back(line); });
    EXPECT_EQ(oper->WritePayloadFiles(present, selected, (blocker / "P").string()), kCfuWriteFailed);
    SetTraceSinkForTesting({});
    EXPECT_EQ(traces, std::vector<std::string>{"Create payload file failed\n"});
    // Only the blocker remains, so no writer leaves a partial file behind.
    EXPECT_EQ(NamesOf(FilesIn(out.path())), std::vector<std::string>{"blocker"});
  }
}

// An offer whose name is taken by a folder cannot be created: -1, the
// payload written before it stays.
TEST(CfuWriters, AnUncreatableOfferFailsTheRun) {
  test::TempDir in, out;
  // A folder at the offer's path makes creating the offer fail after the payload is written.
  fs::create_directories(out / "P.offer.bin");
  CTirn3PackOper oper;
  const std::vector<Image> images{kSlot5};
  const ImageBitmap present = Load(oper, in, images);
  std::vector<std::string> traces;
  SetTraceSinkForTesting([&](std::string_view line) { traces.emplace_back(line); });
  EXPECT_EQ(oper.WritePayloadFiles(present, {}, (out / "P").string()), kCfuWriteFailed);
  SetTraceSinkForTesting({});
  EXPECT_EQ(traces, std::vector<std::string>{"Create Offer Bin failed\n"});
  EXPECT_EQ(test::ReadAll(out / "P.payload.bin"), ExpectedPayloadFile({BlockOf(images, images[0])}));
}

// Writing takes no memory of an image's size: the records are written from
// where the payload lies, so a run that holds its images writes them whole
// (the same bytes) under a limit that no image block would fit, and an
// earlier run's offer is never removed for a write that then lacks memory.
TEST(CfuWriters, WritingNeedsNoMemoryOfAnImagesSize) {
  test::TempDir in, out, limited;
  CTirn3PackOper oper;
  const ImageBitmap present = Load(oper, in, {kSlot5});
  EXPECT_EQ(oper.WritePayloadFiles(present, {}, (out / "P").string()), 0);
  uint64_t block = 0;
  for (const ImageSlot& slot : oper.images)
    if (slot.size != 0) block = CfuBlockSize(slot.size - kImageHeaderSize);
  // The block must exceed one record, or the limit below would prove nothing.
  ASSERT_GT(block, kCfuRecordSize);
  {
    // Allocations above one record's size fail while limit is alive.
    test::AllocationLimit limit(kCfuRecordSize);
    EXPECT_EQ(oper.WritePayloadFiles(present, {}, (limited / "P").string()), 0);
  }
  EXPECT_FALSE(FilesIn(out.path()).empty());
  EXPECT_EQ(FilesIn(limited.path()), FilesIn(out.path()));
}

// The writers change nothing in the operator.
TEST(CfuWriters, TheOperatorIsLeftAsItWas) {
  test::TempDir in, out;
  CTirn3PlusPackOper oper;
  const ImageBitmap present = Load(oper, in, {kOta0, kApp0, kOta1, kApp1});
  // A copy of every slot, to compare after both runs.
  const auto images = oper.images;
  const auto cfu = oper.cfuTypeMap.size();
  const auto rows = oper.fileTypeMap.size();
  ImageBitmap selected;
  // Two runs, one with slot 18 selected and one with nothing selected, over the same operator.
  selected.Set(18);
  EXPECT_EQ(oper.WritePayloadFiles(present, selected, (out / "P").string()), 0);
  EXPECT_EQ(oper.WritePayloadFiles(present, {}, (out / "P").string()), 0);
  for (size_t i = 0; i < images.size(); ++i) {
    EXPECT_EQ(oper.images[i].data, images[i].data) << i;
    EXPECT_EQ(oper.images[i].size, images[i].size) << i;
  }
  // The two tables are checked by size only.
  EXPECT_EQ(oper.cfuTypeMap.size(), cfu);
  EXPECT_EQ(oper.fileTypeMap.size(), rows);
}

}  // namespace
}  // namespace tessaly
