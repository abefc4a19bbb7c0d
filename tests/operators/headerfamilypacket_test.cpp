// Packing and unpacking through the operators of the header-record
// generations, one table of generations: the tail is padded to a multiple
// of 4, the unpack restores the carried flash-layout file, and compressed
// slots of one and of several files come back whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/blockcompress.h"
#include "core/headertlv.h"
#include "core/packdata.h"
#include "operators/stirn2packoper.h"
#include "operators/tirn2packoper.h"
#include "operators/tirn3packoper.h"
#include "operators/tirn3pluspackoper.h"
#include "operators/tirn3propackoper.h"
#include "operators/tirn4packoper.h"
#include "operators/tirn4variantpackoper.h"
#include "platform/failure.h"
#include "platform/md5.h"
#include "tests/support/imagebuilder.h"
#include "tests/support/oracle.h"
#include "tests/support/packetreader.h"
#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using test::PlatformMd5;


// One generation and the image types its packets use.
struct Generation {
  const char* name;
  test::OperFactory make;
  int32_t chipCode;
  int packetVersion;
  uint8_t chipByte;
  const char* app;    // compressed; one file with 5 trailing bytes
  const char* data;   // two files, the second with 7 trailing bytes
  const char* patch;  // a bank-1 image with 3 trailing bytes
  bool compressData;  // the two-file slot is compressed as well
  test::MutationSweep sweep;
  bool padTail = true;  // the tail is padded to a multiple of 4
};

const std::vector<Generation>& Generations() {
  static const std::vector<Generation> generations = {
      {"Tirn2", [] { return std::make_unique<CTirn2PackOper>(); }, 0x6093C, 1, 5, "Bank0 APP Image",
       "Bank0 APP Data1 File", "Bank1 ROM Patch Image", false, {.seed = 21, .randomCount = 700}},
      {"Tirn3", [] { return std::make_unique<CTirn3PackOper>(); }, 0x6093E, 1, 12, "Bank0 APP Image",
       "Bank0 APP Data1 File", "Bank1 ROM Patch Image", false, {.seed = 23, .randomCount = 300, .cutStep = 3}},
      {"Tirn3Plus", [] { return std::make_unique<CTirn3PlusPackOper>(); }, 0x6093F, 1, 16, "Bank0 APP Image",
       "Bank0 APP Data1 File", "Bank1 ROM Patch Image", true, {.seed = 24, .randomCount = 200, .cutStep = 5}},
      {"Tirn3Pro", [] { return std::make_unique<CTirn3ProPackOper>(); }, 0x6013F, 2, 14, "Bank0 APP Image",
       "Bank0 APP Data 1", "Bank1 NS Patch Image", true, {.seed = 25, .randomCount = 300, .cutStep = 3}},
      {"Tirn4", [] { return std::make_unique<CTirn4PackOper>(); }, 0x609310, 2, 15, "Bank0 APP Image",
       "Bank0 APP Data 1", "Bank1 NS Patch Image", true, {.seed = 26, .randomCount = 200, .cutStep = 5}, false},
      {"6012KPE", [] { return std::make_unique<Tirn4PackOper_6012KPE>(); }, 0x60120, 2, 15, "Bank0 APP Image",
       "Bank0 APP Data 1", "Bank1 System Patch Image", true, {.seed = 27, .randomCount = 200, .cutStep = 5}, false},
  };
  return generations;
}

using test::PlainPayload;

struct InputFile {
  std::string imageName;  // empty: the flash layout file
  std::vector<uint8_t> bytes;
};

using Inputs = std::map<std::string, InputFile>;
const char* const kImageFiles[] = {"app.bin", "data_a.bin", "data_b.bin", "patch.bin"};

