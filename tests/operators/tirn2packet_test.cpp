// Packing and unpacking through the Tirn2 operator: its tail is padded to a
// multiple of 4, and the unpack restores the carried flash-layout file.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/packdata.h"
#include "operators/stirn2packoper.h"
#include "operators/tirn2packoper.h"
#include "platform/md5.h"
#include "tests/support/imagebuilder.h"
#include "tests/support/packetreader.h"
#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using test::PlatformMd5;
using test::Le32;

// Plain payloads keep bits 13 to 15 of their word at offset 2 clear; set,
// they would mark a compressed image.
std::vector<uint8_t> PlainPayload(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes = test::CodeLikeBytes(size, seed);
  bytes[0] = 5;  // the chip byte of the file check
  bytes[3] &= 0x1F;
  return bytes;
}

struct InputFile {
  std::string imageName;  // empty: the flash layout file
  std::string address;
  std::vector<uint8_t> bytes;
};

// Three image files, two of them sharing the Bank0 APP Data1 slot; the first
// has 5 trailing bytes and the last 7, so the last entry's odd trailing
// block is followed by the tail's padding.
const std::map<std::string, InputFile>& Inputs() {
  static const std::map<std::string, InputFile> inputs = {
      {"app.bin",
       {"Bank0 APP Image", "0x0080E000",
        test::ImageBuilder().BinId(0x0300).Version(1, 0, 0, 0).Payload(PlainPayload(30000, 1)).Trailing({1, 2, 3, 4, 5}).Bytes()}},
      {"data_a.bin",
       {"Bank0 APP Data1 File", "0x00825000",
        test::ImageBuilder().BinId(0x0901).Payload(PlainPayload(3000, 2)).Bytes()}},
      {"data_b.bin",
       {"Bank0 APP Data1 File", "0x00825000",
        test::ImageBuilder().BinId(0x0901).Payload(PlainPayload(2001, 3)).Trailing({9, 8, 7, 6, 5, 4, 3}).Bytes()}},
      {"flash map.ini", {"", "", {'[', 'P', ']', '\r', '\n', 'X', '=', '1', '\r', '\n'}}},
  };
  return inputs;
}

struct Packed {
  std::vector<uint8_t> packet;
  std::vector<uint8_t> tail;
  uint32_t unpaddedTailLen = 0;
  size_t indicatorLen = 0;
};

