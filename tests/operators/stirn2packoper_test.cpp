/*
 * Tests the STirn2 pack operator, mostly beside its Tirn2 sibling. Its layout follows the
 * upperstack marker as seen at construction, either from a file beside the executable or from an
 * injected probe. Further tests check that each chip's byte makes the other chip's images fail,
 * that STirn2 clears the word at offset 6 of a compressed head, and that the upperstack dependency
 * exists only with its row. Others check that versions are read per Bin ID and that a packet built
 * through CPackData unpacks to every input byte for byte.
 */
#include "operators/stirn2packoper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/blockcompress.h"
#include "core/packdata.h"
#include "operators/checkresults.h"
#include "operators/tirn2packoper.h"
#include "platform/exedir.h"
#include "platform/md5.h"
#include "tests/support/imagebuilder.h"
#include "tests/support/packetreader.h"
#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using test::PlatformMd5;

// Stands a fresh folder in for the executable's folder, with or without the
// upperstack marker, and restores the real one afterwards.
class ExeDirWithMarker {
 public:
  explicit ExeDirWithMarker(bool marker) {
    // The marker is written before the folder is redirected, so an operator built afterwards sees
    // it at once.
    if (marker) dir_.WriteText("dll/noupperstack.switch", "");
    SetExecutableDirForTesting(dir_.path());
  }
  ~ExeDirWithMarker() { SetExecutableDirForTesting({}); }
  const test::TempDir& dir() const { return dir_; }

 private:
  test::TempDir dir_;
};

// Probes passed to the constructor stand in for the marker file, so these tests need no folder.
const MarkerProbe kMarkerAbsent = [](std::string_view) { return false; };
const MarkerProbe kMarkerPresent = [](std::string_view) { return true; };

TEST(STirn2PackOper, LayoutFollowsTheUpperstackMarkerAtConstruction) {
  for (const bool marker : {false, true}) {
    SCOPED_TRACE(marker ? "with marker" : "without marker");
    ExeDirWithMarker exe(marker);
    // Built without a probe, so it reads the marker from the folder that exe has just set.
    CSTirn2PackOper oper;
    // Creating or removing the marker later changes nothing.
    if (marker) {
      fs::remove(exe.dir() / "dll/noupperstack.switch");
    } else {
      exe.dir().WriteText("dll/noupperstack.switch", "");
    }

    // The marker drops both upperstack rows, 26 to 24, while the 28 Bin IDs stay.
    EXPECT_EQ(oper.fileTypeMap.size(), marker ? 24u : 26u);
    EXPECT_EQ(oper.binIdMap.size(), 28u);
    EXPECT_EQ(oper.flashBase, 0x00800000u);
    EXPECT_EQ(oper.headerSize, 512u);
    EXPECT_EQ(oper.GetMaxImageCount(), 32);
    // With the marker, App moves down to 0x0080E000, the address Bank0 Upperstack takes without
    // it.
    EXPECT_EQ(oper.fileTypeMap.at("Bank0 APP Image").defaultAddress, marker ? "0x0080E000" : "0x0082C000");
    EXPECT_EQ(oper.fileTypeMap.at("Bank0 APP Image").addressKey, "BANK0_APP_ADDR");

    const FileTypeInfo* up0 = oper.FindFileType("Bank0 Upperstack Image");
    const FileTypeInfo* up1 = oper.FindFileType("Bank1 Upperstack Image");
    EXPECT_EQ(up0 != nullptr, !marker);
    EXPECT_EQ(up1 != nullptr, !marker);
    if (up0 && up1) {
      EXPECT_EQ(up0->slot, 12);
      EXPECT_EQ(up0->defaultAddress, "0x0080E000");
      EXPECT_EQ(up0->sizeKey, "BANK0_UPPERSTACK_SIZE");
      EXPECT_EQ(up1->slot, 28);
      EXPECT_EQ(up1->defaultAddress, "0x00000000");
      EXPECT_EQ(up1->addressKey, "BANK1_UPPERSTACK_ADDR");
    }

    const FileTypeInfo& factory = oper.fileTypeMap.at("Factory Code Image");
    EXPECT_EQ(factory.slot, 17);
    EXPECT_EQ(factory.defaultAddress, "0x00802000");
    EXPECT_EQ(factory.addressKey, "FACTORY_CODE_ADDR");
    EXPECT_EQ(factory.sizeKey, "FACTORY_CODE_SIZE");
    EXPECT_EQ(oper.fileTypeMap.at("MP RF Test Image").slot, 16);
    EXPECT_EQ(oper.fileTypeMap.at("Bank1 APP Data6 File").slot, 27);
    // These three Tirn2 image types have no row in STirn2.
    for (const char* gone : {"User Data1 File", "User Data2 File", "System Config File Bank1"}) {
      EXPECT_EQ(oper.FindFileType(gone), nullptr) << gone;
    }

    std::set<int32_t> slots;
    for (const auto& [name, row] : oper.fileTypeMap) {
      slots.insert(row.slot);
      EXPECT_TRUE(row.checkMd5 && row.checkVersion) << name;
      EXPECT_EQ(row.hidden, name == "SOCV Config File" ? HiddenFlag::kHidden : HiddenFlag::kListed) << name;
    }
    // Slots 13 to 15 are free in both states; slot 12 is used only without the marker.
    for (const int32_t free : {13, 14, 15}) EXPECT_FALSE(slots.count(free)) << free;
    EXPECT_EQ(slots.count(12), marker ? 0u : 1u);

    // Bin IDs do not depend on the marker.
    EXPECT_EQ(oper.binIdMap.at("Bank0 Upperstack Image"), 0x0A00u);
    // Both banks' upperstack images share Bin ID 0x0A00.
    EXPECT_EQ(oper.binIdMap.at("Bank1 Upperstack Image"), 0x0A00u);
    EXPECT_EQ(oper.binIdMap.at("Factory Code Image"), 0x0B00u);
    EXPECT_EQ(oper.binIdMap.at("SOCV Config File Bank1"), 0x0101u);
    EXPECT_EQ(oper.binIdMap.count("User Data1 File") + oper.binIdMap.count("User Data2 File"), 0u);
  }
}