// Four image files, two of them sharing one slot; trailing blocks of 5, 7
// and 3 bytes, the last one followed by the tail's padding.
Inputs MakeInputs(const Generation& gen, size_t appSize = 30000, size_t dataSize = 3000) {
  const uint8_t c = gen.chipByte;
  return {
      {"app.bin", {gen.app, test::ImageBuilder().BinId(0x0300).Version(1, 0, 0, 0).Payload(PlainPayload(appSize, 1, c))
                                .Trailing({1, 2, 3, 4, 5}).Bytes()}},
      {"data_a.bin", {gen.data, test::ImageBuilder().BinId(0x0901).Payload(PlainPayload(dataSize, 2, c)).Bytes()}},
      {"data_b.bin", {gen.data, test::ImageBuilder().BinId(0x0901).Payload(PlainPayload(2001, 3, c))
                                    .Trailing({9, 8, 7, 6, 5, 4, 3}).Bytes()}},
      {"patch.bin", {gen.patch, test::ImageBuilder().BinId(0x0200).Payload(PlainPayload(700, 4, c))
                                    .Trailing({0xA, 0xB, 0xC}).Bytes()}},
      {"flash map.ini", {"", {'[', 'P', ']', '\r', '\n', 'X', '=', '1', '\r', '\n'}}},
  };
}

void WriteInputs(const test::TempDir& dir, const Inputs& inputs) {
  for (const auto& [name, in] : inputs) dir.Write("in/" + name, in.bytes);
}

struct Packed {
  std::unique_ptr<CBasePackOper> oper;
  std::vector<uint8_t> packet{};
  std::string packetPath{};
  std::string outputBase{};
  uint32_t unpaddedTailLen = 0;
  std::string oracleSlots{};  // the "slots" list of the oracle's manifest
};

Packed Pack(const Generation& gen, const test::TempDir& dir, const std::string& outFolder, const Inputs& inputs) {
  fs::create_directories(dir / outFolder);
  Packed packed{.oper = gen.make()};
  CBasePackOper& oper = *packed.oper;
  std::map<int32_t, std::vector<std::string>> files;  // slot -> quoted paths in load order
  ImageBitmap selection;
  for (const std::string name : kImageFiles) {
    const InputFile& in = inputs.at(name);
    const FileTypeInfo* row = oper.FindFileType(in.imageName);
    EXPECT_NE(row, nullptr) << in.imageName;
    if (!row) return packed;
    const fs::path path = dir / "in" / name;
    EXPECT_EQ(oper.SetSlotAddress(row->defaultAddress, row->slot), 0) << name;
    EXPECT_EQ(oper.LoadImageFile(in.imageName, path.string()), 0) << name;
    const size_t trailing = in.bytes.size() - 512 - oper.subFileList.back().payloadLen();
    packed.unpaddedTailLen += static_cast<uint32_t>(2 * (name.size() + 2) + 512 + (trailing ? trailing + 2 : 0));
    files[row->slot].push_back(test::JsonQuote(path.string()));
    selection.Set(row->slot);
  }
  EXPECT_EQ(oper.LoadFlashMapFile((dir / "in" / "flash map.ini").string()), 0);
  oper.SetImageCompress(gen.app);
  if (gen.compressData) oper.SetImageCompress(gen.data);

  CPackData pack(oper);
  EXPECT_EQ(pack.mergeResult(), 0);
  pack.SetChipCode(gen.chipCode);
  pack.SetOutputPath((dir / outFolder / "job.bin").string());
  pack.SetMD5Callback(PlatformMd5);
  testing::internal::CaptureStdout();
  EXPECT_EQ(pack.WritePacket(selection), 0);
  testing::internal::GetCapturedStdout();
  for (const char* image : {gen.app, gen.data}) {
    const ImageSlot& slot = oper.images[oper.FindFileType(image)->slot];
    if (image == gen.app || gen.compressData) {
      EXPECT_TRUE(slot.compress && slot.packedSize() < slot.size) << image << " is not compressed";
    }
  }
  packed.packet = test::ReadAll(pack.packetPath());
  packed.packetPath = pack.packetPath();
  packed.outputBase = pack.outputBase();
  std::string slots;
  for (const auto& [slot, paths] : files) {
    std::string list;
    for (const std::string& p : paths) list += (list.empty() ? "" : ", ") + p;
    slots += std::string(slots.empty() ? "" : ", ") + "{\"slot\": " + std::to_string(slot) +
             ", \"address\": " + std::to_string(oper.images[slot].address) +
             ", \"compress\": " + (oper.images[slot].compress ? "true" : "false") + ", \"files\": [" + list + "]}";
  }
  packed.oracleSlots = "[" + slots + "]";
  return packed;
}

