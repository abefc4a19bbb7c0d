#pragma once
// The packets the dialog's unpack tests take apart: a compressed App slot of
// two images and a Config slot, with or without the layout, written by the
// packet writer (and, with user data, the mega pack beside it).
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonjob.h"
#include "core/megapack.h"
#include "core/packdata.h"
#include "tests/app/maindlg_fixture.h"
#include "tests/support/imagebuilder.h"

namespace tessaly::test {

inline constexpr const char* kLayoutText =
    "[Property]\r\nFLASH_SIZE=4096\r\nFLASH_ADDR=0x00800000\r\nIMG_HDR_SIZE=512\r\n"
    "[HighLevel]\r\nAPP_ADDR=0x00810000\r\nAPP_SIZE=0x20000\r\nCFG_ADDR=0x00801000\r\nCFG_SIZE=0x1000\r\n";

inline std::unique_ptr<TestPackOper> Layout() {
  return std::make_unique<TestPackOper>(std::initializer_list<TestPackOper::Row>{
      {.name = "App", .slot = 3, .defaultAddress = "0x00810000", .addressKey = "APP_ADDR", .sizeKey = "APP_SIZE"},
      {.name = "Config", .slot = 1, .defaultAddress = "0x00801000", .addressKey = "CFG_ADDR", .sizeKey = "CFG_SIZE"},
  });
}

class UnpackFixture : public MainDialogTest {
 protected:
  using Bytes = std::vector<uint8_t>;

  // The image files and the layout file of the round trip, in dir/src.
  std::map<std::string, Bytes> WriteSources() {
    std::map<std::string, Bytes> files = {
        {"app_a.bin", ImageBuilder().BinId(0x0300).Payload(PlainPayload(30000, 1)).Bytes()},
        {"app_b.bin", ImageBuilder().BinId(0x0300).Payload(PlainPayload(20000, 2)).Trailing({9, 8, 7}).Bytes()},
        {"cfg.bin", ImageBuilder().BinId(0x0100).Payload(PlainPayload(300, 3)).Bytes()},
        {"flash map.ini", Bytes(kLayoutText, kLayoutText + std::string_view(kLayoutText).size())},
    };
    for (const auto& [name, bytes] : files) dir.Write("src/" + name, bytes);
    return files;
  }

  // Packs the sources with the packet writer into <folder>/P-<md5>.bin (and,
  // with user data, the mega pack beside it); returns the written path.
  std::string Pack(const std::string& folder, bool withLayout, const std::vector<UserDataInfo>& userData = {}) {
    return PackSources(folder, {"app_a.bin", "app_b.bin"}, "cfg.bin", withLayout, true, userData);
  }

  // The same of dir/src/<apps> in App (the last one loaded stands) and
  // dir/src/<config> in Config, App compressed when asked; `edit` may change
  // the loaded operator (the names its packet carries) before it packs.
  std::string PackSources(const std::string& folder, const std::vector<std::string>& apps, const std::string& config,
                          bool withLayout, bool compressApp, const std::vector<UserDataInfo>& userData = {},
                          const std::function<void(CBasePackOper&)>& edit = {}) {
    namespace fs = std::filesystem;
    std::unique_ptr<TestPackOper> oper = Layout();
    const fs::path src = dir.path() / "src";
    EXPECT_EQ(oper->SetSlotAddress("0x00810000", 3), 0);
    EXPECT_EQ(oper->SetSlotAddress("0x00801000", 1), 0);
    for (const std::string& app : apps) EXPECT_EQ(oper->LoadImageFile("App", (src / app).string()), 0);
    EXPECT_EQ(oper->LoadImageFile("Config", (src / config).string()), 0);
    if (withLayout) {
      EXPECT_EQ(oper->LoadFlashMapFile((src / "flash map.ini").string()), 0);
    }
    if (compressApp) oper->SetImageCompress("App");
    if (edit) edit(*oper);
    fs::create_directories(dir.path() / folder);
    CPackData pack(*oper);
    EXPECT_EQ(pack.mergeResult(), 0);
    pack.SetChipCode(0x6093C);
    pack.SetOutputPath((dir.path() / folder / "P.bin").string());
    pack.SetMD5Callback(CQVXMPTessalyDlg::CalculateFileMD5);
    JsonWriteConfig().userData = userData;
    ImageBitmap selection;
    selection.Set(1);
    selection.Set(3);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(pack.WritePacket(selection), 0);
    ::testing::internal::GetCapturedStdout();
    JsonWriteConfig().userData.clear();
    if (!userData.empty()) {
      EXPECT_EQ(pack.megaPackOutcome(), MegaPackOutcome::kWritten);
      return pack.megaPackPath();
    }
    return pack.packetPath();
  }
};

}  // namespace tessaly::test
