// The flash limit of a pack and the bound of an unpack are one rule: the
// dialog packs, then unpacks with the same build, at the exact limit (every
// file comes back as it went in) and one byte above it (the pack refuses,
// and nothing is written). A job has one flash, the "Flash Size" entry its
// layout selects (the chip's largest without a layout), never above the
// chip's: a slot of two files is weighed by what their payloads add up to,
// and all slots together by theirs.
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
// the header family, so only the chip's flash sizes are taken from it.
constexpr int32_t kSmallFlashChip = 0x6093A;
constexpr uint64_t kChipFlash = uint64_t{256} << 10;
// A chip whose "Flash Size" entries run from 256 KiB to 16 MiB: a layout of
// 512 KiB selects an entry below its largest.
constexpr int32_t kManySizesChip = 0x6093C;

constexpr const char* kApp = "Bank0 APP Image";
constexpr const char* kPart = "Bank0 APP Part";
constexpr const char* kData = "Bank0 APP Data";

// Two types on one slot at one address, so that two rows make one image,
// and a third type in a slot of its own.
std::unique_ptr<TestPackOper> OneSlotOfTwoTypes() {
  return std::make_unique<TestPackOper>(std::initializer_list<TestPackOper::Row>{
      {.name = kApp, .slot = 5, .defaultAddress = "0x00810000", .addressKey = "APP_ADDR", .sizeKey = "APP_SIZE"},
      {.name = kPart, .slot = 5, .defaultAddress = "0x00810000", .addressKey = "APP_ADDR", .sizeKey = "APP_SIZE"},
      {.name = kData, .slot = 6, .defaultAddress = "0x00900000", .addressKey = "DATA_ADDR", .sizeKey = "DATA_SIZE"},
  });
}