// An image file whose first byte behind the header is the chip byte.
std::string WriteChipImage(const test::TempDir& dir, const std::string& stem, uint8_t chipByte,
                           uint16_t binId = 0x0300) {
  // The chip byte replaces the first payload byte; the tests below use 5 for Tirn2 files and 9 for
  // STirn2 files. The default Bin ID 0x0300 is the one the App rows expect.
  std::vector<uint8_t> payload = test::CodeLikeBytes(64);
  payload[0] = chipByte;
  return test::ImageBuilder().BinId(binId).Version(1, 2, 3, 4).Payload(payload).WriteTo(dir, stem, true).string();
}

TEST(STirn2PackOper, EachChipRefusesTheOthersImages) {
  test::TempDir dir;
  const std::string tirn2File = WriteChipImage(dir, "tirn2", 5);
  const std::string stirn2File = WriteChipImage(dir, "stirn2", 9);
  CSTirn2PackOper stirn2(kMarkerAbsent);
  CTirn2PackOper tirn2;
  // Each operator answers kResultIcTypeError for the other chip's byte and 0 for its own.
  EXPECT_EQ(stirn2.CheckImageFile("Bank0 APP Image", tirn2File), kResultIcTypeError);
  EXPECT_EQ(tirn2.CheckImageFile("Bank0 APP Image", stirn2File), kResultIcTypeError);
  EXPECT_EQ(stirn2.CheckImageFile("Bank0 APP Image", stirn2File), 0);
  EXPECT_EQ(tirn2.CheckImageFile("Bank0 APP Image", tirn2File), 0);
  // The new image types check like any other.
  EXPECT_EQ(stirn2.CheckImageFile("Bank0 Upperstack Image", WriteChipImage(dir, "up", 9, 0x0A00)), 0);
  // Factory Code expects Bin ID 0x0B00, so an image with 0x0A00 fails with a Bin ID error.
  EXPECT_EQ(stirn2.CheckImageFile("Factory Code Image", WriteChipImage(dir, "fc", 9, 0x0A00)), kResultBinIdError);
  // Without the upperstack rows their names are not image types.
  CSTirn2PackOper noUpperstack(kMarkerPresent);
  // With the marker, the upperstack name has no row and is refused as an unknown image type.
  EXPECT_EQ(noUpperstack.CheckImageFile("Bank0 Upperstack Image", WriteChipImage(dir, "up2", 9, 0x0A00)),
            kResultImageTypeError);
}

// Payload bytes that are no compressed image (bits 13 to 15 of the word at
// offset 2 clear) and carry a non-zero word at offset 6.
std::vector<uint8_t> PlainPayload(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes = test::PlainPayload(size, seed, 9);
  // These two bytes let the compression test see whether offset 6 survives into the packed head.
  bytes[6] = 0xA5;
  bytes[7] = 0x5A;
  return bytes;
}

