// The pack command end to end: Tirn2 image files, a flash layout file and
// user-data files in a temporary working folder, the dialog driven as the
// user or a job would, the outputs checked with md5sum and the independent
// packet reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>

#include "core/jsonjob.h"
#include "platform/files.h"
#include "platform/freshmemory.h"
#include "platform/numparse.h"
#include "tests/app/maindlg_fixture.h"
#include "tests/support/allocationlimit.h"
#include "tests/support/imagebuilder.h"
#include "tests/support/oracle.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;


// A plain payload starting with the Tirn2 chip byte.
std::vector<uint8_t> Tirn2Payload(size_t size, uint32_t seed) { return PlainPayload(size, seed, 5); }

// A Tirn2 image file named with its MD5.
std::string Tirn2File(const TempDir& dir, const std::string& stem, uint16_t binId, size_t size, uint32_t seed) {
  return ImageBuilder().BinId(binId).Version(1, 2, 3, 4).Payload(Tirn2Payload(size, seed)).WriteTo(dir, stem, true)
      .string();
}

std::string Md5Sum(const fs::path& path) { return RunCommand("md5sum " + ShellQuote(path.string())).substr(0, 32); }

// The files of a folder, by name.
std::set<std::string> FilesIn(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.insert(entry.path().filename().string());
  return names;
}

