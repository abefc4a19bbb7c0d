// The flash limit of a pack and the bound of an unpack are one rule: the
// dialog packs, then unpacks with the same build, at the exact limit (every
// file comes back as it went in) and one byte above it (the pack refuses,
// and nothing is written). A slot of two files is weighed by what their
// payloads add up to, and a packet whose reader takes no layout back is
// bounded by the chip's flash even where the loaded layout is larger.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/packetread.h"
#include "core/unpackplan.h"
#include "operators/tirn1packoper.h"
#include "tests/app/maindlg_fixture.h"
#include "tests/support/imagebuilder.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The first generation's chip: its only flash size (256 KiB) keeps the
// limit without a layout small. The images are packed by a test operator of
// the header family, so only the chip's flash size is taken from it.
constexpr int32_t kSmallFlashChip = 0x6093A;
constexpr uint64_t kChipFlash = uint64_t{256} << 10;

constexpr const char* kApp = "Bank0 APP Image";
constexpr const char* kPart = "Bank0 APP Part";

// Two types on one slot at one address, so that two rows make one image.
std::unique_ptr<TestPackOper> OneSlotOfTwoTypes() {
  return std::make_unique<TestPackOper>(std::initializer_list<TestPackOper::Row>{
      {.name = kApp, .slot = 5, .defaultAddress = "0x00810000", .addressKey = "APP_ADDR", .sizeKey = "APP_SIZE"},
      {.name = kPart, .slot = 5, .defaultAddress = "0x00810000", .addressKey = "APP_ADDR", .sizeKey = "APP_SIZE"},
  });
}

// The layout sizes the APP area far beyond the flash: only the flash limit
// can refuse a file here.
std::string LayoutText(uint64_t flashKBytes) {
  return "[Property]\r\nFLASH_SIZE=" + std::to_string(flashKBytes) +
         "\r\nFLASH_ADDR=0x00800000\r\nIMG_HDR_SIZE=512\r\n[HighLevel]\r\nAPP_ADDR=0x00810000\r\n"
         "APP_SIZE=0x01000000\r\n";
}

std::map<std::string, Bytes> FilesIn(const fs::path& folder) {
  std::map<std::string, Bytes> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    files[entry.path().filename().string()] = entry.is_regular_file() ? ReadAll(entry) : Bytes{};
  }
  return files;
}

class PackLimitTest : public MainDialogTest {
 protected:
  fs::path out() const { return work() / "out"; }

  void Start(int32_t chip, Factory factory) {
    Make(chip, std::move(factory));
    ASSERT_TRUE(dlg->InitDialog());
    dlg->CheckRadioButton(IDC_RADIO_PACK_FOR_MP, IDC_RADIO_PACK_FOR_CFU, IDC_RADIO_PACK_FOR_MP);
    dlg->SetCheck(IDC_CHECK_PACK_SAVE_PATH, BST_CHECKED);
    dlg->SetWindowText(IDC_EDIT_PACKET_SAVED_PATH, out().string());
    fs::create_directories(out());
  }
  void StartOneSlot() {
    Start(kSmallFlashChip, [](int32_t) -> std::unique_ptr<CBasePackOper> { return OneSlotOfTwoTypes(); });
  }
  // Loads the layout for the size limit and, when its name can travel in a
  // packet, as the layout the packet carries.
  void UseLayout(const std::string& name, uint64_t flashKBytes, bool carried = true) {
    const std::string path = dir.WriteText("src/" + name, LayoutText(flashKBytes)).string();
    ASSERT_EQ(dlg->LoadLayout(path, 0), 0);
    ASSERT_EQ(dlg->m_pPackOper->LoadFlashMapFile(path) == 0, carried);
  }
  // An image of `payload` bytes (code-like, so that it compresses) in the
  // type's row, with the flash address the layout gives it.
  Bytes SetRow(const std::string& type, const std::string& stem, uint64_t payload, uint32_t seed) {
    const Bytes bytes = ImageBuilder().BinId(0x0300).Record32(19, 0x00810000)
                            .Payload(PlainPayload(payload, seed)).Bytes();
    const std::string path = dir.Write("src/" + stem + ".bin", bytes).string();
    const int32_t row = RowOf(type);
    EXPECT_GE(row, 0) << type;
    dlg->m_listCtrl.SetItemText(row, 1, path);
    dlg->OnCellChanged(row, 1);
    return bytes;
  }

