// CFU files written by the Tirn3, Tirn3Plus, Tirn4 and Tirn4 variant
// operators, checked by an independent reader (tests/support/cfu_oracle.py,
// plain Python with struct) that rebuilds every expected file from the input
// image files alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "operators/tirn3packoper.h"
#include "operators/tirn3pluspackoper.h"
#include "operators/tirn4packoper.h"
#include "operators/tirn4variantpackoper.h"
#include "tests/support/imagebuilder.h"
#include "tests/support/oracle.h"
#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// Runs the Tirn3, Tirn4, Tirn3Plus and Tirn4 VB operators' CFU writers on images written to a temp
// folder, then hands a JSON manifest to an external reader script that must answer OK. Load writes
// each payload as its own image file, loads it into its layout row, merges with BuildPacketData
// and returns the manifest's images list. CommonKeys, CfuKeys and each case's own keys complete
// the manifest. OnePair covers the single-pair writers with their offer ranking, and
// PerImageAndPerBank runs each scheme once with the bank-1 OTA header unselected and once
// selected.
const std::string kOracle = "cfu_oracle.py";

// One layout row's content: its Bin ID, version bytes and image type go into every file listed in
// payloads, and each payload size becomes one file loaded into the same slot.
struct InputImage {
  const char* name;
  uint16_t binId;
  std::vector<uint8_t> version;
  uint16_t imageType;
  std::vector<size_t> payloads;  // one file per entry, loaded into one slot
};

// Loads the images and returns the manifest's "images" list and the present set.
std::string Load(CBasePackOper& oper, const test::TempDir& in, const std::vector<InputImage>& images,
                 ImageBitmap& present) {
  // A JSON array built by hand; the list.size() > 1 test leaves out the comma before the first
  // entry.
  std::string list = "[";
  // The seed rises once per payload file, so each file has its own bytes and its own name (img40,
  // img41, ...).
  uint32_t seed = 40;
  for (const InputImage& image : images) {
    const int32_t slot = oper.FindFileType(image.name)->slot;
    std::string files;
    for (size_t size : image.payloads) {
      const std::vector<uint8_t> payload = test::PlainPayload(size, seed, 12);
      test::ImageBuilder b;
      // Record 22 carries the version bytes and record 18 the 16-bit image type.
      b.BinId(image.binId).Record(22, image.version).Record16(18, image.imageType).Payload(payload);
      const fs::path path = b.WriteTo(in, "img" + std::to_string(seed++));
      // Several files for one row are all loaded under the same row name, into the same slot.
      EXPECT_EQ(oper.LoadImageFile(image.name, path.string()), 0) << image.name;
      files += (files.empty() ? "" : ", ") + test::JsonQuote(path.string());
    }
    // The slot is marked present once per row, whatever its file count.
    present.Set(slot);
    list += (list.size() > 1 ? ", " : "") + std::string("{\"slot\": ") + std::to_string(slot) + ", \"files\": [" +
            files + "]}";
  }
  // Merging runs once, after every file is loaded, so the writers see the merged slots.
  EXPECT_EQ(oper.BuildPacketData(), 0);
  return list + "]";
}

// The Bin IDs whose versions read as bit fields: Tirn3's ROM patch, APP
// image and boot loader; of these only the APP image's in Tirn4.
std::string CommonKeys(const fs::path& out, bool tirn4 = false) {
  // The ID lists are decimal: 768 is 0x0300, the APP images' Bin ID, and 2048 is 0x0800, the OTA
  // headers'. The output name matches the base path the tests pass to WritePayloadFiles.
  return "\"folder\": " + test::JsonQuote(out.string()) + ", \"name\": \"ImgPacketFile\", \"patchBinIds\": " +
         (tirn4 ? "[768]" : "[512, 768, 1792]") + ", \"headerBinId\": 2048";
}

// The manifest's "cfu" object: the operator's CFU names and numbers by slot.
std::string CfuKeys(const CBasePackOper& oper) {
  std::string cfu;
  // Slot numbers become quoted keys because JSON object keys must be strings, giving entries such
  // as "5": [name, number].
  for (const auto& [slot, info] : oper.cfuTypeMap) {
    cfu += (cfu.empty() ? "" : ", ") + test::JsonQuote(std::to_string(slot)) + ": [" + test::JsonQuote(info.name) + ", " +
           std::to_string(info.number) + "]";
  }
  return "\"cfu\": {" + cfu + "}";
}

