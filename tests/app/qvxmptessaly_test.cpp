/*
 * Checks how the application parses its command line, the hand-over helpers (chip code,
 * PackSetting.ini preparation, the Done flag), the interactive chip choice, and whole application
 * runs on a scripted host. Argument parsing is tested first with an injected existence check and
 * then against the real file system. The hand-over and chip helpers are called directly against
 * files in a temporary folder. The AppRun fixture drives InitInstance and ExitInstance end to end,
 * with FakeHost modal sessions queued in the order the dialogs open. Tests that change the
 * executable folder or the working directory restore them afterwards, because both are
 * process-wide.
 */
#include "app/qvxmptessaly.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/ictypeselectdlg.h"
#include "app/qvxmptessalydlg.h"
#include "app/settingsstore.h"
#include "platform/exedir.h"
#include "platform/ini.h"
#include "tests/support/fakehost.h"
#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

using App = CQVXMPTessalyApp;
using Args = std::vector<std::string>;

// Each row gives the arguments, the expected mode and printed error, and the arguments kept after
// parsing. Empty arguments are dropped before counting, yet a list made only of empty strings is a
// parameter error, unlike an empty list. One argument is a job only if it exists and ends in
// lower-case .json. Two arguments need an existing .ini first. Four arguments are a folder pack.
// Three or five are parameter errors. Rejected lines still keep their non-empty arguments.
TEST(AppArguments, ModeTable) {
  const std::set<std::string> existing = {"a.json", "dir/job.json", "x.ini", "a.JSON", "x.txt", "my job.json"};
  // The fake check matches the path string exactly, so only the listed names count as existing and
  // no file is touched on disk.
  const auto exists = [&](const std::filesystem::path& p) { return existing.count(p.string()) != 0; };
  struct Case {
    Args args;
    RunMode mode;
    const char* error;
    Args kept;
  };
  const Case cases[] = {
      {{}, RunMode::kExe, "", {}},
      {{""}, RunMode::kExe, "paramter error!\r\n", {}},
      {{"", ""}, RunMode::kExe, "paramter error!\r\n", {}},
      {{"a.json"}, RunMode::kCmdJson, "", {"a.json"}},
      {{"", "dir/job.json", ""}, RunMode::kCmdJson, "", {"dir/job.json"}},
      {{"my job.json"}, RunMode::kCmdJson, "", {"my job.json"}},
      {{"missing.json"}, RunMode::kExe, "cmd error!\r\n", {"missing.json"}},
      {{"a.JSON"}, RunMode::kExe, "cmd error!\r\n", {"a.JSON"}},
      {{"x.ini", "6093C"}, RunMode::kCmdVeldrin, "", {"x.ini", "6093C"}},
      {{"x.ini", "", "6093d"}, RunMode::kCmdVeldrin, "", {"x.ini", "6093d"}},
      {{"missing.ini", "6093C"}, RunMode::kExe, "cmd error!\r\n", {"missing.ini", "6093C"}},
      {{"x.txt", "6093C"}, RunMode::kExe, "cmd error!\r\n", {"x.txt", "6093C"}},
      {{"my", "job.json"}, RunMode::kExe, "cmd error!\r\n", {"my", "job.json"}},
      {{"6093C", "mp", "in"}, RunMode::kExe, "paramter error!\r\n", {"6093C", "mp", "in"}},
      {{"6093C", "MP", "in", "out"}, RunMode::kCmdPackFolder, "", {"6093C", "MP", "in", "out"}},
      {{"6093C", "mp", "", "in", "out"}, RunMode::kCmdPackFolder, "", {"6093C", "mp", "in", "out"}},
      {{"6093C", "mp", "in", "out", "x"}, RunMode::kExe, "paramter error!\r\n", {"6093C", "mp", "in", "out", "x"}},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += "[" + a + "]";
    SCOPED_TRACE(label);
    // Passing the injected check means the rows' paths never need to exist on disk.
    const CommandLineMode m = App::ParseArguments(c.args, exists);
    EXPECT_EQ(m.mode, c.mode);
    EXPECT_EQ(m.error, c.error);
    EXPECT_EQ(m.args, c.kept);
  }
  // Only the folder-pack mode's printable name is pinned here.
  EXPECT_EQ(RunModeName(RunMode::kCmdPackFolder), "cmd_pack_folder");
}