// The independent reader's verdict on a packet, or "" when python3 lacks lzma.
std::string RunOracle(const Generation& gen, const test::TempDir& dir, const Packed& packed) {
  if (test::RunCommand("python3 -c 'import lzma; print(1)'") != "1\n") return "";
  const std::string manifest =
      "{\"packet\": " + test::JsonQuote(packed.packetPath) + ", \"outputBase\": " + test::JsonQuote(packed.outputBase) +
      ", \"packetVersion\": " + std::to_string(gen.packetVersion) + ", \"chipByte\": " +
      std::to_string(gen.chipByte) + ", \"padTail\": " + (gen.padTail ? "true" : "false") + ", \"slots\": " + packed.oracleSlots +
      ", \"flashMap\": " + test::JsonQuote((dir / "in" / "flash map.ini").string()) + ", \"megaPack\": null}";
  return test::RunOracle(dir, "packet_oracle.py", manifest);
}

// A fresh operator of the same generation.
std::unique_ptr<CBasePackOper> CreateLike(const CBasePackOper& oper) {
  for (const Generation& gen : Generations()) {
    auto made = gen.make();
    if (typeid(*made) == typeid(oper)) return made;
  }
  ADD_FAILURE() << "no generation for " << typeid(oper).name();
  return nullptr;
}

TEST(HeaderFamilyPacket, PackAndUnpackGiveEveryFileBack) {
  for (const Generation& gen : Generations()) {
    SCOPED_TRACE(gen.name);
    test::TempDir dir;
    const Inputs inputs = MakeInputs(gen);
    WriteInputs(dir, inputs);

    const Packed first = Pack(gen, dir, "out1", inputs);
    const Packed second = Pack(gen, dir, "out2", inputs);
    ASSERT_FALSE(first.packet.empty());
    EXPECT_EQ(first.packet, second.packet) << "two packs of the same inputs differ";
    EXPECT_EQ(first.packet[38], gen.packetVersion);
    EXPECT_EQ(first.packet[39], gen.chipByte);

    // The two files of one slot: the first header, then both payloads,
    // the merged TLV_FILE_SIZE counting both.
    const ImageSlot& data = first.oper->images[first.oper->FindFileType(gen.data)->slot];
    EXPECT_EQ(ReadHeaderTlv32(TLV_FILE_SIZE, HeaderView(data.data.data(), kImageHeaderSize)), 3000u + 2001u);
    EXPECT_EQ(data.size, 512u + 3000u + 2001u);

    // The tail is padded to a multiple of 4: zero bytes, the last two the
    // UTF-16 "|" when the padding has room for it. Unpadded tails end with
    // their last entry.
    const std::vector<uint8_t>& tail = first.oper->tailData;
    ASSERT_NE(first.unpaddedTailLen % 4, 0u) << "inputs must make the tail need padding";
    ASSERT_EQ(tail.size(), gen.padTail ? (first.unpaddedTailLen + 3) / 4 * 4 : first.unpaddedTailLen);
    const size_t pad = tail.size() - first.unpaddedTailLen;
    for (size_t i = first.unpaddedTailLen; i < tail.size(); ++i) {
      const bool marker = pad >= 2 && i == tail.size() - 2;
      EXPECT_EQ(tail[i], marker ? 0x7C : 0x00) << "padding byte " << i;
    }
    const std::string verdict = RunOracle(gen, dir, first);
    EXPECT_TRUE(verdict.empty() || verdict == "OK\n") << verdict;

    // Read the packet back as the unpack command does: images by their
    // entries, the rest after them as the tail.
    const auto back = gen.make();
    // A layout loaded in the dialog before the unpack is replaced by the one
    // the packet carries.
    ASSERT_EQ(back->LoadFlashMapFile(dir.WriteText("old map.ini", "[P]\r\nX=2\r\n").string()), 0);
    ASSERT_NO_FATAL_FAILURE(test::ReadPacketInto(first.packet, *back));
    ASSERT_EQ(back->GetSubImageNameFromPacket(), 0);

    const fs::path out = dir / "unpacked";
    fs::create_directories(out);
    ASSERT_EQ(back->SaveSubImageFromPacket(out.string()), 0);
    ASSERT_EQ(back->Unpack(out.string()), 0);
    for (const auto& [name, in] : inputs) EXPECT_EQ(test::ReadAll(out / name), in.bytes) << name;
    EXPECT_FALSE(fs::exists(out / "old map.ini"));
    EXPECT_EQ(back->unPackSaveList.size(), 4u);
  }
}