// Bank0 APP Image has two payload files and Bank1 Upperstack Image one empty file, so both merging
// several files into one slot and a zero-length payload reach the reader.
const std::vector<InputImage> kTirn3Images = {
    {"Bank0 OTA Header File", 0x0800, {1, 0, 0, 9}, 0x2790, {40}},
    {"Bank0 APP Image", 0x0300, {0x21, 0x30, 0, 0x20}, 0x2793, {3000, 105}},
    {"Bank0 Upperstack Image", 0x0A00, {7, 7, 7, 7}, 0x279A, {104}},
    {"Bank1 APP Image", 0x0300, {0x22, 0x30, 0, 0x20}, 0x2793, {52}},
    {"Bank1 Upperstack Image", 0x0A00, {8, 8, 8, 8}, 0x279A, {0}},
};

// The Bank0 Upperstack Image gets two files, the second a single byte.
const std::vector<InputImage> kTirn4Images = {
    {"Bank0 OTA Header File", 0x0800, {1, 0, 0, 9}, 0x37A0, {40}},
    {"Bank0 NS Patch Image", 0x0200, {3, 3, 3, 3}, 0x37A7, {700}},
    {"Bank0 Upperstack Image", 0x0A00, {7, 7, 7, 7}, 0x37A8, {104, 1}},
    {"Bank1 BT Stack Patch Image", 0x0203, {8, 8, 8, 8}, 0x37A4, {52}},
};