// The one file in `folder` named prefix + 32 hex digits + ".bin"; empty when
// there is none or more than one.
fs::path OutputNamed(const fs::path& folder, const std::string& prefix) {
  fs::path found;
  int count = 0;
  for (const std::string& name : FilesIn(folder)) {
    if (name.size() != prefix.size() + 36 || name.rfind(prefix, 0) != 0 || !name.ends_with(".bin")) continue;
    const std::string md5 = name.substr(prefix.size(), 32);
    if (!std::all_of(md5.begin(), md5.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
      continue;
    found = folder / name;
    ++count;
  }
  return count == 1 ? found : fs::path();
}

// ROM patch and APP sized, every other type of the chip unsized.
std::string LayoutText(const std::string& extraHighLevel = "", const std::string& flashKBytes = "1024",
                       const std::string& appAddress = "0x00810000") {
  return "[Property]\r\nFLASH_SIZE=" + flashKBytes + "\r\nFLASH_ADDR=0x00800000\r\nIMG_HDR_SIZE=512\r\n" +
         "[HighLevel]\r\nBANK0_ROM_PATCH_ADDR=0x00803000\r\nBANK0_ROM_PATCH_SIZE=0x8000\r\n" +
         "BANK0_APP_ADDR=" + appAddress + "\r\nBANK0_APP_SIZE=0x20000\r\n" + extraHighLevel;
}

class PackTest : public MainDialogTest {
 protected:
  PackTest() : savedWrite_(JsonWriteConfig()), savedRead_(JsonReadConfig()) {
    fs::create_directories(out());
    patch = Tirn2File(dir, "patch", 0x0200, 3000, 1);
    app = Tirn2File(dir, "app", 0x0300, 20000, 2);
  }
  ~PackTest() override {
    JsonWriteConfig() = savedWrite_;
    JsonReadConfig() = savedRead_;
  }

  fs::path out() const { return work() / "out"; }

  // Chip 0x6093C started, outputs aimed at out/.
  CQVXMPTessalyDlg& Start(bool job = false) {
    CQVXMPTessalyDlg& d = Make(0x6093C, {}, job);
    EXPECT_TRUE(d.InitDialog());
    // A job sets the mode from its job file.
    if (job) d.CheckRadioButton(IDC_RADIO_PACK_FOR_MP, IDC_RADIO_PACK_FOR_CFU, IDC_RADIO_PACK_FOR_MP);
    d.SetCheck(IDC_CHECK_PACK_SAVE_PATH, BST_CHECKED);
    d.SetWindowText(IDC_EDIT_PACKET_SAVED_PATH, out().string());
    return d;
  }
  void UseLayout(const std::string& text) {
    layout = dir.WriteText("flash.ini", text).string();
    ASSERT_EQ(dlg->LoadLayout(layout, 0), 0);
    ASSERT_EQ(dlg->m_pPackOper->LoadFlashMapFile(layout), 0);
  }
  // The file into the type's row, as a typed path is checked.
  void SetRowFile(const std::string& type, const std::string& path) {
    const int32_t row = RowOf(type);
    ASSERT_GE(row, 0) << type;
    dlg->m_listCtrl.SetItemText(row, 1, path);
    dlg->OnCellChanged(row, 1);
  }
  void MpRows() {
    UseLayout(LayoutText());
    SetRowFile("Bank0 ROM Patch Image", patch);
    SetRowFile("Bank0 APP Image", app);
  }
  void SelectMode(int32_t radio) {
    dlg->CheckRadioButton(IDC_RADIO_PACK_FOR_MP, IDC_RADIO_PACK_FOR_CFU, radio);
  }
  // User-data rows as the user-data dialog stores them.
  void StoreUserData(const std::vector<std::pair<std::string, std::string>>& rows) {
    std::string text = "[FileSelect]\r\nUIS_EXTFLASH_FILE_NUM=" + std::to_string(rows.size()) + "\r\n";
    for (size_t i = 0; i < rows.size(); ++i) {
      text += "UIS_EXTFLASH_ADDR" + std::to_string(i) + "=" + rows[i].second + "\r\n";
      text += "UIS_EXTFLASH_PATH" + std::to_string(i) + "=" + rows[i].first + "\r\n";
    }
    WriteSettings(text);
    dlg->SetCheck(IDC_CHECK_USER_DATA, BST_CHECKED);
  }
  std::string PacketInfo() const {
    const auto bytes = ReadAll(work() / "PacketInfo.txt");
    return std::string(bytes.begin(), bytes.end());
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const ShownMessage& m : fake.messages) texts.push_back(m.text);
    return texts;
  }
  std::string RunPacketOracle(const std::string& manifest) const { return RunOracle(dir, "packet_oracle.py", manifest); }
  std::string SlotJson(int32_t slot, uint32_t address, const std::string& file, bool compress = false) const {
    return "{\"slot\": " + std::to_string(slot) + ", \"address\": " + std::to_string(address) +
           ", \"compress\": " + (compress ? "true" : "false") + ", \"files\": [" + JsonQuote(file) + "]}";
  }

  std::string patch;
  std::string app;
  std::string layout;

 private:
  PackConfig savedWrite_;
  PackConfig savedRead_;
};

// --- every stop ------------------------------------------------------------

enum class Left { kNothing, kRawOnly, kPacketOnly };

struct StopCase {
  const char* what;
  std::function<void()> setUp;
  std::string text;
  const char* caption;
  PackOutcome outcome;
  Left left;
};

TEST_F(PackTest, EveryStopReportsAndLeavesItsFiles) {
  const std::string kApp = "QVXMPTessaly";
  auto d = [this]() -> CQVXMPTessalyDlg& { return *dlg; };
  const StopCase cases[] = {
      {"user data asked for, none listed", [&] { d().SetCheck(IDC_CHECK_USER_DATA, BST_CHECKED); },
       "Please set user data\r\n", kApp.c_str(), PackOutcome::kFailed, Left::kNothing},
      {"overlapping rows", [&] {
         UseLayout(LayoutText("", "1024", "0x00803400"));  // APP inside the ROM patch
         SetRowFile("Bank0 APP Image", app);
       }, "There is file overlap in config!\r\n"
          "Bank0 ROM Patch Image (0x00803000-0x00803BB7) and Bank0 APP Image (0x00803400-0x0080821F) share flash\r\n",
       kApp.c_str(), PackOutcome::kFailed, Left::kNothing},
      {"file name checked, empty", [&] {
         d().SetCheck(IDC_CHECK_PACK_SAVE_NAME, BST_CHECKED);
         d().SetWindowText(IDC_EDIT_PACKET_SAVED_NAME, "");
       }, "Please set file name\r\n", kApp.c_str(), PackOutcome::kFailed, Left::kNothing},
      {"save path checked, empty", [&] { d().SetWindowText(IDC_EDIT_PACKET_SAVED_PATH, ""); },
       "Please set saving path\r\n", kApp.c_str(), PackOutcome::kFailed, Left::kNothing},
      {"hand-over folder blocked by a file", [&] {
         dir.WriteText("work/PacketFiles", "in the way");
         d().m_bHandOver = 1;
         d().SetCheck(IDC_CHECK_PACK_SAVE_PATH, BST_UNCHECKED);
       }, "Create save folder error\r\n", kApp.c_str(), PackOutcome::kFailed, Left::kNothing},
      {"red cell", [&] { d().m_listCtrl.SetCellColor(RowOf("Bank0 APP Image"), 4, 255, 2); },
       "Bank0 APP Image: Setting is not correct!\r\n", kApp.c_str(), PackOutcome::kFailed, Left::kNothing},
      {"file gone after its check", [&] { fs::remove(app); }, "<app>:Load sub bin error!\r\n<app> cannot be opened: No such file or directory\r\n", "Error",
       PackOutcome::kFailed, Left::kNothing},
      {"layout missing, cancelled", [&] {
         d().m_rowFixInfo[RowOf("Bank0 APP Image")].otaBankSize = -1;
         fake.messageAnswers.push_back(IDCANCEL);
       }, "flash map is not loaded!\r\nContinue?", "Warning", PackOutcome::kCancelled, Left::kNothing},
      {"required image missing", [&] { d().m_listCtrl.SetItemText(RowOf("Bank0 ROM Patch Image"), 1, ""); },
       "Error:\r\nBank0 ROM Patch Image is required.\r\n", "Error", PackOutcome::kFailed, Left::kNothing},
      {"raw flash image refused", [&] {
         d().SetCheck(IDC_CHECK_PACK_RAW, BST_CHECKED);
         UseLayout(LayoutText("", "256", "0x00840000"));  // the APP image lies beyond 256 KiB
         SetRowFile("Bank0 APP Image", app);
       }, "GenerateRawDataMP error!\r\nthe image at 0x00840000 (20000 bytes) runs past the flash end 0x00840000\r\n",
       kApp.c_str(), PackOutcome::kFailed, Left::kNothing},
      {"raw OTA images refused", [&] {
         SelectMode(IDC_RADIO_PACK_FOR_OTA);
         d().SetCheck(IDC_CHECK_PACK_RAW, BST_CHECKED);
         d().m_strLayoutPath.clear();  // no OTA_TMP_SIZE
       }, "GenerateRawDataOTA error!\r\nthe flash layout gives no OTA_TMP_SIZE\r\n", kApp.c_str(), PackOutcome::kFailed, Left::kNothing},
      {"output folder missing", [&] {
         d().SetWindowText(IDC_EDIT_PACKET_SAVED_PATH, (work() / "nowhere").string());
       }, "WritePacket error!\r\nno file can be created in <work>/nowhere: No such file or directory\r\n", "Error", PackOutcome::kFailed, Left::kNothing},
      {"no pack mode", [&] { d().SetCheck(IDC_RADIO_PACK_FOR_MP, BST_UNCHECKED); }, "Please set pack mode\r\n",
       "Error", PackOutcome::kFailed, Left::kNothing},
      {"CFU for a chip without CFU files", [&] { SelectMode(IDC_RADIO_PACK_FOR_CFU); },
       "CFU files are not supported for this chip\r\n", "Error", PackOutcome::kFailed, Left::kNothing},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out());
    fs::create_directories(out());
    fs::remove_all(work() / "PacketFiles");
    fs::remove(settingsFile());
    fs::remove(work() / "PacketInfo.txt");
    fake.messages.clear();
    fake.messageAnswers.clear();
    app = Tirn2File(dir, "app", 0x0300, 20000, 2);
    Start();
    MpRows();
    c.setUp();
    const PackOutcome outcome = dlg->OnPack();
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(dlg->m_bPackError, c.outcome == PackOutcome::kFailed ? 1 : 0);
    ASSERT_FALSE(fake.messages.empty());
    // Failures say why on a second line, naming the files involved.
    std::string text = c.text;
    for (const auto& [mark, path] : {std::pair<std::string, std::string>{"<app>", app}, {"<work>", work().string()}}) {
      for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + path.size()))
        text.replace(at, mark.size(), path);
    }
    EXPECT_EQ(fake.messages.back().text, text);
    EXPECT_EQ(fake.messages.back().caption, c.caption);
    EXPECT_EQ(fake.messages.back().buttons,
              c.outcome == PackOutcome::kCancelled ? MsgButtons::OkCancel : MsgButtons::Ok);
    // Overlapping files show the flash map, as "Show Detail" does.
    EXPECT_EQ(dlg->m_pShowFlashDlg->IsWindowVisible(), c.text.starts_with("There is file overlap in config!\r\n"));
    EXPECT_EQ(dlg->m_strLog.find("Image packet has been created."), std::string::npos);
    EXPECT_FALSE(fs::exists(work() / "PacketInfo.txt"));
    for (const ShownMessage& m : fake.messages) EXPECT_NE(m.text, "Pack done!");
    const auto files = FilesIn(out());
    switch (c.left) {
      case Left::kNothing:
        EXPECT_TRUE(files.empty()) << *files.begin();
        break;
      case Left::kRawOnly:
        EXPECT_EQ(files.size(), 1u);
        EXPECT_FALSE(OutputNamed(out(), "ImgPacketFile_RAW-").empty());
        break;
      case Left::kPacketOnly:
        EXPECT_EQ(files.size(), 1u);
        EXPECT_FALSE(OutputNamed(out(), "ImgPacketFile-").empty());
        break;
    }
    dlg->Destroy();
  }
}

// Stops that need an operator of the test's own: two types on one slot, a
// warning from the image-set rules, a CFU writer that fails.
class StubPackOper : public TestPackOper {
 public:
  StubPackOper()
      : TestPackOper({{.name = "A Image", .slot = 1, .defaultAddress = "0x00801000"},
                      {.name = "B Image", .slot = 1, .defaultAddress = "0x00801000"}}) {}
  void CheckRequiredImages(const std::string&, const ImageBitmap&, const ImageBitmap&, ImageBitmap& warnings,
                           ImageBitmap&) override {
    if (warn) warnings.Set(1);
  }
  // Names one payload file as written (none are made on disk) unless told
  // to write nothing.
  int WritePayloadFiles(const ImageBitmap&, const ImageBitmap&, const std::string& base) override {
    payloadBase = base;
    if (payloadResult == 0 && writesFile) cfuFilesWritten.push_back(base + "_payload.bin");
    return payloadResult;
  }
  bool warn = false;
  int payloadResult = 0;
  bool writesFile = true;
  std::string payloadBase;
};