TEST(STirn2PackOper, CompressedSlotHasHeadWordSixClearedAndExpandsToItsInput) {
  test::TempDir dir;
  const std::string app = test::ImageBuilder().BinId(0x0300).Version(1, 0, 0, 0)
                              .Payload(PlainPayload(40000, 7)).WriteTo(dir, "app").string();
  for (const bool stirn2 : {true, false}) {
    SCOPED_TRACE(stirn2 ? "STirn2" : "Tirn2");
    std::unique_ptr<CBasePackOper> oper;
    if (stirn2) {
      oper = std::make_unique<CSTirn2PackOper>(kMarkerAbsent);
    } else {
      oper = std::make_unique<CTirn2PackOper>();
    }
    ASSERT_EQ(oper->LoadImageFile("Bank0 APP Image", app), 0);
    // Marks the slot for compression before BuildPacketData, which fills packedData.
    oper->SetImageCompress("Bank0 APP Image");
    ASSERT_EQ(oper->BuildPacketData(), 0);
    // Bank0 APP Image sits in slot 5.
    const ImageSlot& slot = oper->images[5];
    // The packed form holds the 512-byte header plus at least the compressed head, and must be
    // smaller than the unpacked image.
    ASSERT_GT(slot.packedSize(), 512u + kCompressedHeadSize);
    ASSERT_LT(slot.packedSize(), slot.size);
    // The compressed payload follows the image's header.
    const std::span<const uint8_t> head(slot.packedData.data() + 512, kCompressedHeadSize);
    // STirn2 turns the input's 0xA5 0x5A at offset 6 into zeros, while Tirn2 keeps them.
    EXPECT_EQ(head[6], stirn2 ? 0x00 : 0xA5);
    EXPECT_EQ(head[7], stirn2 ? 0x00 : 0x5A);

    const std::span<const uint8_t> packedPayload(slot.packedData.data() + 512, slot.packedSize() - 512);
    std::vector<uint8_t> expanded(slot.size - 512);
    uint32_t expandedLen = 0;
    // Expanding the packed payload must give back exactly the bytes after the header.
    ASSERT_EQ(oper->DecompressImage(packedPayload, expanded, expandedLen), 0);
    EXPECT_EQ(expandedLen, slot.size - 512);
    EXPECT_TRUE(std::equal(expanded.begin(), expanded.end(), slot.data.begin() + 512));
  }
}

TEST(STirn2PackOper, UpperstackDependencyExistsOnlyWithItsRow) {
  test::TempDir dir;
  // Bank0 APP depends on Bin ID 0x0A00 at version 2.0.0.0.
  const std::string app = test::ImageBuilder()
                              .BinId(0x0300)
                              .Version(1, 0, 0, 0)
                              .Record(32, {0x00, 0x0A, 2, 0, 0, 0})
                              .Payload(PlainPayload(64, 1))
                              .WriteTo(dir, "app", true)
                              .string();
  ImageBitmap unmet;
  CSTirn2PackOper with(kMarkerAbsent);
  ASSERT_EQ(with.CheckImageFile("Bank0 APP Image", app), 0);
  // No image is loaded in slot 12, so the check reports kResultDependVersionLow with bit 12 set.
  EXPECT_EQ(with.CheckImageDependencies("Bank0 APP Image", unmet), kResultDependVersionLow);
  EXPECT_TRUE(unmet.Test(12));
  EXPECT_FALSE(unmet.Test(28));  // the other bank's upperstack never counts

  CSTirn2PackOper without(kMarkerPresent);
  ASSERT_EQ(without.CheckImageFile("Bank0 APP Image", app), 0);
  // The second call clears the bitmap that still holds bit 12, since no upperstack row exists to
  // depend on.
  EXPECT_EQ(without.CheckImageDependencies("Bank0 APP Image", unmet), 0);
  EXPECT_TRUE(unmet.None());
}

TEST(STirn2PackOper, UpperstackAndFactoryCodeVersionsReadAsStored) {
  test::TempDir dir;
  CSTirn2PackOper oper(kMarkerAbsent);
  const struct {
    uint16_t binId;
    const char* text;
  } cases[] = {{0x0A00, "120.86.52.18"}, {0x0B00, "120.86.52.18"}, {0x0300, "8.103.9029.2"},
               {0x0800, "18.52.86.120"}};
  for (const auto& c : cases) {
    const std::string path = test::ImageBuilder().BinId(c.binId).Version(0x78, 0x56, 0x34, 0x12)
                                 .CodePayload(16).WriteTo(dir, "v" + std::to_string(c.binId)).string();
    EXPECT_EQ(oper.GetImageVersionString(path), c.text) << std::hex << c.binId;
  }
}