// Without an injected check, ParseArguments asks the real file system at parse time. The same
// absolute path is rejected before the file is written and becomes a JSON job afterwards.
TEST(AppArguments, ExistenceIsAskedOfTheFileSystem) {
  test::TempDir dir;
  const std::string job = (dir / "job.json").string();
  EXPECT_EQ(App::ParseArguments(Args{job}).error, "cmd error!\r\n");
  dir.WriteText("job.json", "{}");
  EXPECT_EQ(App::ParseArguments(Args{job}).mode, RunMode::kCmdJson);
}

TEST(AppArguments, PathExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.json", ".json"}, {"a.b.ini", ".ini"}, {"dir.json/a", ""}, {"dir.x\\a", ""},
      {"a", ""},           {".json", ".json"},  {"a.", "."},        {"C:\\jobs\\a.json", ".json"},
  };
  for (const auto& [path, ext] : cases) EXPECT_EQ(App::PathExtension(path), ext) << path;
}

// Chip names are matched exactly and with case. A lower-case name, an unknown name and an empty
// text all fall back to 0x6093C.
TEST(HandOver, ChipCodeOfTheSecondArgument) {
  EXPECT_EQ(App::HandOverChipCode("6093D"), 0x6093D);
  EXPECT_EQ(App::HandOverChipCode("6093H"), 0x6093F);
  EXPECT_EQ(App::HandOverChipCode("6093G_VB"), 0x609311);
  EXPECT_EQ(App::HandOverChipCode("6093d"), 0x6093C);  // compared with case
  EXPECT_EQ(App::HandOverChipCode("6093A"), 0x6093C);
  EXPECT_EQ(App::HandOverChipCode(""), 0x6093C);
}

// PrepareHandOverSettings makes the Tools folder and PackSetting.ini as needed. It stores the chip
// code in decimal as PACK_IC_TYPE and the map path under the layout key. When the stored chip
// matches, the other sections survive; a different chip starts from defaults, and a path that
// cannot be a folder gives kExitSetup.
TEST(HandOver, SettingsKeptForTheSameChipAndResetForAnother) {
  test::TempDir dir;
  const auto tools = dir / "Tools";
  const auto settings = tools / "PackSetting.ini";

  // First run: the folder and the file are made.
  ASSERT_EQ(App::PrepareHandOverSettings(tools, "C:\\maps\\a.ini", "6093d"), App::kExitDone);
  // The lower-case 6093d falls back to 0x6093C, which is stored as its decimal form 395580.
  EXPECT_EQ(ReadIniString(settings, "PackFile", "PACK_IC_TYPE", "?"), "395580");
  EXPECT_EQ(ReadIniString(settings, "PackFile", "IDC_MFCBUTTONPACK_LOAD_LAYOUT", "?"), "C:\\maps\\a.ini");

  // The same chip again keeps the dialog's other settings.
  ASSERT_TRUE(WriteIniString(settings, "FileSelect", "ROW0", "kept"));
  ASSERT_EQ(App::PrepareHandOverSettings(tools, "b.ini", "6093C"), App::kExitDone);
  EXPECT_EQ(ReadIniString(settings, "FileSelect", "ROW0", "?"), "kept");
  EXPECT_EQ(ReadIniString(settings, "PackFile", "IDC_MFCBUTTONPACK_LOAD_LAYOUT", "?"), "b.ini");

  // Another chip starts from default settings.
  ASSERT_EQ(App::PrepareHandOverSettings(tools, "b.ini", "6093D"), App::kExitDone);
  // Reading with the default ? shows the key was removed, not just emptied.
  EXPECT_EQ(ReadIniString(settings, "FileSelect", "ROW0", "?"), "?");
  EXPECT_EQ(ReadIniString(settings, "PackFile", "PACK_IC_TYPE", "?"), std::to_string(0x6093D));

  // A file standing where the folder should be: nothing can be written.
  dir.WriteText("NotAFolder", "");
  // Here the folder path names an existing file, so nothing can be written and the result is
  // kExitSetup.
  EXPECT_EQ(App::PrepareHandOverSettings(dir / "NotAFolder", "b.ini", "6093C"), App::kExitSetup);
}