  // Packs; on success unpacks the one packet written and returns the files
  // it gave back (the carried layout among them).
  struct Trip {
    PackOutcome packed = PackOutcome::kFailed;
    std::string box;  // the last box of the pack
    std::map<std::string, Bytes> unpacked;
    std::string unpackBox;
  };
  Trip PackAndUnpack() {
    Trip trip;
    fake.messages.clear();
    trip.packed = dlg->OnPack();
    if (!fake.messages.empty()) trip.box = fake.messages.back().text;
    if (trip.packed != PackOutcome::kDone) return trip;
    const std::map<std::string, Bytes> written = FilesIn(out());
    EXPECT_EQ(written.size(), 1u);
    if (written.size() != 1) return trip;
    const std::string packet = (out() / written.begin()->first).string();
    fake.messages.clear();
    fake.fileChoices.push_back({packet});
    EXPECT_TRUE(dlg->UserClick(IDC_BUTTON_UNPACK));
    if (!fake.messages.empty()) trip.unpackBox = fake.messages.back().text;
    trip.unpacked = FilesIn(PacketSaveFolder(packet));
    return trip;
  }
};

// Payload = limit packs and unpacks file for file; limit + 1 is refused by
// the pack with nothing written: one file in the slot, or two whose
// payloads add up, with the chip's flash (no layout) or the layout's as the
// limit, the slot stored plain or compressed.
TEST_F(PackLimitTest, ExactLimitRoundTripsAndOneMoreIsRefusedBeforeWriting) {
  struct Case {
    const char* what;
    uint64_t layoutKBytes;  // 0: no layout
    bool twoFiles;
  };
  const Case cases[] = {
      {"one file, chip flash", 0, false},
      {"one file, layout of 64 KiB", 64, false},
      {"two files, chip flash", 0, true},
      {"two files, layout of 64 KiB", 64, true},
  };
  for (const Case& c : cases) {
    const uint64_t limit = c.layoutKBytes != 0 ? c.layoutKBytes << 10 : kChipFlash;
    const std::string limitText = c.layoutKBytes != 0 ? "the flash of the layout (" + std::to_string(limit) + " bytes)"
                                                      : "the largest flash of this chip (" +
                                                            std::to_string(limit) + " bytes)";
    for (const bool compress : {false, true}) {
      for (const uint64_t payload : {limit, limit + 1}) {
        SCOPED_TRACE(std::string(c.what) + (compress ? ", compressed" : ", plain") + ", payload " +
                     std::to_string(payload));
        StartOneSlot();
        if (c.layoutKBytes != 0) UseLayout("flash map.ini", c.layoutKBytes);
        dlg->SetCheck(IDC_CHECK_PACK_COMPRESS, compress ? BST_CHECKED : BST_UNCHECKED);
        std::map<std::string, Bytes> sources;
        if (c.twoFiles) {
          // Each file well within the limit; their sum is the payload.
          sources["a.bin"] = SetRow(kApp, "a", payload / 2, 1);
          sources["b.bin"] = SetRow(kPart, "b", payload - payload / 2, 2);
        } else {
          sources["a.bin"] = SetRow(kApp, "a", payload, 1);
        }
        if (c.layoutKBytes != 0) sources["flash map.ini"] = ReadAll(dir.path() / "src/flash map.ini");

        const Trip trip = PackAndUnpack();
        if (payload == limit) {
          ASSERT_EQ(trip.packed, PackOutcome::kDone) << trip.box;
          EXPECT_EQ(trip.unpackBox, "");
          EXPECT_TRUE(trip.unpacked == sources) << "the unpacked files differ from the packed ones";
        } else {
          EXPECT_EQ(trip.packed, PackOutcome::kFailed);
          EXPECT_TRUE(fs::is_empty(out()));
          if (c.twoFiles) {
            EXPECT_EQ(trip.box, "WritePacket error!\r\nthe image of slot 5 (a.bin, b.bin) would hold " +
                                    std::to_string(payload) + " bytes of payload, more than " + limitText + "\r\n");
          } else {
            // A single file is refused at its row, from its size alone.
            EXPECT_EQ(trip.box.rfind(std::string(kApp) + ": Setting is not correct!\r\n", 0), 0u) << trip.box;
            EXPECT_NE(trip.box.find("a payload of " + std::to_string(payload)), std::string::npos) << trip.box;
          }
        }
        dlg->Destroy();
        fs::remove_all(out());
        fs::remove_all(dir.path() / "src");
        fs::remove(settingsFile());
      }
    }
  }
}