TEST_F(PackTest, StopsOfTheOperator) {
  const std::string a = ImageBuilder().BinId(1).Payload(Tirn2Payload(64, 1)).WriteTo(dir, "a").string();
  const std::string b = ImageBuilder().BinId(1).Payload(Tirn2Payload(64, 2)).WriteTo(dir, "b").string();
  struct Case {
    const char* what;
    bool job;
    std::function<void(StubPackOper&)> setUp;
    std::string text;  // the last message, or the end of the job output
    const char* caption;
    PackOutcome outcome;
  };
  const Case cases[] = {
      {"one slot, two addresses", false, [&](StubPackOper&) {
         dlg->m_listCtrl.SetItemText(1, 2, "0x00802000");
       }, "B Image:Not Same addr for 2 sub bins\r\n", "Error", PackOutcome::kFailed},
      {"warnings, cancelled", false, [&](StubPackOper& oper) {
         oper.warn = true;
         fake.messageAnswers.push_back(IDCANCEL);
       }, "Warning:\r\nA Image is not required.\r\nB Image is not required.\r\nContinue?", "Warning",
       PackOutcome::kCancelled},
      {"warnings in a job", true, [&](StubPackOper& oper) { oper.warn = true; },
       "Warning:\r\nA Image is not required.\r\nB Image is not required.\r\n", nullptr, PackOutcome::kDone},
      {"CFU writer failed", false, [&](StubPackOper& oper) {
         dlg->CheckRadioButton(IDC_RADIO_PACK_FOR_MP, IDC_RADIO_PACK_FOR_CFU, IDC_RADIO_PACK_FOR_CFU);
         oper.payloadResult = -1;
       }, "WritePayloadFiles error!\r\n", "Error", PackOutcome::kFailed},
      {"CFU writer that wrote no file", false, [&](StubPackOper& oper) {
         dlg->CheckRadioButton(IDC_RADIO_PACK_FOR_MP, IDC_RADIO_PACK_FOR_CFU, IDC_RADIO_PACK_FOR_CFU);
         oper.writesFile = false;
       }, "WritePayloadFiles error!\r\nno image was packed: none of the images listed goes into a file of this pack mode\r\n",
       "Error", PackOutcome::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake.messages.clear();
    fake.messageAnswers.clear();
    output.clear();
    StubPackOper* oper = nullptr;
    // 0x6093E shows "ForCFU".
    Make(0x6093E, [&oper](int32_t) -> std::unique_ptr<CBasePackOper> {
      auto made = std::make_unique<StubPackOper>();
      oper = made.get();
      return made;
    }, c.job);
    ASSERT_TRUE(dlg->InitDialog());
    dlg->CheckRadioButton(IDC_RADIO_PACK_FOR_MP, IDC_RADIO_PACK_FOR_CFU, IDC_RADIO_PACK_FOR_MP);
    dlg->SetCheck(IDC_CHECK_PACK_SAVE_PATH, BST_CHECKED);
    dlg->SetWindowText(IDC_EDIT_PACKET_SAVED_PATH, out().string());
    dlg->m_listCtrl.SetItemText(0, 1, a);
    dlg->m_listCtrl.SetItemText(1, 1, b);
    c.setUp(*oper);
    EXPECT_EQ(dlg->OnPack(), c.outcome);
    EXPECT_EQ(dlg->m_bPackError, c.outcome == PackOutcome::kFailed ? 1 : 0);
    if (c.caption) {
      ASSERT_FALSE(fake.messages.empty());
      EXPECT_EQ(fake.messages.back().text, c.text);
      EXPECT_EQ(fake.messages.back().caption, c.caption);
    } else {
      // A job prints the warnings and goes on to the end.
      EXPECT_NE(output.find(c.text), std::string::npos) << output;
      // The last log lines name the files written.
      EXPECT_NE(output.find("Image packet has been created.\r\n"), std::string::npos) << output;
      EXPECT_TRUE(output.ends_with(".bin\r\nPack done!"))
          << output << (fake.messages.empty() ? "" : fake.messages.back().text);
      EXPECT_TRUE(fake.messages.empty());
    }
    dlg->Destroy();
    fs::remove(settingsFile());
    fs::remove_all(out());
    fs::create_directories(out());
  }
}

// Out of memory is a box with the pack's first line and the bytes that
// could not be had, and what for, never an abort: a step that cannot have
// an image throws, and the pack's own entry reports it as every lack of
// memory. Nothing is written, and the next pack with the memory there
// packs.
TEST_F(PackTest, OutOfMemoryIsABoxWithTheSizeNeverAnAbort) {
  Start();
  MpRows();
  {
    test::AllocationLimit limit(512 + 20000);  // the APP image, header and payload
    EXPECT_EQ(dlg->OnPack(), PackOutcome::kFailed);
  }
  const std::string box = "Pack error!\r\nout of memory: could not allocate 20512 bytes for the image of " +
                          fs::path(app).filename().string() + "\r\n";
  ASSERT_FALSE(fake.messages.empty());
  EXPECT_EQ(fake.messages.back().text, box);
  EXPECT_EQ(fake.messages.back().caption, "Error");
  EXPECT_TRUE(dlg->m_strLog.ends_with(box)) << dlg->m_strLog;
  EXPECT_EQ(dlg->m_bPackError, 1);
  EXPECT_TRUE(FilesIn(out()).empty());
  EXPECT_EQ(dlg->OnPack(), PackOutcome::kDone);
  dlg->Destroy();
  fs::remove(settingsFile());
  fs::remove_all(out());
  fs::create_directories(out());

  class ThrowingOper : public StubPackOper {
   public:
    int BuildPacketData() override {
      if (sized) throw OutOfMemoryError(123456789, "the packet");
      if (plain) throw std::bad_alloc();
      if (other) throw std::runtime_error("a worker thread could not be joined");
      return StubPackOper::BuildPacketData();
    }
    bool sized = false;
    bool plain = false;
    bool other = false;
  };
  const std::string a = ImageBuilder().BinId(1).Payload(Tirn2Payload(64, 1)).WriteTo(dir, "a").string();
  const std::string b = ImageBuilder().BinId(1).Payload(Tirn2Payload(64, 2)).WriteTo(dir, "b").string();
  // A failure that is no lack of memory is reported as what it is.
  const struct {
    const char* what;
    bool ThrowingOper::*flag;
    std::string box;
  } throwing[] = {
      {"a sized error", &ThrowingOper::sized,
       "Pack error!\r\nout of memory: could not allocate 123456789 bytes for the packet\r\n"},
      {"a plain bad_alloc", &ThrowingOper::plain,
       "Pack error!\r\nout of memory: the run could not have the memory it needed\r\n"},
      {"another failure", &ThrowingOper::other, "Pack error!\r\na worker thread could not be joined\r\n"},
  };
  for (const auto& c : throwing) {
    SCOPED_TRACE(c.what);
    fake.messages.clear();
    ThrowingOper* oper = nullptr;
    Make(0x6093E, [&oper](int32_t) -> std::unique_ptr<CBasePackOper> {
      auto made = std::make_unique<ThrowingOper>();
      oper = made.get();
      return made;
    });
    ASSERT_TRUE(dlg->InitDialog());
    dlg->CheckRadioButton(IDC_RADIO_PACK_FOR_MP, IDC_RADIO_PACK_FOR_CFU, IDC_RADIO_PACK_FOR_MP);
    dlg->SetCheck(IDC_CHECK_PACK_SAVE_PATH, BST_CHECKED);
    dlg->SetWindowText(IDC_EDIT_PACKET_SAVED_PATH, out().string());
    dlg->m_listCtrl.SetItemText(0, 1, a);
    dlg->m_listCtrl.SetItemText(1, 1, b);
    (*oper).*c.flag = true;
    EXPECT_EQ(dlg->OnPack(), PackOutcome::kFailed);
    ASSERT_FALSE(fake.messages.empty());
    EXPECT_EQ(fake.messages.back().text, c.box);
    EXPECT_EQ(fake.messages.back().caption, "Error");
    EXPECT_EQ(dlg->m_bPackError, 1);
    oper->sized = oper->plain = oper->other = false;
    EXPECT_TRUE(FilesIn(out()).empty());
    EXPECT_EQ(dlg->OnPack(), PackOutcome::kDone) << fake.messages.back().text;
    dlg->Destroy();
    fs::remove(settingsFile());
    fs::remove_all(out());
    fs::create_directories(out());
  }
}

TEST_F(PackTest, CfuFilesGoToTheWritersBase) {
  StubPackOper* oper = nullptr;
  Make(0x6093E, [&oper](int32_t) -> std::unique_ptr<CBasePackOper> {
    auto made = std::make_unique<StubPackOper>();
    oper = made.get();
    return made;
  });
  ASSERT_TRUE(dlg->InitDialog());
  dlg->m_listCtrl.SetItemText(0, 1, ImageBuilder().BinId(1).Payload(Tirn2Payload(64, 1)).WriteTo(dir, "a").string());
  dlg->CheckRadioButton(IDC_RADIO_PACK_FOR_MP, IDC_RADIO_PACK_FOR_CFU, IDC_RADIO_PACK_FOR_CFU);
  dlg->SetCheck(IDC_CHECK_PACK_SAVE_NAME, BST_CHECKED);
  dlg->SetWindowText(IDC_EDIT_PACKET_SAVED_NAME, "fw.bin");
  EXPECT_EQ(dlg->OnPack(), PackOutcome::kDone);
  EXPECT_EQ(oper->payloadBase, "./fw");
  EXPECT_EQ(FilesIn(work()), (std::set<std::string>{"PacketInfo.txt", "out"}));
}

// --- names and folders -------------------------------------------------------

TEST_F(PackTest, PacketNamesAndFolders) {
  struct Case {
    const char* typed;      // nullptr: "File Name" unchecked
    bool handOver;
    const char* folder;     // below the working folder
    const char* prefix;     // of the packet's name
  };
  const Case cases[] = {
      {nullptr, false, "out", "ImgPacketFile-"},
      {"pack", false, "out", "pack-"},
      {"a.BIN", false, "out", "a.BIN-"},
      {"x.bin.old", false, "out", "x.bin-"},
      {nullptr, true, "PacketFiles", "ImgPacketFile-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed ? c.typed : "default");
    fake.messages.clear();
    fs::remove_all(out());
    fs::create_directories(out());
    Start();
    MpRows();
    if (c.typed) {
      dlg->SetCheck(IDC_CHECK_PACK_SAVE_NAME, BST_CHECKED);
      dlg->SetWindowText(IDC_EDIT_PACKET_SAVED_NAME, c.typed);
    }
    if (c.handOver) {
      dlg->m_bHandOver = 1;
      dlg->SetCheck(IDC_CHECK_PACK_SAVE_PATH, BST_UNCHECKED);
      ASSERT_FALSE(fs::exists(work() / "PacketFiles"));
    }
    ASSERT_EQ(dlg->OnPack(), PackOutcome::kDone);
    const fs::path packet = OutputNamed(work() / c.folder, c.prefix);
    ASSERT_FALSE(packet.empty()) << "in " << c.folder;
    EXPECT_EQ(packet.filename().string(), std::string(c.prefix) + Md5Sum(packet) + ".bin");
    if (c.handOver) {
      // Handing over ends the dialog instead of a box.
      EXPECT_TRUE(dlg->ModalEnded());
      EXPECT_EQ(dlg->ModalResult(), IDOK);
      EXPECT_TRUE(fake.messages.empty());
    } else {
      ASSERT_EQ(fake.messages.size(), 1u);
      EXPECT_EQ(fake.messages[0].text, "Pack done!");
      EXPECT_EQ(dlg->m_strPacketName, c.typed ? std::string(c.typed) + (c.typed == std::string("pack") ||
                                                  c.typed == std::string("a.BIN") ? ".bin" : "")
                                              : "ImgPacketFile.bin");
    }
    dlg->Destroy();
    fs::remove(settingsFile());
  }
}

// A hand-over pack makes its folder only once its checks have passed: one
// that stops at a check leaves no folder behind.
TEST_F(PackTest, AHandOverPackThatStopsMakesNoFolder) {
  Start();
  MpRows();
  dlg->m_bHandOver = 1;
  dlg->SetCheck(IDC_CHECK_PACK_SAVE_PATH, BST_UNCHECKED);
  dlg->m_listCtrl.SetItemText(RowOf("Bank0 ROM Patch Image"), 1, "");
  EXPECT_EQ(dlg->OnPack(), PackOutcome::kFailed);
  ASSERT_FALSE(fake.messages.empty());
  EXPECT_EQ(fake.messages.back().text, "Error:\r\nBank0 ROM Patch Image is required.\r\n");
  EXPECT_FALSE(fs::exists(work() / "PacketFiles"));
}

// A commit that stops at one of its renames (a folder made at that
// output's name after the commit's checks, as another process could) says
// in the box and the log which files it left: exactly the outputs named
// before it. The record is not written.
TEST_F(PackTest, ACommitThatStopsPartWayNamesTheFilesItLeft) {
  const fs::path user = dir.Write("ud.bin", CodeLikeBytes(300, 7));
  const std::string prefixes[] = {"ImgPacketFile_RAW-", "ImgPacketFile-", "ImgPacketFile_WithUserData-"};
  for (const uint64_t folderAt : {1, 2, 3}) {
    SCOPED_TRACE("a folder at output " + std::to_string(folderAt));
    fake.messages.clear();
    fs::remove_all(out());
    fs::create_directories(out());
    fs::remove(settingsFile());
    CQVXMPTessalyDlg& d = Start();
    MpRows();
    d.SetCheck(IDC_CHECK_PACK_RAW, BST_CHECKED);
    StoreUserData({{user.string(), "0x00850000"}});
    SetFolderAtCommitForTesting(folderAt);
    const PackOutcome outcome = d.OnPack();
    SetFolderAtCommitForTesting(0);
    EXPECT_EQ(outcome, PackOutcome::kFailed);
    // The outputs in the order of the commit: those before the folder are
    // the files it left.
    std::vector<std::string> left;
    fs::path stopped;
    for (size_t i = 0; i < std::size(prefixes); ++i) {
      const fs::path file = OutputNamed(out(), prefixes[i]);
      if (i + 1 < folderAt) left.push_back(file.string());
      if (i + 1 == folderAt) stopped = file;
      EXPECT_EQ(!file.empty(), i + 1 <= folderAt) << prefixes[i];
    }
    ASSERT_TRUE(fs::is_directory(stopped));
    EXPECT_EQ(FilesIn(out()).size(), folderAt);
    std::string box = "WritePacket error!\r\nthe file cannot be named " + stopped.string() + ": Is a directory\r\n";
    if (!left.empty()) {
      box += "the run stopped part way; it left " + left[0];
      for (size_t i = 1; i < left.size(); ++i) box += ", " + left[i];
      box += "\r\n";
    }
    ASSERT_FALSE(fake.messages.empty());
    EXPECT_EQ(fake.messages.back().text, box);
    EXPECT_TRUE(d.m_strLog.ends_with(box)) << d.m_strLog;
    EXPECT_EQ(d.m_strLog.find("Written: "), std::string::npos) << d.m_strLog;
    EXPECT_FALSE(fs::exists(work() / "PacketInfo.txt"));
    d.Destroy();
  }
}

// --- whole packs ---------------------------------------------------------------

TEST_F(PackTest, MpPackWithRawImageAndUserData) {
  if (RunCommand("python3 -c 'import lzma; print(1)'") != "1\n") GTEST_SKIP() << "python3 lzma missing";
  const fs::path user1 = dir.Write("ud1.bin", CodeLikeBytes(300, 7));
  const fs::path user2 = dir.Write("ud2.bin", CodeLikeBytes(77, 8));
  CQVXMPTessalyDlg& d = Start();
  MpRows();
  d.SetCheck(IDC_CHECK_PACK_RAW, BST_CHECKED);
  StoreUserData({{user1.string(), "0x00850000"}, {user2.string(), "0x00860000"}});
  fake.now = LocalTime{.year = 2026, .month = 12, .day = 14, .hour = 9, .minute = 5, .second = 7};

  ASSERT_EQ(d.OnPack(), PackOutcome::kDone);
  EXPECT_EQ(d.m_bPackError, 0);
  ASSERT_EQ(Texts(), std::vector<std::string>{"Pack done!"});

  const fs::path raw = OutputNamed(out(), "ImgPacketFile_RAW-");
  const fs::path packet = OutputNamed(out(), "ImgPacketFile-");
  const fs::path mega = OutputNamed(out(), "ImgPacketFile_WithUserData-");
  ASSERT_EQ(FilesIn(out()).size(), 3u);
  ASSERT_FALSE(raw.empty());
  ASSERT_FALSE(packet.empty());
  ASSERT_FALSE(mega.empty());
  // The log names every file written by its full path: a desktop user
  // sees no standard output.
  const auto full = [](const fs::path& file) { return fs::absolute(file).lexically_normal().string(); };
  EXPECT_TRUE(d.m_strLog.ends_with("[09:05:07]Image packet has been created.\r\n[09:05:07]Written: " + full(raw) +
                                   "\r\n[09:05:07]Written: " + full(packet) + "\r\n[09:05:07]Written: " +
                                   full(mega) + "\r\n"))
      << d.m_strLog;
  for (const auto& [file, prefix] : {std::pair{raw, "ImgPacketFile_RAW-"}, {packet, "ImgPacketFile-"},
                                     {mega, "ImgPacketFile_WithUserData-"}})
    EXPECT_EQ(file.filename().string(), std::string(prefix) + Md5Sum(file) + ".bin");

  // The raw flash image holds the payloads and the user data at their offsets.
  const std::vector<uint8_t> flash = ReadAll(raw);
  ASSERT_EQ(flash.size(), 1024u * 1024u);
  const std::vector<uint8_t> appFile = ReadAll(app);
  EXPECT_TRUE(std::equal(appFile.begin() + 512, appFile.end(), flash.begin() + 0x10000));
  const std::vector<uint8_t> ud2 = ReadAll(user2);
  EXPECT_TRUE(std::equal(ud2.begin(), ud2.end(), flash.begin() + 0x60000));

  const std::string base = (out() / "ImgPacketFile").string();
  const std::string manifest =
      "{\"packet\": " + JsonQuote(packet.string()) + ", \"outputBase\": " + JsonQuote(base) +
      ", \"packetVersion\": 1, \"chipByte\": 5, \"padTail\": true, \"slots\": [" +
      SlotJson(4, 0x00803000, patch) + ", " + SlotJson(5, 0x00810000, app) + "], \"flashMap\": " + JsonQuote(layout) +
      ", \"megaPack\": " + JsonQuote(mega.string()) + ", \"icTypeName\": \"6093C\", \"userData\": [" +
      "{\"path\": \"\", \"name\": \"ud1.bin\", \"address\": \"0x850000\", \"file\": " +
      JsonQuote(user1.string()) + "}, {\"path\": \"\", \"name\": \"ud2.bin\", \"address\": \"0x860000\", " +
      "\"file\": " + JsonQuote(user2.string()) + "}]}";
  EXPECT_EQ(RunPacketOracle(manifest), "OK\n");

  // The record: its time line, then one line per row and the packet name.
  std::string rows;
  for (const std::string& path : Column(1)) rows += fs::path(path).filename().string() + "\r\r\n";
  const std::string record = "Time:26-12-14 09:05:07 \r\r\n" + rows + "ImgPacketFile.bin\r\r\n" +
                             std::string(54, '/') + "\r\r\n";
  EXPECT_EQ(PacketInfo(), record);
  EXPECT_NE(rows.find(fs::path(app).filename().string() + "\r\r\n"), std::string::npos);

  // A second pack appends a second record and writes the same files again.
  ASSERT_EQ(d.OnPack(), PackOutcome::kDone);
  EXPECT_EQ(PacketInfo(), record + record);
  EXPECT_EQ(FilesIn(out()).size(), 3u);

  // A folder where the mega pack goes: the pack fails before any output
  // takes its name, so neither the raw image nor the packet is named again
  // and the record is not appended.
  fs::remove(mega);
  fs::remove(packet);
  fs::remove(raw);
  fs::create_directories(mega);
  fake.messages.clear();
  EXPECT_EQ(d.OnPack(), PackOutcome::kFailed);
  EXPECT_EQ(d.m_bPackError, 1);
  EXPECT_EQ(Texts(), std::vector<std::string>{"WritePacketWithUserData error!\r\n" + mega.string() +
                                              " is a folder, not a file name\r\n"});
  EXPECT_EQ(fake.messages.back().caption, "Error");
  EXPECT_FALSE(fs::exists(packet));
  EXPECT_FALSE(fs::exists(raw));
  EXPECT_EQ(FilesIn(out()).size(), 1u);  // the folder in the mega pack's way
  EXPECT_EQ(PacketInfo(), record + record);
}

TEST_F(PackTest, OtaPackWithRawImage) {
  if (RunCommand("python3 -c 'import lzma; print(1)'") != "1\n") GTEST_SKIP() << "python3 lzma missing";
  CQVXMPTessalyDlg& d = Start();
  UseLayout(LayoutText("OTA_TMP_SIZE=0x30000\r\n"));
  SetRowFile("Bank0 ROM Patch Image", patch);
  SetRowFile("Bank0 APP Image", app);
  SelectMode(IDC_RADIO_PACK_FOR_OTA);
  d.SetCheck(IDC_CHECK_PACK_RAW, BST_CHECKED);

  ASSERT_EQ(d.OnPack(), PackOutcome::kDone) << (fake.messages.empty() ? "" : fake.messages.back().text);
  const fs::path raw = OutputNamed(out(), "ImgPacketFile_OTA_RAW-");
  const fs::path packet = OutputNamed(out(), "ImgPacketFile-");
  ASSERT_EQ(FilesIn(out()).size(), 2u);
  ASSERT_FALSE(raw.empty());
  ASSERT_FALSE(packet.empty());
  EXPECT_EQ(raw.filename().string(), "ImgPacketFile_OTA_RAW-" + Md5Sum(raw) + ".bin");
  EXPECT_EQ(packet.filename().string(), "ImgPacketFile-" + Md5Sum(packet) + ".bin");
  // The single-bank raw image carried the APP image compressed; the packet
  // carries it plain, as "Compress Data" is not checked.
  EXPECT_LT(fs::file_size(raw), 0x8000u + 20000u);
  EXPECT_FALSE(d.m_pPackOper->images[5].compress);
  const std::string manifest = "{\"packet\": " + JsonQuote(packet.string()) + ", \"outputBase\": " +
                               JsonQuote((out() / "ImgPacketFile").string()) +
                               ", \"packetVersion\": 1, \"chipByte\": 5, \"padTail\": true, \"slots\": [" +
                               SlotJson(4, 0x00803000, patch) + ", " + SlotJson(5, 0x00810000, app) +
                               "], \"flashMap\": " + JsonQuote(layout) + ", \"megaPack\": null}";
  EXPECT_EQ(RunPacketOracle(manifest), "OK\n");
}

TEST_F(PackTest, CompressionMarksReachThePacket) {
  struct Case {
    const char* what;
    bool compress;
    std::string layoutExtra;  // nullopt-like: "-" for no layout
    bool appCompressed;
    bool patchCompressed;
  };
  const Case cases[] = {
      {"compress, layout OTA_TMP_SIZE below both", true, "OTA_TMP_SIZE=0x100\r\n", true, true},
      {"compress, layout OTA_TMP_SIZE between", true, "OTA_TMP_SIZE=0x1000\r\n", true, false},
      {"compress, no layout", true, "-", true, false},
      {"no compress", false, "OTA_TMP_SIZE=0x100\r\n", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out());
    fs::create_directories(out());
    Start();
    MpRows();
    if (c.layoutExtra == "-") {
      dlg->m_strLayoutPath.clear();
    } else {
      UseLayout(LayoutText(c.layoutExtra));
      SetRowFile("Bank0 ROM Patch Image", patch);
      SetRowFile("Bank0 APP Image", app);
    }
    dlg->SetCheck(IDC_CHECK_PACK_COMPRESS, c.compress ? BST_CHECKED : BST_UNCHECKED);
    fake.messageAnswers.clear();
    ASSERT_EQ(dlg->OnPack(), PackOutcome::kDone) << (fake.messages.empty() ? "" : fake.messages.back().text);
    EXPECT_EQ(dlg->m_pPackOper->images[5].compress, c.appCompressed);
    EXPECT_EQ(dlg->m_pPackOper->images[4].compress, c.patchCompressed);
    dlg->Destroy();
    fs::remove(settingsFile());
  }
}

// A compressed pack copies a compressed image's payload into its plain image
// only when a raw image will read it; the raw image then holds it plain.
TEST_F(PackTest, CompressedPackKeepsPlainImagesOnlyForRawImages) {
  for (const bool raw : {false, true}) {
    SCOPED_TRACE(raw ? "with the raw image" : "packet only");
    fs::remove_all(out());
    fs::create_directories(out());
    Start();
    MpRows();
    dlg->SetCheck(IDC_CHECK_PACK_COMPRESS, BST_CHECKED);
    dlg->SetCheck(IDC_CHECK_PACK_RAW, raw ? BST_CHECKED : BST_UNCHECKED);
    ASSERT_EQ(dlg->OnPack(), PackOutcome::kDone) << (fake.messages.empty() ? "" : fake.messages.back().text);
    const ImageSlot& slot = dlg->m_pPackOper->images[5];
    EXPECT_TRUE(slot.compress);
    EXPECT_EQ(slot.data.size(), raw ? slot.size : kImageHeaderSize);
    EXPECT_EQ(OutputNamed(out(), "ImgPacketFile_RAW-").empty(), !raw);
    if (raw) {
      const std::vector<uint8_t> flash = ReadAll(OutputNamed(out(), "ImgPacketFile_RAW-"));
      const std::vector<uint8_t> appFile = ReadAll(app);
      ASSERT_GE(flash.size(), 0x10000u + appFile.size() - 512);
      EXPECT_TRUE(std::equal(appFile.begin() + 512, appFile.end(), flash.begin() + 0x10000));
    }
    dlg->Destroy();
    fs::remove(settingsFile());
  }
}

// --- user data --------------------------------------------------------------

TEST_F(PackTest, UserDataConflicts) {
  const fs::path user = dir.Write("ud.bin", CodeLikeBytes(0x100, 9));
  struct Case {
    const char* what;
    const char* address;
    bool conflict;
  };
  const Case cases[] = {
      {"inside the APP image's range", "0x00810100", true},
      {"right after the ROM patch's range", "", false},
      {"far from every image", "0x00880000", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake.messages.clear();
    Start();
    MpRows();
    std::string address = c.address;
    if (address.empty()) {
      // Where the ROM patch row ends: start + its decimal size.
      const uint32_t end = 0x00803000u + static_cast<uint32_t>(std::stoul(Cell(RowOf("Bank0 ROM Patch Image"), 3)));
      char text[16];
      std::snprintf(text, sizeof text, "0x%08X", end);
      address = text;
    }
    StoreUserData({{user.string(), address}});
    const PackOutcome outcome = dlg->OnPack();
    if (c.conflict) {
      EXPECT_EQ(outcome, PackOutcome::kFailed);
      // The message, then the two ranges that clash: what each is, where it lies.
      char appRange[64];
      const uint32_t appStart = ParseHexU32(Cell(RowOf("Bank0 APP Image"), 2));
      std::snprintf(appRange, sizeof appRange, " at 0x%08X-0x%08X", appStart,
                    appStart + static_cast<uint32_t>(std::stoul(Cell(RowOf("Bank0 APP Image"), 3))) - 1);
      const std::string cause = "the Bank0 APP Image row" + std::string(appRange) + " and user-data entry 1 (" +
                                user.string() + ") at 0x00810100-0x008101FF share flash";
      EXPECT_EQ(Texts(), (std::vector<std::string>{"User Data Conflict with Image!\r\n" + cause,
                                                   "Please set user data\r\n"}));
      // Both boxes stay in the log pane once they are closed.
      EXPECT_TRUE(dlg->m_strLog.ends_with("User Data Conflict with Image!\r\n" + cause +
                                          "\r\n[00:00:00]Please set user data\r\n"))
          << dlg->m_strLog;
    } else {
      EXPECT_EQ(outcome, PackOutcome::kDone) << (fake.messages.empty() ? "" : fake.messages.back().text);
    }
    dlg->Destroy();
    fs::remove(settingsFile());
  }

  // Two files at one address: both entries, with their values.
  fake.messages.clear();
  Start();
  MpRows();
  const fs::path other = dir.Write("ud2.bin", CodeLikeBytes(0x80, 9));
  StoreUserData({{user.string(), "0x00880000"}, {other.string(), "0x00880000"}});
  EXPECT_EQ(dlg->OnPack(), PackOutcome::kFailed);
  ASSERT_FALSE(fake.messages.empty());
  EXPECT_EQ(fake.messages.front().text, "User Data Conflict with Image!\r\nuser-data entry 2 (" + other.string() +
                                            ") at 0x00880000-0x0088007F and user-data entry 1 (" + user.string() +
                                            ") at 0x00880000-0x008800FF share flash");
  dlg->Destroy();
}

TEST_F(PackTest, JobUserDataReplacesTheStoredRows) {
  const fs::path stored = dir.Write("stored.bin", CodeLikeBytes(64, 10));
  const fs::path job = dir.Write("job.bin", CodeLikeBytes(80, 11));
  CQVXMPTessalyDlg& d = Start(true);
  MpRows();
  // A row an earlier run left in the job's (memory) settings.
  memory.Write("./PackSetting.ini", "FileSelect", "UIS_EXTFLASH_FILE_NUM", "1");
  memory.Write("./PackSetting.ini", "FileSelect", "UIS_EXTFLASH_ADDR0", "0x00880000");
  memory.Write("./PackSetting.ini", "FileSelect", "UIS_EXTFLASH_PATH0", stored.string());
  d.SetCheck(IDC_CHECK_USER_DATA, BST_CHECKED);
  UserDataInfo fromJob;
  fromJob.path = job.string();
  fromJob.address = "0x00870000";
  JsonReadConfig().userData = {fromJob};
  ASSERT_EQ(d.OnPack(), PackOutcome::kDone) << output << (fake.messages.empty() ? "" : fake.messages.back().text);
  ASSERT_EQ(JsonWriteConfig().userData.size(), 1u);
  EXPECT_EQ(JsonWriteConfig().userData[0].name, "job.bin");
  EXPECT_EQ(JsonWriteConfig().userData[0].address, "0x870000");
  EXPECT_EQ(JsonWriteConfig().userData[0].data, ReadAll(job));
  EXPECT_TRUE(output.ends_with("Pack done!")) << output;
  EXPECT_FALSE(fs::exists(settingsFile()));  // a job keeps its settings in memory
}

TEST_F(PackTest, OtaUserDataTravelsInItsTypeRow) {
  // An image the type "User Data1 File" accepts, as a user-data file.
  const std::string userImage = Tirn2File(dir, "userdata", 0xF001, 500, 12);
  const fs::path plain = dir.Write("plain.bin", CodeLikeBytes(40, 13));
  // A user-data image of the second kind that needs ROM patch 1.2.3.4 or
  // newer, in a row below the one the user-data file goes to: its
  // dependency is met by the ROM patch row.
  const std::string dependent = ImageBuilder().BinId(0xF002).Version(1, 0, 0, 0).Record(32, {0x00, 0x02, 1, 2, 3, 4})
                                    .Payload(Tirn2Payload(200, 14)).WriteTo(dir, "dependent", true).string();
  CQVXMPTessalyDlg& d = Start();
  UseLayout(LayoutText("USER_DATA2_ADDR=0x00877000\r\nUSER_DATA2_SIZE=0x1000\r\n"));
  SetRowFile("Bank0 ROM Patch Image", patch);
  SetRowFile("Bank0 APP Image", app);
  const int32_t dependentRow = RowOf("User Data2 File");
  SetRowFile("User Data2 File", dependent);
  ASSERT_EQ(TextColor(dependentRow, 1), 0u);
  d.CheckRowDependencies();
  ASSERT_NE(BackColor(dependentRow, 4), 255u);

  // First an MP pack with user data: the write-side list holds it.
  StoreUserData({{plain.string(), "0x00880000"}});
  ASSERT_EQ(d.OnPack(), PackOutcome::kDone);
  ASSERT_EQ(JsonWriteConfig().userData.size(), 1u);

  // Then OTA: the file goes through its type row, no mega pack is written.
  fs::remove_all(out());
  fs::create_directories(out());
  fake.messages.clear();
  StoreUserData({{userImage, "0x00840000"}});
  SelectMode(IDC_RADIO_PACK_FOR_OTA);
  const int32_t userRow = RowOf("User Data1 File");
  ASSERT_EQ(d.OnPack(), PackOutcome::kDone) << (fake.messages.empty() ? "" : fake.messages.back().text);
  EXPECT_EQ(d.m_userDataRows, std::vector<int32_t>{userRow});
  EXPECT_EQ(Cell(userRow, 1), "");  // emptied again after loading
  EXPECT_TRUE(JsonWriteConfig().userData.empty());
  EXPECT_TRUE(OutputNamed(out(), "ImgPacketFile_WithUserData-").empty());
  ASSERT_EQ(FilesIn(out()).size(), 1u);
  // The packet carries the file in the type's slot.
  EXPECT_TRUE(d.m_pPackOper->images[14].addressSet());
  EXPECT_EQ(d.m_pPackOper->images[14].address, 0x00840000u);
  // The refused probes (the ROM patch row among them) leave the rows'
  // versions as they were: the dependency is still met.
  d.CheckRowDependencies();
  EXPECT_NE(BackColor(dependentRow, 4), 255u);
  EXPECT_EQ(d.m_strLog.find("Bin Version lower than Depend"), std::string::npos);
}

// --- roads into the command ----------------------------------------------------

TEST_F(PackTest, EnterPacksAndLayoutTicksWaitForTheEnd) {
  CQVXMPTessalyDlg& d = Start();
  MpRows();
  ASSERT_EQ(d.GetWindowText(IDC_COMBO_FLASH_SIZE), "1024KBytes");
  // The layout changes while the "Pack done!" box is open.
  dir.WriteText("flash.ini", LayoutText("", "2048"));
  fs::last_write_time(layout, fs::last_write_time(layout) + std::chrono::seconds(5));
  int boxes = 0;
  fake.whileOpen = [&] {
    ++boxes;
    fake.FireTimer(&d, 1);
    EXPECT_TRUE(d.IsBusy());
    EXPECT_EQ(d.GetWindowText(IDC_COMBO_FLASH_SIZE), "1024KBytes");
  };
  EXPECT_TRUE(d.PreTranslateKeyDown(CQVXMPTessalyDlg::kVkReturn));
  EXPECT_EQ(Texts(), std::vector<std::string>{"Pack done!"});
  EXPECT_EQ(boxes, 1);
  EXPECT_FALSE(OutputNamed(out(), "ImgPacketFile-").empty());
  EXPECT_EQ(d.GetWindowText(IDC_COMBO_FLASH_SIZE), "2048KBytes");  // reloaded once the pack returned
  fake.whileOpen = {};
  EXPECT_TRUE(d.UserClick(IDC_BUTTON_PACK));
  EXPECT_EQ(fake.messages.size(), 2u);
}

TEST_F(PackTest, JobGoesOnWithoutLayoutAndEndsWithoutLineEnd) {
  CQVXMPTessalyDlg& d = Start(true);
  MpRows();
  d.m_rowFixInfo[RowOf("Bank0 APP Image")].otaBankSize = -1;  // no layout size for a row that needs one
  fake.now = LocalTime{.hour = 10, .minute = 0, .second = 1};
  ASSERT_EQ(d.OnPack(), PackOutcome::kDone);
  EXPECT_TRUE(fake.messages.empty());
  const fs::path packet = OutputNamed(out(), "ImgPacketFile-");
  ASSERT_FALSE(packet.empty());
  // The writer's own line goes to the same output, in its place.
  EXPECT_TRUE(output.ends_with("flash map is not loaded!\r\npacket name: " + packet.string() +
                               "\n[10:00:01]Image packet has been created.\r\n[10:00:01]Written: " +
                               fs::absolute(packet).lexically_normal().string() + "\r\nPack done!"))
      << output;
  EXPECT_EQ(d.m_bPackError, 0);
}

// A stop in the dialog says why, as a job's output does: the refused row's
// box carries the check's cause on its second line, the overlap names both
// ranges, and the log pane keeps every stop's message and cause after its
// box is closed.
TEST_F(PackTest, DialogStopsSayWhyInTheBoxAndTheLog) {
  auto d = [this]() -> CQVXMPTessalyDlg& { return *dlg; };
  // An image of another chip: its payload starts with another chip byte.
  const std::string otherChip =
      ImageBuilder().BinId(0x0300).Version(1, 2, 3, 4).Payload(PlainPayload(20000, 2, 9)).WriteTo(dir, "other", true)
          .string();
  const std::string otherHeader =
      ImageBuilder().BinId(0x0100).Version(1, 2, 3, 4).Payload(PlainPayload(200, 3, 9)).WriteTo(dir, "hdr", true)
          .string();
  const std::string config = Tirn2File(dir, "config", 0x0100, 300, 4);
  struct Case {
    const char* what;
    std::function<void()> setUp;
    std::string box;
  };
  const Case cases[] = {
      {"APP image of another chip", [&] { SetRowFile("Bank0 APP Image", otherChip); },
       "Bank0 APP Image: Setting is not correct!\r\nFile IC type error!\r\n" + otherChip +
           ": it is an image for 6093D (chip byte 0x09), not for this chip, 6093C (chip byte 0x05)\r\n"},
      {"OTA header of another chip", [&] { SetRowFile("Bank0 OTA Header File", otherHeader); },
       "Bank0 OTA Header File: Setting is not correct!\r\nFile IC type error!\r\n" + otherHeader +
           ": it is an image for 6093D (chip byte 0x09), not for this chip, 6093C (chip byte 0x05)\r\n"},
      // The System Config File's image in the APP row: the Bin ID it has
      // and the one the row takes.
      {"image of another row", [&] { SetRowFile("Bank0 APP Image", config); },
       "Bank0 APP Image: Setting is not correct!\r\nFile Bin ID error!\r\n" + config +
           ": its Bin ID 0x0100 is not the Bin ID 0x0300 the Bank0 APP Image row takes\r\n"},
      {"file that is gone",
       [&] { SetRowFile("Bank0 APP Image", (dir / "gone-0123456789abcdef0123456789abcdef.bin").string()); },
       "Bank0 APP Image: Setting is not correct!\r\nFile Cannot open!\r\n"
       "<dir>/gone-0123456789abcdef0123456789abcdef.bin cannot be opened: No such file or directory\r\n"},
      {"address not aligned", [&] {
         const int32_t row = RowOf("Bank0 OTA Header File");
         d().m_listCtrl.SetItemText(row, 2, "0x00802002");
         d().OnCellChanged(row, 2);
       }, "Bank0 OTA Header File: Setting is not correct!\r\nAddress must be four bytes alignment: 0x00802002\r\n"},
      {"address not hex", [&] {
         const int32_t row = RowOf("Bank0 OTA Header File");
         d().m_listCtrl.SetItemText(row, 2, "0x8020zz");
         d().OnCellChanged(row, 2);
       }, "Bank0 OTA Header File: Setting is not correct!\r\nAddress format error: 0x8020zz\r\n"},
      {"image larger than its layout area", [&] {
         UseLayout(LayoutText("", "1024", "0x00810000").replace(
             LayoutText().find("BANK0_APP_SIZE=0x20000"), 22, "BANK0_APP_SIZE=0x01000"));
         SetRowFile("Bank0 APP Image", app);
       }, "Bank0 APP Image: Setting is not correct!\r\nfile size is larger than setting!\r\n"
          "the image is 20000 bytes, more than the 4096 bytes the layout gives it\r\n"},
      {"image whose header gives another address than the layout", [&] {
         SetRowFile("Bank0 APP Image", ImageBuilder().BinId(0x0300).Version(1, 2, 3, 4).Record32(19, 0x00900000)
                                           .Payload(Tirn2Payload(2000, 4)).WriteTo(dir, "addressed", true).string());
       }, "Bank0 APP Image: Setting is not correct!\r\naddress conflict with OTA Header!\r\n"
          "the layout gives 0x00810000, the image's header 0x00900000\r\n"},
      {"two rows on one flash range", [&] {
         UseLayout(LayoutText("", "1024", "0x00803400"));
         SetRowFile("Bank0 APP Image", app);
       }, "There is file overlap in config!\r\nBank0 ROM Patch Image (0x00803000-0x00803BB7) and Bank0 APP Image "
          "(0x00803400-0x0080821F) share flash\r\n"},
      {"writer failure", [&] { d().SetWindowText(IDC_EDIT_PACKET_SAVED_PATH, (work() / "nowhere").string()); },
       "WritePacket error!\r\nno file can be created in <work>/nowhere: No such file or directory\r\n"},
      {"raw image failure without a line end of its own", [&] {
         d().SetCheck(IDC_CHECK_PACK_RAW, BST_CHECKED);
         UseLayout(LayoutText("", "256", "0x00840000"));
         SetRowFile("Bank0 APP Image", app);
       }, "GenerateRawDataMP error!\r\nthe image at 0x00840000 (20000 bytes) runs past the flash end 0x00840000\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake.messages.clear();
    fs::remove(settingsFile());
    Start();
    MpRows();
    c.setUp();
    std::string box = c.box;
    for (const auto& [mark, path] : {std::pair<std::string, fs::path>{"<work>", work()}, {"<dir>", dir.path()}})
      if (const size_t at = box.find(mark); at != std::string::npos) box.replace(at, mark.size(), path.string());
    EXPECT_EQ(dlg->OnPack(), PackOutcome::kFailed);
    ASSERT_FALSE(fake.messages.empty());
    EXPECT_EQ(fake.messages.back().text, box);
    // The log pane's last line is the same message, behind its time stamp.
    ASSERT_GE(dlg->m_strLog.size(), box.size());
    EXPECT_EQ(dlg->m_strLog.substr(dlg->m_strLog.size() - box.size()), box);
    EXPECT_TRUE(FilesIn(out()).empty());
    dlg->Destroy();
  }
}

// A job prints its stops once: its host turns the box into output lines
// (this fixture's host keeps them as boxes), so the stop is not also
// logged, which would print it twice. The refused file's cause is in the
// output already, under the row check's message: the stop names the row
// and no more.
TEST_F(PackTest, JobPrintsAStopOnce) {
  Start(true);
  const std::string gone = (dir / "gone-0123456789abcdef0123456789abcdef.bin").string();
  const std::string cause = gone + " cannot be opened: No such file or directory\r\n";
  output.clear();
  MpRows();
  SetRowFile("Bank0 APP Image", gone);
  EXPECT_EQ(dlg->OnPack(), PackOutcome::kFailed);
  ASSERT_FALSE(fake.messages.empty());
  EXPECT_EQ(fake.messages.back().text, "Bank0 APP Image: Setting is not correct!\r\n");
  EXPECT_EQ(output.find("Setting is not correct!"), std::string::npos) << output;
  const size_t at = output.find("Bank0 APP Image: File Cannot open! \r\n" + cause);
  ASSERT_NE(at, std::string::npos) << output;
  EXPECT_EQ(output.find(cause), output.rfind(cause)) << output;
}

}  // namespace
}  // namespace tessaly::test