TEST(HeaderFamilyPacket, UnpackWithoutCarriedLayoutDropsTheLayoutHeld) {
  for (const Generation& gen : Generations()) {
    SCOPED_TRACE(gen.name);
    test::TempDir dir;
    const Inputs inputs = MakeInputs(gen);
    WriteInputs(dir, inputs);
    const auto oper = gen.make();
    ASSERT_EQ(oper->LoadImageFile(gen.data, (dir / "in" / "data_b.bin").string()), 0);
    ASSERT_EQ(oper->BuildPacketData(), 0);
    if (gen.padTail) {
      EXPECT_EQ(oper->tailData.size() % 4, 0u);
    }

    const auto back = gen.make();
    ASSERT_EQ(back->LoadFlashMapFile((dir / "in" / "flash map.ini").string()), 0);
    const int32_t slot = oper->FindFileType(gen.data)->slot;
    back->images[slot] = oper->images[slot];
    back->tailData = oper->tailData;  // no layout entry behind the tail
    ASSERT_EQ(back->GetSubImageNameFromPacket(), 0);
    EXPECT_FALSE(back->HasFlashMap());
    const fs::path out = dir / "unpacked";
    fs::create_directories(out);
    ASSERT_EQ(back->SaveSubImageFromPacket(out.string()), 0);
    ASSERT_EQ(back->Unpack(out.string()), 0);
    EXPECT_EQ(test::ReadAll(out / "data_b.bin"), inputs.at("data_b.bin").bytes);
    EXPECT_FALSE(fs::exists(out / "flash map.ini"));
  }
}