Packed Pack(const test::TempDir& dir, const std::string& outFolder,
            const std::map<std::string, InputFile>& inputs = Inputs()) {
  fs::create_directories(dir / outFolder);
  CTirn2PackOper oper;
  uint32_t unpadded = 0;
  for (const std::string name : {"app.bin", "data_a.bin", "data_b.bin"}) {
    const InputFile& in = inputs.at(name);
    const int32_t slot = oper.FindFileType(in.imageName)->slot;
    EXPECT_EQ(oper.SetSlotAddress(in.address, slot), 0) << name;
    EXPECT_EQ(oper.LoadImageFile(in.imageName, (dir / "in" / name).string()), 0) << name;
    const size_t trailing = in.bytes.size() - 512 - oper.subFileList.back().payloadLen();
    unpadded += static_cast<uint32_t>(2 * (name.size() + 2) + 512 + (trailing ? trailing + 2 : 0));
  }
  EXPECT_EQ(oper.LoadFlashMapFile((dir / "in" / "flash map.ini").string()), 0);
  oper.SetImageCompress("Bank0 APP Image");

  CPackData pack(oper);
  EXPECT_EQ(pack.mergeResult(), 0);
  pack.SetChipCode(CTirn2PackOper::kChipCode);
  pack.SetOutputPath((dir / outFolder / "job.bin").string());
  pack.SetMD5Callback(PlatformMd5);
  ImageBitmap selection;
  selection.Set(5);
  selection.Set(6);
  testing::internal::CaptureStdout();
  EXPECT_EQ(pack.WritePacket(selection), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(oper.images[5].compress && oper.images[5].packedSize() < oper.images[5].size);
  return {test::ReadAll(pack.packetPath()), oper.tailData, unpadded,
          static_cast<size_t>(pack.GetIndicatorLen())};
}

TEST(Tirn2Packet, PackAndUnpackGiveEveryFileBack) {
  test::TempDir dir;
  for (const auto& [name, in] : Inputs()) dir.Write("in/" + name, in.bytes);

  const Packed first = Pack(dir, "out1");
  const Packed second = Pack(dir, "out2");
  EXPECT_EQ(first.packet, second.packet) << "two packs of the same inputs differ";

  // The tail is padded to a multiple of 4: zero bytes, the last two the
  // UTF-16 "|" when the padding has room for it.
  ASSERT_NE(first.unpaddedTailLen % 4, 0u) << "inputs must make the tail need padding";
  ASSERT_EQ(first.tail.size(), (first.unpaddedTailLen + 3) / 4 * 4);
  const size_t pad = first.tail.size() - first.unpaddedTailLen;
  for (size_t i = first.unpaddedTailLen; i < first.tail.size(); ++i) {
    const bool marker = pad >= 2 && i == first.tail.size() - 2;
    EXPECT_EQ(first.tail[i], marker ? 0x7C : 0x00) << "padding byte " << i;
  }

  // Read the packet back as the unpack command does: images by their
  // entries, the rest after them as the tail.
  const std::vector<uint8_t>& packet = first.packet;
  CTirn2PackOper back;
  // A layout loaded in the dialog before the unpack is replaced by the one
  // the packet carries.
  ASSERT_EQ(back.LoadFlashMapFile(dir.WriteText("old map.ini", "[P]\r\nX=2\r\n").string()), 0);
  ASSERT_NO_FATAL_FAILURE(test::ReadPacketInto(packet, back));
  ASSERT_EQ(back.GetSubImageNameFromPacket(), 0);

  const fs::path out = dir / "unpacked";
  fs::create_directories(out);
  ASSERT_EQ(back.SaveSubImageFromPacket(out.string()), 0);
  ASSERT_EQ(back.Unpack(out.string()), 0);
  for (const auto& [name, in] : Inputs()) EXPECT_EQ(test::ReadAll(out / name), in.bytes) << name;
  EXPECT_FALSE(fs::exists(out / "old map.ini"));
  EXPECT_EQ(back.unPackSaveList.size(), 3u);
}

TEST(Tirn2Packet, UnpackWithoutCarriedLayoutDropsTheLayoutHeld) {
  test::TempDir dir;
  for (const auto& [name, in] : Inputs()) dir.Write("in/" + name, in.bytes);
  CTirn2PackOper oper;
  ASSERT_EQ(oper.LoadImageFile("Bank0 APP Data1 File", (dir / "in" / "data_b.bin").string()), 0);
  ASSERT_EQ(oper.BuildPacketData(), 0);
  EXPECT_EQ(oper.tailData.size() % 4, 0u);

  CTirn2PackOper back;
  ASSERT_EQ(back.LoadFlashMapFile((dir / "in" / "flash map.ini").string()), 0);
  back.images[6] = oper.images[6];
  back.tailData = oper.tailData;  // no layout entry behind the tail
  ASSERT_EQ(back.GetSubImageNameFromPacket(), 0);
  EXPECT_FALSE(back.HasFlashMap());
  const fs::path out = dir / "unpacked";
  fs::create_directories(out);
  ASSERT_EQ(back.SaveSubImageFromPacket(out.string()), 0);
  ASSERT_EQ(back.Unpack(out.string()), 0);
  EXPECT_EQ(test::ReadAll(out / "data_b.bin"), Inputs().at("data_b.bin").bytes);
  EXPECT_FALSE(fs::exists(out / "flash map.ini"));
}

TEST(Tirn2Packet, MutatedPacketsFailCleanly) {
  // The packet of the round trip (a compressed slot, two files sharing a
  // slot, odd trailing bytes, padding, the layout entry) as the unpack
  // command reads it, mutated, through both operators of the family.
  // A smaller compressed image (one block) keeps the sweep quick.
  std::map<std::string, InputFile> inputs = Inputs();
  inputs.at("app.bin").bytes = test::ImageBuilder().BinId(0x0300).Version(1, 0, 0, 0)
                                   .Payload(PlainPayload(6000, 1)).Trailing({1, 2, 3, 4, 5}).Bytes();
  inputs.at("data_a.bin").bytes = test::ImageBuilder().BinId(0x0901).Payload(PlainPayload(300, 2)).Bytes();
  test::TempDir dir;
  for (const auto& [name, in] : inputs) dir.Write("in/" + name, in.bytes);
  const Packed packed = Pack(dir, "out", inputs);
  CTirn2PackOper handed;
  ASSERT_NO_FATAL_FAILURE(test::ReadPacketInto(packed.packet, handed));
  const test::PacketState valid = test::PacketStateOf(handed);
  const test::OperFactory tirn2 = [] { return std::make_unique<CTirn2PackOper>(); };
  const test::OperFactory stirn2 = [] { return std::make_unique<CSTirn2PackOper>(); };
  EXPECT_GT(test::ExpectMutatedPacketsHandled(tirn2, valid, {.seed = 21, .randomCount = 700}), 0u);
  // The same reader behind other tables: a lighter sweep.
  EXPECT_GT(test::ExpectMutatedPacketsHandled(stirn2, valid, {.seed = 22, .randomCount = 200, .cutStep = 7}), 0u);
}

}  // namespace
}  // namespace tessaly