// The layout sizes the APP area far beyond the flash: only the flash limit
// can refuse a file here.
std::string LayoutText(std::string_view flashKBytes) {
  return "[Property]\r\nFLASH_SIZE=" + std::string(flashKBytes) +
         "\r\nFLASH_ADDR=0x00800000\r\nIMG_HDR_SIZE=512\r\n[HighLevel]\r\nAPP_ADDR=0x00810000\r\n"
         "APP_SIZE=0x01000000\r\nDATA_ADDR=0x00900000\r\nDATA_SIZE=0x01000000\r\n";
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
  void StartOneSlot(int32_t chip = kSmallFlashChip) {
    Start(chip, [](int32_t) -> std::unique_ptr<CBasePackOper> { return OneSlotOfTwoTypes(); });
  }
  // Loads the layout, as the dialog does on "Load Layout": for the job's
  // flash and, when its name can travel in a packet, as the layout the
  // packet carries.
  void UseLayout(const std::string& name, std::string_view flashKBytes, bool carried = true) {
    const std::string path = dir.WriteText("src/" + name, LayoutText(flashKBytes)).string();
    ASSERT_EQ(dlg->LoadLayout(path, 0), 0);
    ASSERT_EQ(dlg->m_pPackOper->LoadFlashMapFile(path) == 0, carried);
  }
  void UseLayout(const std::string& name, uint64_t flashKBytes, bool carried = true) {
    UseLayout(name, std::to_string(flashKBytes), carried);
  }
  // An image of `payload` bytes (code-like, so that it compresses) in the
  // type's row, with the flash address the layout gives it.
  Bytes SetRow(const std::string& type, const std::string& stem, uint64_t payload, uint32_t seed) {
    const uint32_t address = type == kData ? 0x00900000 : 0x00810000;
    const Bytes bytes = ImageBuilder().BinId(0x0300).Record32(19, address)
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
      {"one file, layout of 512 KiB", 512, false},
      {"two files, chip flash", 0, true},
      {"two files, layout of 512 KiB", 512, true},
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
        StartOneSlot(c.layoutKBytes != 0 ? kManySizesChip : kSmallFlashChip);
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

// A job's flash is never above the chip's: a layout whose FLASH_SIZE names
// no "Flash Size" entry of the chip (more than its largest, or a number no
// entry has) selects the largest entry, and so does a layout that did not
// load; the packet carrying that layout does not change it. At that flash
// the payload packs and unpacks. A refusal says which flash it weighed
// against: the layout's FLASH_SIZE, which selected none, and the chip's largest.
TEST_F(PackLimitTest, NoLayoutRaisesTheFlashAboveTheChips) {
  const uint64_t over = kChipFlash + 1;
  const struct {
    const char* what;
    const char* layoutName;
    std::string flashKBytes;
    bool loads;    // the dialog takes the layout
    bool carried;  // the packet can carry it
  } cases[] = {
      {"twice the chip's flash, carried", "flash map.ini", "512", true, true},
      {"more digits than any number", "flash map.ini", "99999999999999999999", true, true},
      {"the largest number a layout states", "flash map.ini", "2147483647", true, true},
      {"a name no packet can carry", "flash:map.ini", "512", true, false},
      {"a layout that did not load", "flash map.ini", "1048576", false, true},
      {"a number no entry has", "flash map.ini", "3000", true, true},
      {"no number", "flash map.ini", "abc", true, true},
      {"zero", "flash map.ini", "0", true, true},
      {"below zero", "flash map.ini", "-1", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StartOneSlot();
    const std::string text = c.loads ? LayoutText(c.flashKBytes)
                                     : "[Property]\r\nFLASH_SIZE=" + c.flashKBytes + "\r\n";  // no IMG_HDR_SIZE
    const std::string path = dir.WriteText("src/" + std::string(c.layoutName), text).string();
    ASSERT_EQ(dlg->LoadLayout(path, 0), c.loads ? 0 : -1);
    ASSERT_EQ(dlg->m_pPackOper->LoadFlashMapFile(path) == 0, c.carried);
    const std::string limit = c.loads ? "the flash of the layout, whose FLASH_SIZE \"" + c.flashKBytes +
                                            "\" selects no \"Flash Size\" entry, so the largest of this chip"
                                      : "the largest flash of this chip";
    // One file over is refused at its row; two that add up to it, by the pack.
    SetRow(kApp, "a", over, 1);
    Trip trip = PackAndUnpack();
    EXPECT_EQ(trip.packed, PackOutcome::kFailed);
    EXPECT_NE(trip.box.find("a payload of " + std::to_string(over)), std::string::npos) << trip.box;
    EXPECT_NE(trip.box.find(limit + " (256 KiB)"), std::string::npos) << trip.box;
    EXPECT_TRUE(fs::is_empty(out()));
    SetRow(kApp, "a", over / 2, 1);
    SetRow(kPart, "b", over - over / 2, 2);
    trip = PackAndUnpack();
    EXPECT_EQ(trip.packed, PackOutcome::kFailed);
    EXPECT_EQ(trip.box, "WritePacket error!\r\nthe image of slot 5 (a.bin, b.bin) would hold " +
                            std::to_string(over) + " bytes of payload, more than " + limit + " (262144 bytes)\r\n");
    EXPECT_TRUE(fs::is_empty(out()));
    // At the chip's flash it packs and unpacks.
    SetRow(kPart, "b", kChipFlash - over / 2, 2);
    std::map<std::string, Bytes> sources{{"a.bin", ReadAll(dir.path() / "src/a.bin")},
                                         {"b.bin", ReadAll(dir.path() / "src/b.bin")}};
    if (c.carried) sources[c.layoutName] = ReadAll(path);
    trip = PackAndUnpack();
    ASSERT_EQ(trip.packed, PackOutcome::kDone) << trip.box;
    // The unpacked layout is loaded in turn; the one that did not load
    // fails again.
    EXPECT_EQ(trip.unpackBox, c.loads || !c.carried ? "" : "Layout setting file format error!");
    EXPECT_TRUE(trip.unpacked == sources) << "the unpacked files differ from the packed ones";
    dlg->Destroy();
    fs::remove_all(out());
    fs::remove_all(dir.path() / "src");
    fs::remove(settingsFile());
  }
}

// The payloads of all slots go into the one flash: each slot may fit and
// still the packet be refused, before anything is written, naming the total,
// each slot's share and the flash. Exactly the flash packs and unpacks.
TEST_F(PackLimitTest, TheSlotsOfAPacketTogetherFitTheFlash) {
  for (const uint64_t layoutKBytes : {uint64_t{0}, uint64_t{512}}) {
    const uint64_t flash = layoutKBytes != 0 ? layoutKBytes << 10 : kChipFlash;
    const std::string limit = layoutKBytes != 0 ? "the flash of the layout (" + std::to_string(flash) + " bytes)"
                                                : "the largest flash of this chip (" + std::to_string(flash) +
                                                      " bytes)";
    for (const bool compress : {false, true}) {
      SCOPED_TRACE(std::to_string(layoutKBytes) + " KiB layout" + (compress ? ", compressed" : ", plain"));
      StartOneSlot(layoutKBytes != 0 ? kManySizesChip : kSmallFlashChip);
      if (layoutKBytes != 0) UseLayout("flash map.ini", layoutKBytes);
      dlg->SetCheck(IDC_CHECK_PACK_COMPRESS, compress ? BST_CHECKED : BST_UNCHECKED);
      const uint64_t app = flash / 2 + 100;
      SetRow(kApp, "a", app, 1);
      SetRow(kData, "d", flash - app + 1, 3);
      Trip trip = PackAndUnpack();
      EXPECT_EQ(trip.packed, PackOutcome::kFailed);
      EXPECT_EQ(trip.box, "WritePacket error!\r\nthe images of the packet would hold " + std::to_string(flash + 1) +
                              " bytes of payload together, more than " + limit + ": slot 5 (a.bin) " +
                              std::to_string(app) + ", slot 6 (d.bin) " + std::to_string(flash - app + 1) + "\r\n");
      EXPECT_TRUE(fs::is_empty(out()));

      SetRow(kData, "d", flash - app, 3);
      std::map<std::string, Bytes> sources{{"a.bin", ReadAll(dir.path() / "src/a.bin")},
                                           {"d.bin", ReadAll(dir.path() / "src/d.bin")}};
      if (layoutKBytes != 0) sources["flash map.ini"] = ReadAll(dir.path() / "src/flash map.ini");
      trip = PackAndUnpack();
      ASSERT_EQ(trip.packed, PackOutcome::kDone) << trip.box;
      EXPECT_EQ(trip.unpackBox, "");
      EXPECT_TRUE(trip.unpacked == sources) << "the unpacked files differ from the packed ones";
      dlg->Destroy();
      fs::remove_all(out());
      fs::remove_all(dir.path() / "src");
      fs::remove(settingsFile());
    }
  }
}

// The first generation's images have no header: all of a file goes into the
// flash, and its files together must fit it too.
TEST_F(PackLimitTest, FirstGenerationFilesTogetherFitTheChipsFlash) {
  Start(kSmallFlashChip, {});
  UseLayout("flash map.ini", 512);
  // This generation's files are named with their MD5.
  const auto setRow = [this](const char* row, const char* stem, uint64_t size, uint32_t seed) {
    const Bytes bytes = CodeLikeBytes(size, seed);
    std::string md5;
    EXPECT_EQ(CQVXMPTessalyDlg::CalculateFileMD5(bytes.data(), static_cast<uint32_t>(bytes.size()), md5), 0);
    const std::string name = std::string(stem) + "-" + md5 + ".bin";
    dlg->m_listCtrl.SetItemText(RowOf(row), 1, dir.Write("src/" + name, bytes).string());
    dlg->OnCellChanged(RowOf(row), 1);
    return std::pair{name, bytes};
  };
  const auto [patch, patchBytes] = setRow("Patch", "patch", kChipFlash / 2, 4);
  const auto [config, configBytes] = setRow("Config", "config", kChipFlash / 2 + 1, 5);
  Trip trip = PackAndUnpack();
  EXPECT_EQ(trip.packed, PackOutcome::kFailed);
  EXPECT_EQ(trip.box, "WritePacket error!\r\nthe images of the packet would hold " + std::to_string(kChipFlash + 1) +
                          " bytes of payload together, more than the flash of the layout, whose FLASH_SIZE \"512\" "
                          "selects no \"Flash Size\" entry, so the largest of this chip (262144 bytes): slot 0 (" +
                          patch + ") " + std::to_string(kChipFlash / 2) + ", slot 6 (" + config + ") " +
                          std::to_string(kChipFlash / 2 + 1) + "\r\n");
  EXPECT_TRUE(fs::is_empty(out()));
  const auto [config2, config2Bytes] = setRow("Config", "config", kChipFlash / 2, 5);
  trip = PackAndUnpack();
  ASSERT_EQ(trip.packed, PackOutcome::kDone) << trip.box;
  EXPECT_EQ(trip.unpackBox, "");
  EXPECT_EQ(trip.unpacked, (std::map<std::string, Bytes>{{patch, patchBytes}, {config2, config2Bytes}}));
}

// CFU files are flashed slot by slot too: a slot over the flash stops the
// run with the CFU writer's first line, before any file is written.
TEST_F(PackLimitTest, CfuFilesOfASlotOverTheFlashAreNotWritten) {
  Start(0x6093E, [](int32_t) -> std::unique_ptr<CBasePackOper> { return OneSlotOfTwoTypes(); });
  dlg->CheckRadioButton(IDC_RADIO_PACK_FOR_MP, IDC_RADIO_PACK_FOR_CFU, IDC_RADIO_PACK_FOR_CFU);
  UseLayout("flash map.ini", 512);
  SetRow(kApp, "a", 40000, 1);
  SetRow(kPart, "b", 524288 - 40000 + 1, 2);
  const Trip trip = PackAndUnpack();
  EXPECT_EQ(trip.packed, PackOutcome::kFailed);
  EXPECT_EQ(trip.box, "WritePayloadFiles error!\r\nthe image of slot 5 (a.bin, b.bin) would hold 524289 bytes of "
                      "payload, more than the flash of the layout (524288 bytes)\r\n");
  EXPECT_TRUE(fs::is_empty(out()));
}

}  // namespace
}  // namespace tessaly::test