TEST(HeaderFamilyPacket, TailAndMergedHeadersOfSmallPacks) {
  for (const Generation& gen : Generations()) {
    SCOPED_TRACE(gen.name);
    test::TempDir dir;
    const auto payload = PlainPayload(64, 5, gen.chipByte);

    // One file named app.bin (7 characters), no trailing bytes: an entry of
    // 2 * 9 + 512 = 530 bytes, padded to 532 with the final "|".
    {
      const auto oper = gen.make();
      const auto app = test::ImageBuilder().BinId(0x0300).Payload(payload).WriteTo(dir, "app");
      ASSERT_EQ(oper->LoadImageFile(gen.app, app.string()), 0);
      ASSERT_EQ(oper->BuildPacketData(), 0);
      ASSERT_EQ(oper->tailData.size(), gen.padTail ? 532u : 530u);
      if (gen.padTail) {
        EXPECT_EQ(oper->tailData[530], 0x7C);
        EXPECT_EQ(oper->tailData[531], 0x00);
      }
    }

    // TLV_FLASH_ADDR: stamped with the slot's address where the merged
    // header has none, kept where it has one, and not written where no end
    // marker lies within reach.
    {
      const auto oper = gen.make();
      const auto stamped = test::ImageBuilder().BinId(0x0300).Payload(payload).WriteTo(dir, "stamped");
      const auto kept =
          test::ImageBuilder().BinId(0x0901).Record32(19, 0x12345678).Payload(payload).WriteTo(dir, "kept");
      // A header of 4-byte records {0x0101, 1, 1} up to its end: no end marker.
      auto full = test::ImageBuilder(0x01).BinId(0x0200).Payload(payload).Bytes();
      std::fill(full.begin() + 12, full.begin() + 15, 0x01);
      const auto noRoom = dir.Write("full.bin", full);
      const int32_t appSlot = oper->FindFileType(gen.app)->slot;
      const int32_t dataSlot = oper->FindFileType(gen.data)->slot;
      const int32_t patchSlot = oper->FindFileType(gen.patch)->slot;
      for (const int32_t slot : {appSlot, dataSlot, patchSlot}) {
        ASSERT_EQ(oper->SetSlotAddress("0x00ABC000", slot), 0);
      }
      ASSERT_EQ(oper->LoadImageFile(gen.app, stamped.string()), 0);
      ASSERT_EQ(oper->LoadImageFile(gen.data, kept.string()), 0);
      ASSERT_EQ(oper->LoadImageFile(gen.patch, noRoom.string()), 0);
      ASSERT_EQ(oper->BuildPacketData(), 0);
      const auto headerOf = [&](int32_t slot) { return HeaderView(oper->images[slot].data.data(), kImageHeaderSize); };
      EXPECT_EQ(ReadHeaderTlv32(TLV_FLASH_ADDR, headerOf(appSlot)), 0x00ABC000u);
      EXPECT_EQ(ReadHeaderTlv32(TLV_FLASH_ADDR, headerOf(dataSlot)), 0x12345678u);
      EXPECT_EQ(ReadHeaderTlv32(TLV_FLASH_ADDR, headerOf(patchSlot)), std::nullopt);
      EXPECT_TRUE(std::equal(full.begin(), full.begin() + 512, oper->images[patchSlot].data.begin()));
    }

    // Compressed slots of small payloads: 200 bytes that shrink are packed
    // (the buffer has the compressor's worst-case room), and unpack into a
    // folder text without its final separator; under 100 bytes there is no
    // head to mark: -3.
    {
      const auto oper = gen.make();
      std::vector<uint8_t> small(200, 0);
      small[0] = gen.chipByte;
      const auto path = test::ImageBuilder().BinId(0x0300).Payload(small).WriteTo(dir, "small");
      ASSERT_EQ(oper->LoadImageFile(gen.app, path.string()), 0);
      oper->SetImageCompress(gen.app);
      ASSERT_EQ(oper->BuildPacketData(), 0);
      const int32_t slot = oper->FindFileType(gen.app)->slot;
      EXPECT_LT(oper->images[slot].packedSize(), oper->images[slot].size);

      const auto back = gen.make();
      back->images[slot].data = oper->images[slot].packedData;
      back->images[slot].size = oper->images[slot].packedSize();
      back->tailData = oper->tailData;
      ASSERT_EQ(back->GetSubImageNameFromPacket(), 0);
      fs::create_directories(dir / "small out");
      ASSERT_EQ(back->SaveSubImageFromPacket((dir / "small out").string()), 0);
      EXPECT_EQ(test::ReadAll(dir / "small out" / "small.bin"), test::ReadAll(path));
      EXPECT_FALSE(fs::exists(dir / "small outsmall.bin"));

      const auto tiny = gen.make();
      const auto tinyPath = test::ImageBuilder().BinId(0x0300).Payload(std::vector<uint8_t>(99, 0)).WriteTo(dir, "tiny");
      ASSERT_EQ(tiny->LoadImageFile(gen.app, tinyPath.string()), 0);
      tiny->SetImageCompress(gen.app);
      EXPECT_EQ(tiny->BuildPacketData(), -3);
    }

    // Nothing loaded: -1, and the slots and the tail stay as they were.
    {
      const auto oper = gen.make();
      oper->images[5].data = {1, 2, 3};
      oper->images[5].size = 3;
      oper->tailData = {7, 7};
      EXPECT_EQ(oper->BuildPacketData(), -1);
      EXPECT_EQ(oper->images[5].data, (std::vector<uint8_t>{1, 2, 3}));
      EXPECT_EQ(oper->images[5].size, 3u);
      EXPECT_EQ(oper->tailData, (std::vector<uint8_t>{7, 7}));
    }
  }
}