// WriteHandOverDone writes Done=Done in a [Done] section and returns false when the parent folder
// is missing.
TEST(HandOver, DoneFlag) {
  test::TempDir dir;
  const auto file = dir / "VeldrinSetting.ini";
  ASSERT_TRUE(App::WriteHandOverDone(file));
  EXPECT_EQ(ReadIniString(file, "Done", "Done", "?"), "Done");
  EXPECT_FALSE(App::WriteHandOverDone(dir / "missing" / "VeldrinSetting.ini"));
}

// SelectInteractiveChip opens the chip-type dialog once, and stores the choice in decimal, only
// when PACK_IC_TYPE is absent, empty or -1. Any other stored text is read for its leading signed
// number without the dialog, so abc gives 0 and +12x gives 12, and the stored text is left as it
// was. Cancel gives kCancelled, code -1, and nothing is written.
TEST(InteractiveStart, ChipFromTheSettingsOrTheChipTypeDialog) {
  test::TempDir dir;
  SetExecutableDirForTesting(dir.path());  // no dll folder: the 0x6093C list
  const auto settings = dir / "PackSetting.ini";
  // choose builds a session that picks a combo index and presses OK. In this list index 0 gives
  // 0x6093C, 1 gives 0x6093D, 2 gives 0x6093E and 6 gives 0x6093F.
  const auto choose = [](int32_t index) {
    return [index](ModalDialog& m) {
      auto& d = static_cast<CICTypeSelectDlg&>(m);
      d.UserSelect(CICTypeSelectDlg::IDC_COMBO_IC_TYPE, index);
      d.UserClick(IDOK);
    };
  };
  struct Case {
    const char* stored;  // nullptr: no key
    bool dialogRuns;
    std::function<void(ModalDialog&)> session;
    ChipChoice outcome;
    int32_t code;
    const char* after;  // PACK_IC_TYPE afterwards, "?" for none
  };
  const Case cases[] = {
      {nullptr, true, choose(2), ChipChoice::kStored, 0x6093E, "395582"},
      {"", true, choose(6), ChipChoice::kStored, 0x6093F, "395583"},
      {"-1", true, choose(0), ChipChoice::kStored, 0x6093C, "395580"},
      {nullptr, true, [](ModalDialog& m) { static_cast<CICTypeSelectDlg&>(m).UserClick(IDCANCEL); },
       ChipChoice::kCancelled, -1, "?"},
      {"395581", false, nullptr, ChipChoice::kStored, 0x6093D, "395581"},
      {"0", false, nullptr, ChipChoice::kStored, 0, "0"},
      {"abc", false, nullptr, ChipChoice::kStored, 0, "abc"},
      {"+12x", false, nullptr, ChipChoice::kStored, 12, "+12x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(none)");
    // Every case starts with no settings file, so no case sees another's writes.
    std::filesystem::remove(settings);
    if (c.stored) {
      ASSERT_TRUE(WriteIniString(settings, "PackFile", "PACK_IC_TYPE", c.stored));
    }
    FileSettingsStore store;
    test::FakeHost host;
    int runs = 0;
    // The session counts openings, so the stored-value rows prove that the dialog never opened.
    host.modalSessions.push_back([&](ModalDialog& m) {
      ++runs;
      if (c.session) c.session(m);
    });
    CICTypeSelectDlg dialog;
    const ChipSelection got = App::SelectInteractiveChip(store, settings, host, dialog);
    EXPECT_EQ(runs, c.dialogRuns ? 1 : 0);
    EXPECT_EQ(got.outcome, c.outcome);
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(ReadIniString(settings, "PackFile", "PACK_IC_TYPE", "?"), c.after);
  }

  // A choice the settings cannot keep is said to be so.
  test::FakeHost host;
  host.modalSessions.push_back(choose(1));
  CICTypeSelectDlg dialog;
  FileSettingsStore store;
  const ChipSelection got = App::SelectInteractiveChip(store, dir / "missing" / "PackSetting.ini", host, dialog);
  EXPECT_EQ(got.outcome, ChipChoice::kNotStored);
  EXPECT_EQ(got.code, 0x6093D);
  // The executable folder is process-wide, so it is cleared for later tests.
  SetExecutableDirForTesting({});
}