TEST(CfuOracle, OnePair) {
  // Each ranking gives, per image type in decimal, the offer class it earns, and the class of any
  // other type: for Tirn3, 10131 (0x2793) is class 0, 10138 (0x279A) class 1, others 2; for Tirn4,
  // 0x37A9, 0x37A8 and 0x37A7 take classes 0 to 2 and others 3.
  const struct {
    const char* label;
    std::function<std::unique_ptr<CBasePackOper>()> make;
    const std::vector<InputImage>& images;
    const char* ranking;
    bool tirn4;
  } cases[] = {
      {"Tirn3", [] { return std::make_unique<CTirn3PackOper>(); }, kTirn3Images,
       "{\"rows\": [[10131, 0], [10138, 1]], \"other\": 2}", false},
      {"Tirn4", [] { return std::make_unique<CTirn4PackOper>(); }, kTirn4Images,
       "{\"rows\": [[14249, 0], [14248, 1], [14247, 2]], \"other\": 3}", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir in, out;
    const std::unique_ptr<CBasePackOper> oper = c.make();
    ImageBitmap present;
    const std::string images = Load(*oper, in, c.images, present);
    // The one-pair writers get an empty selected bitmap and write one payload and one offer under
    // the base path.
    ASSERT_EQ(oper->WritePayloadFiles(present, {}, (out / "ImgPacketFile").string()), 0);
    const std::string manifest = "{\"scheme\": \"one-pair\", " + CommonKeys(out.path(), c.tirn4) +
                                 ", \"images\": " + images +
                                 ", \"ranking\": " + c.ranking + "}";
    // The reader rebuilds every expected file from the input images and prints OK only if all of
    // them match.
    EXPECT_EQ(test::RunOracle(in, kOracle, manifest), "OK\n");

    // The reader must notice one wrong byte, or its OK means nothing.
    if (c.tirn4) continue;  // the same reading of a one-pair payload
    const fs::path payload = out / "ImgPacketFile.payload.bin";
    std::vector<uint8_t> bytes = test::ReadAll(payload);
    // Records are 57 bytes, so this flips the low bit of a data byte in the fourth record, past
    // its four address bytes and its length byte.
    bytes[57 * 3 + 10] ^= 1;
    out.Write("ImgPacketFile.payload.bin", bytes);
    // The reader must report the damaged file by name in a FAIL line.
    EXPECT_NE(test::RunOracle(in, kOracle, manifest).find("FAIL: ImgPacketFile.payload.bin"), std::string::npos);
  }
}

const std::vector<InputImage> kTirn3PlusImages = {
    {"System Config File", 0x0100, {1, 1, 1, 1}, 0x2791, {8}},
    {"Bank0 OTA Header File", 0x0800, {4, 3, 2, 1}, 0x2790, {40}},
    {"Bank0 APP Image", 0x0300, {0x21, 0x30, 0, 0x20}, 0x2793, {2000, 77}},
    {"Bank0 BT Stack Patch Image", 0x0203, {3, 0, 0, 0}, 0x2796, {53}},
    {"MP RF Test Image", 0x0201, {9, 9, 9, 9}, 0x2799, {52}},
    {"Bank1 OTA Header File", 0x0800, {8, 7, 6, 5}, 0x2790, {40}},
    {"Bank1 APP Image", 0x0300, {0x22, 0x30, 0, 0x20}, 0x2793, {500}},
};

// VB: the boot area, both banks, MP RF and a user-data image.
const std::vector<InputImage> kTirn4VbImages = {
    {"System Config File", 0x0100, {1, 1, 1, 1}, 0x37A1, {8}},
    {"Bank0 Boot Patch Image", 0x0B01, {0x15, 0, 0, 0}, 0x37B0, {60}},
    {"Bank0 Secure APP Image", 0x0301, {0x25, 0, 0, 0}, 0x37B1, {53}},
    {"MP RF Test Image", 0x0201, {9, 9, 9, 9}, 0x37B9, {52}},
    {"Bank0 OTA Header File", 0x0800, {4, 3, 2, 1}, 0x37A0, {40}},
    {"Bank0 APP Image", 0x0300, {0x21, 0x30, 0, 0x20}, 0x37A9, {2000, 77}},
    {"user data3", 0xF003, {3, 0, 0, 0}, 0x37C3, {10}},
    {"Bank1 Boot Patch Image", 0x0B01, {0x16, 0, 0, 0}, 0x37B0, {61}},
    {"Bank1 OTA Header File", 0x0800, {8, 7, 6, 5}, 0x37A0, {40}},
    {"Bank1 APP Image", 0x0300, {0x22, 0x30, 0, 0x20}, 0x37A9, {500}},
};

TEST(CfuOracle, PerImageAndPerBank) {
  // keys gives the reader each scheme's slot numbers; for VB, bootArea assigns slots 2-4 to bank 0
  // and 130-132 to bank 1.
  const struct {
    const char* label;
    std::function<std::unique_ptr<CBasePackOper>()> make;
    const std::vector<InputImage>& images;
    std::string keys;  // the scheme's own manifest keys
    bool tirn4;
  } cases[] = {
      {"Tirn3Plus", [] { return std::make_unique<CTirn3PlusPackOper>(); }, kTirn3PlusImages,
       "\"scheme\": \"tirn3plus\", \"h0\": 2, \"h1\": 18, \"bank0End\": 17", false},
      {"Tirn4 VB", [] { return std::make_unique<CTirn4PackOper_VB>(); }, kTirn4VbImages,
       "\"scheme\": \"tirn4variant\", \"h0\": 32, \"h1\": 160, \"bank0End\": 120, "
       "\"bootArea\": {\"2\": 0, \"3\": 0, \"4\": 0, \"130\": 1, \"131\": 1, \"132\": 1}", true},
  };
  for (const auto& c : cases) {
    // false leaves the bank-1 OTA header unselected, so the writers go per image; true keeps it
    // selected and they write per bank.
    for (const bool bank1Selected : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (bank1Selected ? " per bank" : " per image"));
      test::TempDir in, out;
      const std::unique_ptr<CBasePackOper> oper = c.make();
      ImageBitmap present;
      const std::string images = Load(*oper, in, c.images, present);
      // Starting from present selects every loaded slot.
      ImageBitmap selected = present;
      if (!bank1Selected) selected.Reset(oper->FindFileType("Bank1 OTA Header File")->slot);
      ASSERT_EQ(oper->WritePayloadFiles(present, selected, (out / "ImgPacketFile").string()), 0);
      // The manifest also tells the reader which mode was asked for and each slot's CFU name and
      // number.
      const std::string manifest = "{" + c.keys + ", " + CommonKeys(out.path(), c.tirn4) + ", \"images\": " + images +
                                   ", \"bank1Selected\": " + (bank1Selected ? "true" : "false") + ", " +
                                   CfuKeys(*oper) + "}";
      EXPECT_EQ(test::RunOracle(in, kOracle, manifest), "OK\n");
    }
  }
}

}  // namespace
}  // namespace tessaly