TEST(HeaderFamilyPacket, MutatedPacketsFailCleanly) {
  // The packet of the round trip (compressed slots, two files sharing a
  // slot, odd trailing bytes, padding, the layout entry) as the unpack
  // command reads it, mutated, through each generation's operator.
  // Smaller compressed images (one block) keep the sweep quick.
  for (const Generation& gen : Generations()) {
    SCOPED_TRACE(gen.name);
    const Inputs inputs = MakeInputs(gen, 6000, 300);
    test::TempDir dir;
    WriteInputs(dir, inputs);
    const Packed packed = Pack(gen, dir, "out", inputs);
    const auto handed = gen.make();
    ASSERT_NO_FATAL_FAILURE(test::ReadPacketInto(packed.packet, *handed));
    const test::PacketState valid = test::PacketStateOf(*handed);
    EXPECT_GT(test::ExpectMutatedPacketsHandled(gen.make, valid, gen.sweep), 0u);
    if (gen.chipCode == CTirn2PackOper::kChipCode) {
      // The same reader behind STirn2's tables: a lighter sweep.
      const test::OperFactory stirn2 = [] { return std::make_unique<CSTirn2PackOper>(); };
      EXPECT_GT(test::ExpectMutatedPacketsHandled(stirn2, valid, {.seed = 22, .randomCount = 200, .cutStep = 7}), 0u);
    }
  }
}

// A signed OTA header starts its payload with its signature, whose word at
// offset 2 may carry the compression mark (here 0x4A3C). Tirn3Pro judges a
// slot compressed only by every field of a compressed image, so such a
// plain slot unpacks whole, while the mark alone (Tirn3's test, the
// format's limit) takes it for a compressed one.
TEST(HeaderFamilyPacket, Tirn3ProTellsSignedHeadersFromCompressedImages) {
  test::TempDir dir;
  std::vector<uint8_t> signedPayload = test::CodeLikeBytes(1280, 31);
  signedPayload[2] = 0x3C;
  signedPayload[3] = 0x4A;
  const auto header = test::ImageBuilder().BinId(0x0800).Record(0x100, {0x0E}).Payload(signedPayload)
                          .WriteTo(dir, "ota_header");
  CTirn3ProPackOper pro;
  const std::string name = "Bank0 OTA Header File";
  ASSERT_EQ(pro.LoadImageFile(name, header.string()), 0);
  ASSERT_EQ(pro.BuildPacketData(), 0);
  const auto back = CreateLike(pro);
  const int32_t slot = pro.FindFileType(name)->slot;
  back->images[slot] = pro.images[slot];
  back->tailData = pro.tailData;
  ASSERT_EQ(back->GetSubImageNameFromPacket(), 0);
  fs::create_directories(dir / "pro");
  EXPECT_EQ(back->SaveSubImageFromPacket((dir / "pro").string()), 0);
  EXPECT_EQ(test::ReadAll(dir / "pro" / "ota_header.bin"), test::ReadAll(header));

  // Tirn3 takes the mark alone for compression, so the same header could not
  // be read back from its packet: the pack refuses it instead of writing it.
  CTirn3PackOper tirn3;
  ASSERT_EQ(tirn3.LoadImageFile(name, header.string()), 0);
  ClearFailure();
  EXPECT_EQ(tirn3.BuildPacketData(), kBuildReadBackDiffers);
  EXPECT_EQ(TakeFailure(), "ota_header.bin: the image's payload reads as compressed, so its packet could not be unpacked");
}