// Whole runs of the application on a scripted host, in a fresh working folder.
class AppRun : public ::testing::Test {
 protected:
  // The working directory moves into the temporary folder, so relative files such as
  // PackSetting.ini and Tools land there. The executable folder points at an empty exe subfolder.
  // The destructor undoes both in reverse order.
  AppRun() : oldCwd_(std::filesystem::current_path()) {
    std::filesystem::create_directories(dir / "exe");
    std::filesystem::current_path(dir.path());
    SetExecutableDirForTesting(dir / "exe");  // no dll folder: the 0x6093C list
  }
  ~AppRun() override {
    SetExecutableDirForTesting({});
    std::filesystem::current_path(oldCwd_);
  }
  // Runs the arguments; the exit code.
  int32_t Run(const Args& args, SettingsStore& settings) {
    // Every run builds a fresh app over the shared fake host and the given store, and appends
    // printed text to output.
    App app(AppEnv{hostServices, settings, [this](std::string_view text) { output += text; }});
    // InitInstance is expected to return false on every run, so the exit code comes only from
    // ExitInstance.
    EXPECT_FALSE(app.InitInstance(App::ParseArguments(args)));
    return app.ExitInstance();
  }
  // A modal session on the main dialog that records what it saw and closes it.
  std::function<void(ModalDialog&)> MainDialogSession() {
    return [this](ModalDialog& m) {
      auto& d = dynamic_cast<CQVXMPTessalyDlg&>(m);
      mainChip = d.m_nChipCode;
      mainHandOver = d.m_bHandOver;
      mainStarted = d.Initialized();
      d.EndDialog(IDOK);
    };
  }

  test::TempDir dir;
  test::FakeHost host;
  Host hostServices = host.host();
  std::string output;
  int32_t mainChip = 0;
  // Starting at -1 tells a session that never ran apart from a hand-over flag of 0.
  int32_t mainHandOver = -1;
  bool mainStarted = false;

 private:
  std::filesystem::path oldCwd_;
};

// Every rejected line returns kExitCommandLine and prints exactly its error text. None shows a
// message box or creates PackSetting.ini or Tools in the working folder.
TEST_F(AppRun, RejectedCommandLinesPrintAndFail) {
  MemorySettingsStore memory;
  // a.JSON exists, so its rejection comes from the case-sensitive extension test, not from a
  // missing file.
  dir.WriteText("a.JSON", "{}");
  const std::pair<Args, const char*> cases[] = {
      {{""}, "paramter error!\r\n"},
      {{"a", "b", "c"}, "paramter error!\r\n"},
      {{"a.JSON"}, "cmd error!\r\n"},
      {{"missing.json"}, "cmd error!\r\n"},
      {{"x.txt", "6093C"}, "cmd error!\r\n"},
  };
  for (const auto& [args, text] : cases) {
    output.clear();
    EXPECT_EQ(Run(args, memory), App::kExitCommandLine) << text;
    EXPECT_EQ(output, text);
  }
  EXPECT_TRUE(host.messages.empty());
  EXPECT_FALSE(std::filesystem::exists("PackSetting.ini"));
  EXPECT_FALSE(std::filesystem::exists("Tools"));
}