// A layout larger than the chip's flash widens the limit only where the
// packet carries it, since the unpack bounds by what it reads back: with
// its name carried, a payload above the chip's flash packs and unpacks;
// with a name a packet cannot carry, or on the first generation (whose
// reader takes no layout back), the pack holds to the chip's flash.
TEST_F(PackLimitTest, ALayoutAboveTheChipsFlashCountsOnlyWhereThePacketCarriesIt) {
  const uint64_t over = kChipFlash + 1;
  {
    SCOPED_TRACE("carried");
    StartOneSlot();
    UseLayout("flash map.ini", 512);
    const Bytes a = SetRow(kApp, "a", over, 1);
    const Trip trip = PackAndUnpack();
    ASSERT_EQ(trip.packed, PackOutcome::kDone) << trip.box;
    EXPECT_EQ(trip.unpackBox, "");
    EXPECT_EQ(trip.unpacked.at("a.bin"), a);
    dlg->Destroy();
    fs::remove_all(out());
  }
  const std::string refusal = "WritePacket error!\r\nthe image of slot 5 (a.bin) would hold " + std::to_string(over) +
                              " bytes of payload, more than the largest flash of this chip (262144 bytes)\r\n";
  {
    SCOPED_TRACE("a layout name no packet can carry");
    StartOneSlot();
    UseLayout("flash:map.ini", 512, false);
    SetRow(kApp, "a", over, 1);
    const Trip trip = PackAndUnpack();
    EXPECT_EQ(trip.packed, PackOutcome::kFailed);
    EXPECT_EQ(trip.box, refusal);
    EXPECT_TRUE(fs::is_empty(out()));
    // At the chip's flash it packs and unpacks.
    const Bytes a = SetRow(kApp, "a", kChipFlash, 1);
    const Trip atLimit = PackAndUnpack();
    ASSERT_EQ(atLimit.packed, PackOutcome::kDone) << atLimit.box;
    EXPECT_EQ(atLimit.unpackBox, "");
    EXPECT_EQ(atLimit.unpacked, (std::map<std::string, Bytes>{{"a.bin", a}}));
    dlg->Destroy();
    fs::remove_all(out());
  }
  {
    SCOPED_TRACE("first generation");
    Start(kSmallFlashChip, {});
    UseLayout("flash map.ini", 512);
    for (const uint64_t size : {over, kChipFlash}) {
      // This generation's files are named with their MD5.
      const Bytes patch = CodeLikeBytes(size, 4);
      std::string md5;
      ASSERT_EQ(CQVXMPTessalyDlg::CalculateFileMD5(patch.data(), static_cast<uint32_t>(patch.size()), md5), 0);
      const std::string name = "patch-" + md5 + ".bin";
      const std::string path = dir.Write("src/" + name, patch).string();
      dlg->m_listCtrl.SetItemText(RowOf("Patch"), 1, path);
      dlg->OnCellChanged(RowOf("Patch"), 1);
      const Trip trip = PackAndUnpack();
      if (size == over) {
        EXPECT_EQ(trip.packed, PackOutcome::kFailed);
        EXPECT_EQ(trip.box, "WritePacket error!\r\nthe image of slot 0 (" + name + ") would hold " +
                                std::to_string(over) +
                                " bytes of payload, more than the largest flash of this chip (262144 bytes)\r\n");
        EXPECT_TRUE(fs::is_empty(out()));
      } else {
        ASSERT_EQ(trip.packed, PackOutcome::kDone) << trip.box;
        EXPECT_EQ(trip.unpackBox, "");
        EXPECT_EQ(trip.unpacked, (std::map<std::string, Bytes>{{name, patch}}));
      }
    }
  }
}