// The generations that take a slot for compressed only when its head
// proves it.
std::vector<const Generation*> ProvenGenerations() {
  std::vector<const Generation*> out;
  for (const Generation& gen : Generations()) {
    if (gen.packetVersion == 2) out.push_back(&gen);
  }
  return out;
}

TEST(HeaderFamilyPacket, Tirn3ProCompressedSlotWithAFlippedDigestIsPlain) {
  ASSERT_EQ(ProvenGenerations().size(), 3u);
  for (const Generation* gen : ProvenGenerations()) {
    SCOPED_TRACE(gen->name);
    test::TempDir dir;
    const Inputs inputs = MakeInputs(*gen, 6000, 300);
    WriteInputs(dir, inputs);
    const Packed packed = Pack(*gen, dir, "out", inputs);
    const int32_t slot = packed.oper->FindFileType(gen->app)->slot;

    const auto back = gen->make();
    ASSERT_NO_FATAL_FAILURE(test::ReadPacketInto(packed.packet, *back));
    ASSERT_TRUE(IsProvenCompressedImage(std::span<const uint8_t>(back->images[slot].data).subspan(512)));
    back->images[slot].data[512 + 36 + 7] ^= 0x01;  // one digest byte
    EXPECT_EQ(back->GetSubImageNameFromPacket(), kSplitOverrun);
    const fs::path out = dir / "unpacked";
    fs::create_directories(out);
    EXPECT_EQ(back->SaveSubImageFromPacket(out.string()), -1);
    EXPECT_TRUE(fs::is_empty(out));
  }
}

// Plain payloads whose word at offset 2 carries each compression mark 1 to
// 6, bare or behind a forged head (the length word and the block count of a
// compressed image, a digest that does not match), pack, read back and
// unpack unchanged through every generation that asks for proof.
TEST(HeaderFamilyPacket, MarkedPlainPayloadsComeBackUnchanged) {
  for (const Generation* gen : ProvenGenerations()) {
    for (const bool forged : {false, true}) {
      for (uint8_t mark = 1; mark <= 6; ++mark) {
        SCOPED_TRACE(std::string(gen->name) + " mark " + std::to_string(mark) + (forged ? " forged head" : ""));
        test::TempDir dir;
        std::vector<uint8_t> payload = test::CodeLikeBytes(1280, 40 + mark);
        payload[3] = static_cast<uint8_t>((mark << 5) | (payload[3] & 0x1F));
        if (forged) {
          const uint32_t rest = static_cast<uint32_t>(payload.size() - 96);
          for (int i = 0; i < 4; ++i) {
            payload[8 + i] = static_cast<uint8_t>(rest >> (8 * i));
            payload[32 + i] = i == 0 ? 1 : 0;
          }
        }
        const uint8_t icType = gen->chipCode == 0x6013F ? 0x0E : 0x0F;
        const auto file = test::ImageBuilder().BinId(0x0800).Record(0x100, {icType}).Payload(payload)
                              .WriteTo(dir, "ota_header");
        const auto oper = gen->make();
        const std::string name = "Bank0 OTA Header File";
        ASSERT_EQ(oper->LoadImageFile(name, file.string()), 0);
        ASSERT_EQ(oper->BuildPacketData(), 0);
        const auto back = gen->make();
        const int32_t slot = oper->FindFileType(name)->slot;
        back->images[slot] = oper->images[slot];
        back->tailData = oper->tailData;
        ASSERT_EQ(back->GetSubImageNameFromPacket(), 0);
        uint32_t outLen = 7;
        std::vector<uint8_t> scratch(4096);
        EXPECT_EQ(back->DecompressImage(payload, scratch, outLen), 0);
        EXPECT_EQ(outLen, 0u);
        fs::create_directories(dir / "out");
        ASSERT_EQ(back->SaveSubImageFromPacket((dir / "out").string()), 0);
        EXPECT_EQ(test::ReadAll(dir / "out" / "ota_header.bin"), test::ReadAll(file));
      }
    }
  }
}

}  // namespace
}  // namespace tessaly
