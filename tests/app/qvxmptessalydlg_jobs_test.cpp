// The command-line jobs on the hidden main dialog: arguments to mode flags
// and chip, a JSON job applied to the dialog, and a folder job's layout and
// files, with the example image set as the input folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/qvxmptessaly.h"
#include "core/jsonjob.h"
#include "core/loadedinputs.h"
#include "tests/app/maindlg_fixture.h"
#include "tests/support/inputchange.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;
using App = CQVXMPTessalyApp;

class JobDialogTest : public MainDialogTest {
 protected:
  ~JobDialogTest() override { JsonReadConfig() = PackConfig(); }

  // The example set for chip 0x6093C in `folder` (below the test's folder).
  // `mib` > 0 makes the set about that many MiB large.
  fs::path ExampleSet(const std::string& folder, int mib = 0) {
    const fs::path out = dir / folder;
    const std::string size = mib > 0 ? " --size " + std::to_string(mib) : "";
    const std::string cmd = "python3 " + ShellQuote(TESSALY_SOURCE_DIR "/scripts/make_example_set.py") + size +
                            " " + ShellQuote(out.string()) + " && echo ok";
    EXPECT_EQ(RunCommand(cmd), "ok\n");
    return out;
  }
  // The example file whose name starts with `stem` followed by '-'.
  static fs::path FileOf(const fs::path& folder, const std::string& stem) {
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().filename().string().rfind(stem + "-", 0) == 0) return entry.path();
    ADD_FAILURE() << "no " << stem << " in " << folder;
    return {};
  }
  // A started job dialog for chip 0x6093C.
  CQVXMPTessalyDlg& StartedJob() {
    CQVXMPTessalyDlg& d = Make(0x6093C, {}, /*job=*/true);
    EXPECT_TRUE(d.InitDialog());
    output.clear();
    return d;
  }
  int32_t Checked(int32_t id) const { return dlg->GetCheck(id); }
};