// CFU files are flashed slot by slot too: a slot over the flash stops the
// run with the CFU writer's first line, before any file is written.
TEST_F(PackLimitTest, CfuFilesOfASlotOverTheFlashAreNotWritten) {
  Start(0x6093E, [](int32_t) -> std::unique_ptr<CBasePackOper> { return OneSlotOfTwoTypes(); });
  dlg->CheckRadioButton(IDC_RADIO_PACK_FOR_MP, IDC_RADIO_PACK_FOR_CFU, IDC_RADIO_PACK_FOR_CFU);
  UseLayout("flash map.ini", 64);
  SetRow(kApp, "a", 40000, 1);
  SetRow(kPart, "b", 65536 - 40000 + 1, 2);
  const Trip trip = PackAndUnpack();
  EXPECT_EQ(trip.packed, PackOutcome::kFailed);
  EXPECT_EQ(trip.box, "WritePayloadFiles error!\r\nthe image of slot 5 (a.bin, b.bin) would hold 65537 bytes of "
                      "payload, more than the flash of the layout (65536 bytes)\r\n");
  EXPECT_TRUE(fs::is_empty(out()));
}

// The pack's bound is the unpack's, and never above the limit a file is
// weighed against.
TEST(PackPayloadBound, IsTheSmallerOfTheLimitAndTheUnpacksBound) {
  const auto layout = [](uint64_t kBytes) {
    const std::string text = "[Property]\r\nFLASH_SIZE=" + std::to_string(kBytes) + "\r\n";
    return CarriedFile{"flash map.ini", Bytes(text.begin(), text.end())};
  };
  const UnpackBound chip16{.bytes = 16u << 20, .what = "the largest flash of this chip"};
  const UnpackBound layout1{.bytes = 1u << 20, .what = "the flash of the layout"};
  const UnpackBound layout32{.bytes = 32u << 20, .what = "the flash of the layout"};
  const struct {
    const char* what;
    UnpackBound limit;
    std::optional<CarriedFile> readBack;
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {"layout below the chip, carried", layout1, layout(1024), 1u << 20, "the flash of the layout"},
      {"layout above the chip, carried", layout32, layout(32768), 32u << 20, "the flash of the layout"},
      {"layout above the chip, not carried", layout32, std::nullopt, 16u << 20, "the largest flash of this chip"},
      {"no layout", chip16, std::nullopt, 16u << 20, "the largest flash of this chip"},
      {"no limit known", UnpackBound{}, std::nullopt, 16u << 20, "the largest flash of this chip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const UnpackBound bound = PackPayloadBound(c.limit, 16u << 20, c.readBack);
    EXPECT_EQ(bound.bytes, c.bytes);
    EXPECT_EQ(bound.what, c.text);
    // Whatever the pack lets through, the unpack of that packet accepts.
    EXPECT_LE(bound.bytes, UnpackPayloadBound(16u << 20, c.readBack).bytes);
  }
}

}  // namespace
}  // namespace tessaly::test