// The session queue drives three runs in order: a cancelled chip dialog, then a chosen chip
// followed by the main dialog, then a stored chip that goes straight to the main dialog.
TEST_F(AppRun, InteractiveStartAsksForTheChipOnceThenRunsTheMainDialog) {
  FileSettingsStore files;
  // Cancelled: no main dialog, nothing written, a plain end.
  host.modalSessions.push_back([](ModalDialog& m) { static_cast<CICTypeSelectDlg&>(m).UserClick(IDCANCEL); });
  // Cancelling the chip dialog still ends with kExitDone.
  EXPECT_EQ(Run({}, files), App::kExitDone);
  EXPECT_FALSE(std::filesystem::exists("PackSetting.ini"));
  EXPECT_FALSE(mainStarted);

  // Chosen: stored, and the main dialog starts with it.
  host.modalSessions.push_back([](ModalDialog& m) {
    auto& d = static_cast<CICTypeSelectDlg&>(m);
    d.UserSelect(CICTypeSelectDlg::IDC_COMBO_IC_TYPE, 1);
    d.UserClick(IDOK);
  });
  host.modalSessions.push_back(MainDialogSession());
  EXPECT_EQ(Run({}, files), App::kExitDone);
  EXPECT_TRUE(mainStarted);
  EXPECT_EQ(mainChip, 0x6093D);
  // Index 1 is 0x6093D, which is stored in decimal as 395581.
  EXPECT_EQ(ReadIniString("PackSetting.ini", "PackFile", "PACK_IC_TYPE", "?"), "395581");

  // Stored: no question.
  host.modalSessions.push_back(MainDialogSession());
  mainStarted = false;
  EXPECT_EQ(Run({}, files), App::kExitDone);
  EXPECT_TRUE(mainStarted);
  // The empty queue shows that only the main dialog took a session on the third run.
  EXPECT_TRUE(host.modalSessions.empty());
}

// A hand-over run with an existing map and lower-case chip text. The main dialog opens with its
// hand-over flag set to 1, the settings go under Tools rather than the working folder, and
// VeldrinSetting.ini gets its Done flag.
TEST_F(AppRun, HandOverRunsTheDialogThenWritesDone) {
  FileSettingsStore files;
  dir.WriteText("x.ini", "[Property]\r\n");
  host.modalSessions.push_back(MainDialogSession());
  EXPECT_EQ(Run({"x.ini", "6093d"}, files), App::kExitDone);
  EXPECT_TRUE(mainStarted);
  EXPECT_EQ(mainHandOver, 1);
  EXPECT_EQ(mainChip, 0x6093C);  // the settings' case-sensitive name table
  EXPECT_EQ(ReadIniString("Tools/PackSetting.ini", "PackFile", "PACK_IC_TYPE", "?"), "395580");
  EXPECT_EQ(ReadIniString("VeldrinSetting.ini", "Done", "Done", "?"), "Done");
  EXPECT_FALSE(std::filesystem::exists("PackSetting.ini"));
}

// Folder jobs that stop before packing, each with its own exit code: a missing input folder, an
// unknown pack mode, a layout-needing run with no flash map, and an unknown chip. MP is accepted
// as a pack mode, so its failure comes from the missing map. The first three print a line; the
// unknown chip is reported by message box. None creates out/mp.
TEST_F(AppRun, FolderJobsThatCannotStart) {
  MemorySettingsStore memory;
  std::filesystem::create_directory("in");
  struct Case {
    Args args;
    int32_t code;
    const char* printed;
    bool outMade;
  };
  const Case cases[] = {
      {{"6093C", "mp", "missing", "out"}, App::kExitLogOrInput, "missing failed to create output directories!\r\n",
       false},
      {{"6093C", "raw", "in", "out"}, App::kExitNoPackMode, "pack mode error!\r\n", false},
      {{"6093C", "MP", "in", "out"}, App::kExitNoLayout, "Error! Lack of flash map file!\r\n", false},
      {{"6093A", "mp", "in", "out"}, App::kExitUnknownChip, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
    output.clear();
    // out is removed before every case so that the is_directory check reflects only this run.
    std::filesystem::remove_all("out");
    EXPECT_EQ(Run(c.args, memory), c.code);
    if (c.printed) {
      // A substring search is used because the run may print other lines before the error.
      EXPECT_NE(output.find(c.printed), std::string::npos) << output;
    } else {
      ASSERT_FALSE(host.messages.empty());
      EXPECT_EQ(host.messages.back().text.rfind(CQVXMPTessalyDlg::kUnknownChipText, 0), 0u);
      // The chip text as it was given.
      EXPECT_NE(host.messages.back().text.find("\r\nthe chip type \"6093A\" names no chip"), std::string::npos)
          << host.messages.back().text;
    }
    EXPECT_EQ(std::filesystem::is_directory("out/mp"), c.outMade);
  }
  EXPECT_FALSE(std::filesystem::exists("PackSetting.ini"));
}

}  // namespace
}  // namespace tessaly