TEST_F(JobDialogTest, ArgumentsSetTheFlagsAndTheChip) {
  struct Case {
    std::vector<std::string> args;
    int32_t result;
    int32_t chip;
    int32_t cmdJob;
    int32_t handOver;
    const char* icType;  // as given (a refusal quotes it); nullptr: not looked at
    const char* printed;
  };
  const Case cases[] = {
      {{}, App::kExitLogOrInput, -1, 0, 0, nullptr, ""},
      {{"x.ini", "6093G_VA"}, 0, 0x609310, 0, 1, "6093G_VA", ""},
      {{"x.ini", "6093d"}, 0, 0x6093D, 0, 1, "6093d", ""},
      {{"6093g_Vb", "mp", "in", "out"}, 0, 0x609311, 1, 0, "6093g_Vb", ""},
      {{"6093H", "mp", "in", "out"}, 0, 0x6093F, 1, 0, "6093H", ""},
      {{"ZVQ6093C", "mp", "in", "out"}, 0, -1, 1, 0, "ZVQ6093C", ""},
      {{"a", "b", "c"}, App::kExitCommandLine, -1, 0, 0, nullptr, "parameter error!\r\n"},
      {{"a", "b", "c", "d", "e"}, App::kExitCommandLine, -1, 0, 0, nullptr, "parameter error!\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0] + " +" + std::to_string(c.args.size() - 1));
    output.clear();
    CQVXMPTessalyDlg& d = Make(-1, {}, /*job=*/false);
    d.m_nChipCode = -1;
    EXPECT_EQ(d.ParseCommandLine(c.args), c.result);
    EXPECT_EQ(d.m_nChipCode, c.chip);
    EXPECT_EQ(d.m_bCmdJob, c.cmdJob);
    EXPECT_EQ(d.m_bHandOver, c.handOver);
    if (c.icType) {
      EXPECT_EQ(JsonReadConfig().icType, c.icType);
    }
    EXPECT_EQ(output, c.printed);
  }
}

TEST_F(JobDialogTest, FolderJobPlacesTheSetAndKeepsItsSettingsInMemory) {
  const fs::path in = ExampleSet("in");
  CQVXMPTessalyDlg& d = StartedJob();
  const fs::path out = dir / "out";
  d.RunCommandLinePack({"6093C", "mp", in.string(), out.string()});

  EXPECT_EQ(d.m_strLayoutPath, (in / "flash map.ini").string());
  EXPECT_EQ(memory.Read(d.m_strSettingPath, "PackFile", "IDC_MFCBUTTONPACK_LOAD_LAYOUT", "?"),
            (in / "flash map.ini").string());
  EXPECT_EQ(Checked(IDC_RADIO_PACK_FOR_MP), BST_CHECKED);
  EXPECT_EQ(Checked(IDC_RADIO_PACK_FOR_OTA), BST_UNCHECKED);
  EXPECT_EQ(Checked(IDC_CHECK_PACK_SAVE_PATH), BST_CHECKED);
  EXPECT_EQ(d.GetWindowText(IDC_EDIT_PACKET_SAVED_PATH), (out / "mp").string());

  const std::pair<const char*, const char*> placed[] = {
      {"System Config File", "system_config"},
      {"Bank0 ROM Patch Image", "bank0_rom_patch"},
      {"Bank0 Secure Boot Loader Image", "bank0_boot_loader"},
      {"Bank0 APP Image", "bank0_app"},
      {"Bank0 APP Data1 File", "bank0_app_data1"},
  };
  for (const auto& [type, stem] : placed) {
    const int32_t row = RowOf(type);
    ASSERT_GE(row, 0) << type;
    EXPECT_EQ(Cell(row, 1), FileOf(in, stem).string()) << type;
    EXPECT_EQ(TextColor(row, 1), kCellBlack) << type;
  }
  // The job's lines went to its output as well as to the pane.
  EXPECT_NE(output.find("Bank0 APP Image: File Check OK \r\n"), std::string::npos) << output;
  // Nothing of the job reached the working folder's settings file.
  EXPECT_FALSE(fs::exists(settingsFile()));
}

// The folder job tries each file against the image types of its bank and
// checks every row again before it packs; a set written just now is still
// read once, and packed from the bytes that were checked.
TEST_F(JobDialogTest, FolderJobReadsEachInputOnce) {
  const fs::path in = ExampleSet("in", 8);
  uint64_t setBytes = 0;
  for (const auto& entry : fs::directory_iterator(in)) setBytes += entry.file_size();
  fs::create_directories(dir / "out" / "mp");
  CQVXMPTessalyDlg& d = StartedJob();
  const uint64_t before = BytesReadSoFar();
  ASSERT_EQ(d.RunCommandLinePack({"6093C", "mp", in.string(), (dir / "out").string()}), App::kExitDone)
      << output << (fake.messages.empty() ? "" : fake.messages.back().text);
  const uint64_t read = BytesReadSoFar() - before;
  EXPECT_LT(read, setBytes + setBytes / 2) << "read " << read << " bytes of a set of " << setBytes;
}

// A file changed after its name check and before it is loaded: the bytes
// loaded do not have the MD5 of the name, and the pack stops naming it.
TEST_F(JobDialogTest, InputChangedAfterItsCheckStopsThePack) {
  const fs::path in = ExampleSet("in");
  const fs::path app = FileOf(in, "bank0_app");
  fs::create_directories(dir / "out" / "mp");
  CQVXMPTessalyDlg& d = StartedJob();
  int changes = 0;
  SetInputTakenHookForTesting([&](const std::string& path) {
    if (path != app.string()) return;
    ChangeInPlace(app);
    ++changes;
  });
  const int32_t result = d.RunCommandLinePack({"6093C", "mp", in.string(), (dir / "out").string()});
  SetInputTakenHookForTesting(nullptr);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(result, App::kExitPackFailed);
  bool named = false;
  for (const ShownMessage& m : fake.messages) named |= m.text == app.string() + ": MD5 Check error! \r\n";
  EXPECT_TRUE(named) << output;
  EXPECT_EQ(output.find("Pack done!"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(dir / "out" / "mp")) << "a packet was written";
}

TEST_F(JobDialogTest, FolderWithoutLayoutStopsBeforeTouchingTheRows) {
  const fs::path in = ExampleSet("in");
  fs::remove(in / "flash map.ini");
  CQVXMPTessalyDlg& d = StartedJob();
  EXPECT_EQ(d.RunCommandLinePack({"6093C", "mp", in.string(), (dir / "out").string()}), App::kExitNoLayout);
  EXPECT_EQ(output, "Error! Lack of flash map file!\r\n");
  for (const std::string& path : Column(1)) EXPECT_EQ(path, "");
  EXPECT_EQ(d.m_bPackError, 0);
}

TEST_F(JobDialogTest, LayoutFoundInAnyCaseAndInNameOrder) {
  const fs::path in = ExampleSet("in");
  fs::copy_file(in / "flash map.ini", in / "Flash Map.INI");
  fs::create_directory(in / "FLASH MAP.INI.d");
  CQVXMPTessalyDlg& d = StartedJob();
  // Equal but for case: the bytes decide, capitals first.
  EXPECT_EQ(d.FindLayoutInFolder(in.string()), 1);
  EXPECT_EQ(d.m_strLayoutPath, (in / "Flash Map.INI").string());
  EXPECT_EQ(d.FindLayoutInFolder((dir / "missing").string()), 0);
  EXPECT_EQ(output, "Error! Lack of flash map file!\r\n");
}

TEST_F(JobDialogTest, FolderFilesAreTheBinNamesInNameOrderTheLastReplacing) {
  const fs::path in = ExampleSet("in");
  const fs::path config = FileOf(in, "system_config");
  const std::string md5Part = config.filename().string().substr(std::string("system_config").size());
  // The same image under two more names; a folder and a name with ".BIN" are not images.
  fs::copy_file(config, in / ("a_config" + md5Part));
  fs::copy_file(config, in / ("zz_config" + md5Part));
  fs::copy_file(config, in / ("zzz_config" + md5Part.substr(0, md5Part.size() - 4) + ".BIN"));
  fs::create_directory(in / "zzzz.bin");
  CQVXMPTessalyDlg& d = StartedJob();
  d.AddFilesFromFolder(in.string());
  const int32_t row = RowOf("System Config File");
  EXPECT_EQ(Cell(row, 1), (in / ("zz_config" + md5Part)).string());
  EXPECT_NE(output.find("is already been added,will replace old one\r\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("zzz_config"), std::string::npos) << output;
}

TEST_F(JobDialogTest, JsonJobFillsTheDialog) {
  const fs::path in = ExampleSet("in");
  const fs::path app = FileOf(in, "bank0_app");
  const fs::path config = FileOf(in, "system_config");
  struct Case {
    bool withLayout;
    const char* packMode;
    int32_t mode;    // the radio checked afterwards, 0 for none
    int32_t option;  // the check box checked afterwards, 0 for none
  };
  const Case cases[] = {
      {true, "OTA COMPRESS", IDC_RADIO_PACK_FOR_OTA, IDC_CHECK_PACK_COMPRESS},
      {false, "MP|RAW", IDC_RADIO_PACK_FOR_MP, IDC_CHECK_PACK_RAW},
      {true, "CFU, RAW COMPRESS", IDC_RADIO_PACK_FOR_CFU, IDC_CHECK_PACK_RAW},
      {false, "mp", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packMode);
    JsonReadConfig() = PackConfig();
    const std::string layout = c.withLayout ? (in / "flash map.ini").string() : "";
    const std::string text = std::string("{\"Flash Map\": \"") + layout + "\", \"Pack Mode\": \"" + c.packMode +
                             "\", \"Output\": {\"Path\": \"/o\", \"Name\": \"n.bin\"},"
                             " \"Images\": {\"Bank0 APP Image\": {\"Path\": \"" + app.string() +
                             "\", \"Address\": \"0x00900000\"}, \"System Config File\": {\"Path\": \"" +
                             config.string() + "\", \"Address\": \"0x801000\"}, \"Bank0 Secure Boot Loader Image\": {\"Address\": \"0xab0000\"}}}";
    ASSERT_EQ(JsonParseFunc(text.c_str()), 0);
    CQVXMPTessalyDlg& d = StartedJob();
    EXPECT_EQ(d.ApplyJsonJob("job.json"), 1);

    for (const int32_t id : {IDC_RADIO_PACK_FOR_MP, IDC_RADIO_PACK_FOR_OTA, IDC_RADIO_PACK_FOR_CFU,
                             IDC_CHECK_PACK_RAW, IDC_CHECK_PACK_COMPRESS})
      EXPECT_EQ(Checked(id), id == c.mode || id == c.option ? BST_CHECKED : BST_UNCHECKED) << id;
    EXPECT_EQ(Checked(IDC_CHECK_PACK_SAVE_PATH), BST_CHECKED);
    EXPECT_EQ(d.GetWindowText(IDC_EDIT_PACKET_SAVED_PATH), "/o");
    EXPECT_EQ(Checked(IDC_CHECK_PACK_SAVE_NAME), BST_CHECKED);
    EXPECT_EQ(d.GetWindowText(IDC_EDIT_PACKET_SAVED_NAME), "n.bin");
    EXPECT_EQ(Checked(IDC_CHECK_USER_DATA), BST_UNCHECKED);

    const int32_t appRow = RowOf("Bank0 APP Image");
    const int32_t configRow = RowOf("System Config File");
    EXPECT_EQ(Cell(appRow, 1), app.string());
    EXPECT_EQ(Cell(configRow, 1), config.string());
    // The job's addresses count only without a layout (an image's own
    // header address is read back either way).
    EXPECT_EQ(Cell(appRow, 2), "0x0080E000");
    EXPECT_EQ(Cell(configRow, 2), "0x00801000");
    const int32_t loaderRow = RowOf("Bank0 Secure Boot Loader Image");
    EXPECT_EQ(Cell(loaderRow, 2), c.withLayout ? "0x0080D000" : "0x00ab0000");
    // Rows the job does not name are left empty.
    EXPECT_EQ(Cell(loaderRow, 1), "");
    EXPECT_EQ(Cell(RowOf("Bank0 APP Data2 File"), 1), "");
  }
  // A job naming no mode packs nothing.
  const int32_t result = dlg->RunCommandLinePack({"job.json"});
  EXPECT_EQ(result, App::kExitNoPackMode);
  EXPECT_NE(output.find("pack mode error!\r\n"), std::string::npos);
  EXPECT_EQ(dlg->m_bPackError, 0);
}

TEST_F(JobDialogTest, JsonJobUserDataChecksTheBox) {
  ASSERT_EQ(JsonParseFunc(R"({"Pack Mode": "MP", "User Data": [{"Path": "u.bin", "Address": "0x900000"}]})"), 0);
  CQVXMPTessalyDlg& d = StartedJob();
  d.ApplyJsonJob("job.json");
  EXPECT_EQ(Checked(IDC_CHECK_USER_DATA), BST_CHECKED);
}

}  // namespace
}  // namespace tessaly::test