TEST(STirn2PackOper, PackAndUnpackGiveEveryFileBack) {
  test::TempDir dir;
  struct Input {
    std::string file;
    std::string imageName;
    std::string address;
    std::vector<uint8_t> bytes;
  };
  // Files go to slots 5, 12, 17 and 28; two carry trailing bytes after the payload, which must
  // come back as well.
  const Input inputs[] = {
      {"app.bin", "Bank0 APP Image", "0x0082C000",
       test::ImageBuilder().BinId(0x0300).Version(1, 0, 0, 0).Payload(PlainPayload(30000, 1)).Trailing({1, 2, 3}).Bytes()},
      {"upperstack.bin", "Bank0 Upperstack Image", "0x0080E000",
       test::ImageBuilder().BinId(0x0A00).Payload(PlainPayload(5000, 2)).Bytes()},
      {"factory.bin", "Factory Code Image", "0x00802000",
       test::ImageBuilder().BinId(0x0B00).Payload(PlainPayload(1001, 3)).Trailing({7, 7}).Bytes()},
      {"upperstack1.bin", "Bank1 Upperstack Image", "0x00900000",
       test::ImageBuilder().BinId(0x0A00).Payload(PlainPayload(700, 4)).Bytes()},
  };
  // CRLF line ends must survive the round trip byte for byte.
  const std::string mapText = "[P]\r\nX=1\r\n";
  const std::string mapPath = dir.WriteText("in/flash.ini", mapText).string();

  CSTirn2PackOper oper(kMarkerAbsent);
  ImageBitmap selection;
  for (const Input& in : inputs) {
    const int32_t slot = oper.FindFileType(in.imageName)->slot;
    selection.Set(slot);
    // Each slot's address is set before its image is loaded.
    ASSERT_EQ(oper.SetSlotAddress(in.address, slot), 0) << in.file;
    ASSERT_EQ(oper.LoadImageFile(in.imageName, dir.Write("in/" + in.file, in.bytes).string()), 0) << in.file;
  }
  ASSERT_EQ(oper.LoadFlashMapFile(mapPath), 0);
  oper.SetImageCompress("Bank0 APP Image");
  CPackData pack(oper);
  ASSERT_EQ(pack.mergeResult(), 0);
  // Tail data is padded to a multiple of four bytes.
  EXPECT_EQ(oper.tailData.size() % 4, 0u);
  pack.SetChipCode(CSTirn2PackOper::kChipCode);
  pack.SetOutputPath((dir / "job.bin").string());
  pack.SetMD5Callback(PlatformMd5);
  // Keeps what WritePacket prints out of the test log; the captured text is thrown away.
  testing::internal::CaptureStdout();
  ASSERT_EQ(pack.WritePacket(selection), 0);
  testing::internal::GetCapturedStdout();
  const std::vector<uint8_t> packet = test::ReadAll(pack.packetPath());
  EXPECT_EQ(packet.at(39), 9);  // the packet's chip byte

  // Read the packet back as the unpack command does.
  CSTirn2PackOper back(kMarkerAbsent);
  // Entries start after a 40-byte head and the indicator. Each takes 12 bytes and opens with its
  // slot's address, read little-endian, in ascending slot order.
  size_t entry = 40 + static_cast<size_t>(pack.GetIndicatorLen());
  for (const int32_t slot : {5, 12, 17, 28}) {
    EXPECT_EQ(test::Le32(packet, entry), oper.images[slot].address) << slot;
    entry += 12;
  }
  // ReadPacketInto may fail an assertion inside, so a fatal failure there stops this test too.
  ASSERT_NO_FATAL_FAILURE(test::ReadPacketInto(packet, back));
  ASSERT_EQ(back.GetSubImageNameFromPacket(), 0);

  const fs::path out = dir / "unpacked";
  fs::create_directories(out);
  // Sub-image names are read first, then saved, then unpacked, in that order.
  ASSERT_EQ(back.SaveSubImageFromPacket(out.string()), 0);
  ASSERT_EQ(back.Unpack(out.string()), 0);
  // Every input comes back byte for byte, the compressed App image included.
  for (const Input& in : inputs) EXPECT_EQ(test::ReadAll(out / in.file), in.bytes) << in.file;
  const std::vector<uint8_t> map = test::ReadAll(out / "flash.ini");
  EXPECT_EQ(std::string(map.begin(), map.end()), mapText);
}

}  // namespace
}  // namespace tessaly
