#pragma once
// The packets the dialog's unpack tests take apart: a compressed App slot of
// two images and a Config slot, with or without the layout, written by the
// packet writer (and, with user data, the mega pack beside it).
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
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

// Every file and folder below `root`, relative.
inline std::set<std::string> Tree(const std::filesystem::path& root) {
  std::set<std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    out.insert(std::filesystem::relative(entry.path(), root).string());
  return out;
}

// Every file below `root` with its bytes, folders as "/".
inline std::map<std::string, std::vector<uint8_t>> Contents(const std::filesystem::path& root) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    files[std::filesystem::relative(entry.path(), root).string()] =
        entry.is_directory() ? std::vector<uint8_t>{'/'} : ReadAll(entry.path());
  return files;
}

// Puts `root` back to `files` (Contents' map).
inline void Restore(const std::filesystem::path& root, const std::map<std::string, std::vector<uint8_t>>& files) {
  namespace fs = std::filesystem;
  fs::remove_all(root);
  fs::create_directories(root);
  for (const auto& [name, bytes] : files) {
    if (bytes == std::vector<uint8_t>{'/'}) {
      fs::create_directories(root / name);
      continue;
    }
    fs::create_directories((root / name).parent_path());
    std::ofstream(root / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
}

// A user-data file as a mega pack's writer takes it.
inline UserDataInfo UserData(const std::string& name, std::vector<uint8_t> data, const std::string& address) {
  UserDataInfo item;
  item.path = "/nowhere/" + name;
  item.name = name;
  item.address = address;
  item.size = static_cast<int32_t>(data.size());
  item.data = std::move(data);
  return item;
}

inline std::unique_ptr<TestPackOper> Layout() {
  return std::make_unique<TestPackOper>(std::initializer_list<TestPackOper::Row>{
      {.name = "App", .slot = 3, .defaultAddress = "0x00810000", .addressKey = "APP_ADDR", .sizeKey = "APP_SIZE"},
      {.name = "Config", .slot = 1, .defaultAddress = "0x00801000", .addressKey = "CFG_ADDR", .sizeKey = "CFG_SIZE"},
  });
}

class UnpackFixture : public MainDialogTest {
 protected:
  using Bytes = std::vector<uint8_t>;

  CQVXMPTessalyDlg& Start() {
    CQVXMPTessalyDlg& d = MakeWith(Layout);
    EXPECT_TRUE(d.InitDialog());
    return d;
  }

  // The dialog's unpack of `path`, through its button.
  void Unpack(const std::string& path) {
    fake.fileChoices.push_back({path});
    ASSERT_TRUE(dlg->UserClick(IDC_BUTTON_UNPACK));
  }

  std::vector<std::string> Boxes() const {
    std::vector<std::string> out;
    for (const ShownMessage& m : fake.messages) out.push_back(m.text);
    return out;
  }

  // Unpacks `file` and expects `boxes`; a refused unpack (boxes given)
  // leaves every folder below dir and the rows as they were.
  void ExpectUnpack(const std::string& file, const std::vector<std::string>& boxes) {
    const std::set<std::string> before = Tree(dir.path());
    const std::vector<std::string> rows = Column(1);
    fake.messages.clear();
    Unpack(file);
    EXPECT_EQ(Boxes(), boxes);
    if (boxes.empty()) return;
    EXPECT_EQ(Tree(dir.path()), before);
    EXPECT_EQ(Column(1), rows);
  }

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

  // The packet of Pack() in dir/<folder> with app_b.bin, its last file,
  // named `last` and its layout named `layout`.
  std::string PackRenamed(const std::string& folder, const std::string& last, const std::string& layout) {
    return PackSources(folder, {"app_a.bin", "app_b.bin"}, "cfg.bin", true, true, {}, [&](CBasePackOper& oper) {
      for (SubFileBin& sub : oper.subFileList)
        if (sub.name == "app_b.bin") sub.name = last;
      oper.flashMapName = layout;
    });
  }

  // That packet as `packetName` in a mega pack dir/<folder>/M-1.bin beside a
  // user-data file named `user` of 3 bytes; its save folder is dir/<folder>/M.
  std::string MegaRenamed(const std::string& folder, const std::string& packetName, const std::string& last,
                          const std::string& user) {
    const Bytes packet = ReadAll(PackRenamed(folder + "/p", last, "flash map.ini"));
    const std::string json = R"({"Packet": {"Name": ")" + packetName + R"(", "Size": ")" +
                             std::to_string(packet.size()) + R"("}, "User Data": [{"Name": ")" + user +
                             R"(", "Size": "3"}]})";
    MegaPackOutcome refusal{};
    const auto bytes = AssembleMegaPack(json, packet, {UserData(user, {1, 2, 3}, "0x00900000")}, refusal);
    EXPECT_TRUE(bytes.has_value());
    return dir.Write(folder + "/M-1.bin", bytes.value_or(Bytes{})).string();
  }
};

}  // namespace tessaly::test
