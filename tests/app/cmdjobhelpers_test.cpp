#include "app/cmdjobhelpers.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>
#include <random>

#include "app/qvxmptessaly.h"

#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

using K = PackModeKind;
using O = PackOption;

TEST(PackModeText, WholeWordsByPriority) {
  struct Case {
    const char* text;
    PackModeWords expected;
  };
  const Case cases[] = {
      {"MP", {K::kMP, O::kNone}},
      {"OTA", {K::kOTA, O::kNone}},
      {"CFU", {K::kCFU, O::kNone}},
      {"OTA COMPRESS", {K::kOTA, O::kCompress}},  // COMPRESS holds MP but is not the word MP
      {"CFU COMPRESS", {K::kCFU, O::kCompress}},
      {"COMPRESS", {K::kNone, O::kCompress}},
      {"MP RAW", {K::kMP, O::kRaw}},
      {"OTA_RAW", {K::kOTA, O::kRaw}},
      {"RAW+COMPRESS,OTA", {K::kOTA, O::kRaw}},  // RAW before COMPRESS
      {"OTA MP", {K::kMP, O::kNone}},            // MP before OTA, wherever it stands
      {"CFU/OTA", {K::kOTA, O::kNone}},
      {"mp", {K::kNone, O::kNone}},              // with case
      {"Ota Raw", {K::kNone, O::kNone}},
      {"MPRAW", {K::kNone, O::kNone}},           // one word
      {"OTA2", {K::kNone, O::kNone}},            // digits belong to the word
      {"\xC3\xA9OTA\xC3\xA9", {K::kOTA, O::kNone}},  // bytes above ASCII separate
      {"", {K::kNone, O::kNone}},
      {"  ", {K::kNone, O::kNone}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParsePackModeText(c.text), c.expected) << c.text;
}

TEST(PackModeText, FolderJobArgument) {
  EXPECT_EQ(FolderJobPackMode("mp"), K::kMP);
  EXPECT_EQ(FolderJobPackMode("MP"), K::kMP);
  EXPECT_EQ(FolderJobPackMode("Ota"), K::kOTA);
  EXPECT_EQ(FolderJobPackMode("cfu"), K::kCFU);
  EXPECT_EQ(FolderJobPackMode("raw"), K::kNone);
  EXPECT_EQ(FolderJobPackMode("mp "), K::kNone);
  EXPECT_EQ(FolderJobPackMode(""), K::kNone);
  EXPECT_EQ(LowerAscii("MP_\xC3\x89x"), "mp_\xC3\x89x");  // only A to Z change
}

TEST(FolderFiles, OrderFoldsLettersToCapitalsThenBytes) {
  // Once folded, '-' and '.' sort before the letters and '_' after them;
  // names equal once folded keep a strict order (capitals first).
  const std::vector<std::string> expected = {
      "Bank0-x.bin",     "bank0.bin",       "bank0a.bin",            "bank0_app",
      "bank0_app-1.bin", "BANK0_APP-2.bin", "bank0_app-2.bin",       "bank0_app_data1-3.bin",
      "flash map.ini",   "Z.bin",           "z.bin",                 "\xC3\xA9.bin",
  };
  std::vector<std::string> names = expected;
  std::reverse(names.begin(), names.end());
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return FolderNameLess(a, b); });
  EXPECT_EQ(names, expected);
  EXPECT_FALSE(FolderNameLess("a", "a"));
  EXPECT_TRUE(FolderNameLess("A", "a"));
  EXPECT_FALSE(FolderNameLess("a", "A"));
  EXPECT_TRUE(FolderNameLess("ab", "AB_"));
}

TEST(FolderFiles, RegularFilesAndLinksToThemInOneOrderWhateverTheCreationOrder) {
  std::vector<std::string> names = {"b.bin", "A.bin", "a.bin", "c_d.bin", "cd.bin", "flash map.ini", "FLASH MAP.INI"};
  std::vector<std::string> first;
  for (unsigned seed : {1u, 2u, 3u}) {
    test::TempDir dir;
    std::mt19937 rng(seed);
    std::shuffle(names.begin(), names.end(), rng);
    for (const std::string& n : names) dir.WriteText(n, n);
    std::filesystem::create_directory(dir / "sub.bin");
    ASSERT_EQ(symlink("a.bin", (dir / "link.bin").c_str()), 0);
    ASSERT_EQ(symlink("nowhere.bin", (dir / "broken.bin").c_str()), 0);
    ASSERT_EQ(symlink("sub.bin", (dir / "dirlink.bin").c_str()), 0);
    auto listed = ListFolderFiles(dir.path());
    ASSERT_TRUE(listed);
    if (first.empty()) first = *listed;
    EXPECT_EQ(*listed, first);
    // Every entry, of whatever kind, in the same order.
    EXPECT_EQ(ListFolderEntries(dir.path()),
              (std::vector<std::string>{"A.bin", "a.bin", "b.bin", "broken.bin", "cd.bin", "c_d.bin", "dirlink.bin",
                                        "FLASH MAP.INI", "flash map.ini", "link.bin", "sub.bin"}));
  }
  EXPECT_EQ(first, (std::vector<std::string>{"A.bin", "a.bin", "b.bin", "cd.bin", "c_d.bin", "FLASH MAP.INI",
                                             "flash map.ini", "link.bin"}));
  EXPECT_EQ(FindLayoutFileName(first), "FLASH MAP.INI");
  EXPECT_EQ(ImageFileNames(first), (std::vector<std::string>{"A.bin", "a.bin", "b.bin", "cd.bin", "c_d.bin", "link.bin"}));
  EXPECT_FALSE(ListFolderFiles("/nonexistent/folder"));
  EXPECT_FALSE(ListFolderEntries("/nonexistent/folder"));
}

TEST(FolderFiles, LayoutAndImageNames) {
  EXPECT_EQ(FindLayoutFileName({"a.bin", "flash map.ini.bak", "Flash Map.ini", "flash map.ini"}), "Flash Map.ini");
  EXPECT_EQ(FindLayoutFileName({"flashmap.ini", "flash_map.ini"}), std::nullopt);
  // ".bin" anywhere in the name, with case; the folder's own name does not count.
  EXPECT_EQ(ImageFileNames({"a.bin", "a.BIN", "a.bin.old", "notes.binary", "bin", "abin"}),
            (std::vector<std::string>{"a.bin", "a.bin.old", "notes.binary"}));
}

// Runs `body` in a child process whose standard output is redirected to
// `log` (so this test program's own stays put) and returns the child's exit
// status: 2 when the redirection failed, -1 when it did not exit.
int WriteLogInChild(const std::filesystem::path& log, const std::function<void()>& body) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    std::string error;
    if (!RedirectStdoutToFile(log, error)) _exit(2);
    body();
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(JsonLog, StandardOutputLandsInTheLogUnchanged) {
  test::TempDir dir;
  const auto log = JsonLogPath(dir.path());
  EXPECT_EQ(log, dir.path() / "Log" / "MPTessalyLog.log");
  dir.WriteText("Log/MPTessalyLog.log", "an earlier run's log, longer than this one\n");

  ASSERT_EQ(WriteLogInChild(log,
                            [] {
                              std::printf("[10:00:00]Tessaly Ini\r\n");
                              std::cout << "Pack done!" << std::flush;
                              std::fputs("Pack done!\r\n", stdout);
                            }),
            0);
  const auto bytes = test::ReadAll(log);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "[10:00:00]Tessaly Ini\r\nPack done!Pack done!\r\n");
}

// The log replaces what is at its name like every other output: a link
// planted there is replaced, never written through; a folder there is an
// error that leaves standard output as it was.
TEST(JsonLog, TheLogReplacesALinkAtItsNameAndNeverWritesThroughIt) {
  test::TempDir dir;
  const auto log = JsonLogPath(dir.path());
  const auto victim = dir.WriteText("victim", "the user's file\n");
  std::filesystem::create_directories(log.parent_path());
  std::filesystem::create_symlink(victim, log);
  ASSERT_EQ(WriteLogInChild(log, [] { std::fputs("Pack done!\r\n", stdout); }), 0);
  EXPECT_FALSE(std::filesystem::is_symlink(log));
  const auto bytes = test::ReadAll(log);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "Pack done!\r\n");
  const auto kept = test::ReadAll(victim);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "the user's file\n");
  // Nothing but the log beside it.
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(log.parent_path())) (void)entry, ++entries;
  EXPECT_EQ(entries, 1u);

  std::filesystem::remove(log);
  std::filesystem::create_directory(log);
  std::string error;
  EXPECT_FALSE(RedirectStdoutToFile(log, error));
  EXPECT_NE(error.find("MPTessalyLog.log"), std::string::npos) << error;
  EXPECT_NE(fcntl(STDOUT_FILENO, F_GETFD), -1);  // still open
  entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(log.parent_path())) (void)entry, ++entries;
  EXPECT_EQ(entries, 1u);  // no temporary left
}

TEST(JsonLog, UnwritableLogLeavesStandardOutputAndNamesTheFile) {
  test::TempDir dir;
  dir.WriteText("Log", "a file where the folder should be");
  std::string error;
  EXPECT_FALSE(RedirectStdoutToFile(JsonLogPath(dir.path()), error));
  EXPECT_NE(error.find("MPTessalyLog.log"), std::string::npos) << error;
  EXPECT_NE(fcntl(STDOUT_FILENO, F_GETFD), -1);  // still open
}

TEST(FolderJob, PreparationAndItsExitCodes) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "in");
  dir.WriteText("file", "");
  const std::string in = (dir / "in").string();
  const std::string out = (dir / "deep/out").string();
  struct Case {
    std::vector<std::string> args;
    int32_t result;
    std::string message;
  };
  using App = CQVXMPTessalyApp;
  // Each refusal keeps its own line and says why on the next one.
  const std::string missing = (dir / "missing%s").string();
  const std::string notAFolder = " cannot be made: Not a directory\r\n";
  const Case cases[] = {
      {{"6093C", "MP", missing, out}, App::kExitLogOrInput,
       missing + " failed to create output directories!\r\nthe input folder " + missing + " does not exist\r\n"},
      {{"6093C", "raw", in, out}, App::kExitNoPackMode,
       "pack mode error!\r\nthe pack mode \"raw\" is none of mp, ota or cfu (in any case)\r\n"},
      {{"6093C", "M\x1b[2JP", in, out}, App::kExitNoPackMode,
       "pack mode error!\r\nthe pack mode \"M\\x1b[2JP\" is none of mp, ota or cfu (in any case)\r\n"},
      {{"6093C", "mp", in, (dir / "file").string()}, App::kExitSetup,
       "failed to create output directories!\r\nthe folder " + (dir / "file/mp").string() + notAFolder},
      {{"6093C", "mp", in, (dir / "file/deeper").string()}, App::kExitSetup,
       "failed to create output directories!\r\nthe folder " + (dir / "file/deeper/mp").string() + notAFolder},
      {{"6093C", "MP", in, out}, App::kExitDone, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2] + " " + c.args[3]);
    std::vector<std::string> args = c.args;
    std::string printed;
    EXPECT_EQ(PrepareFolderJob(args, [&](std::string_view text) { printed += text; }), c.result);
    EXPECT_EQ(printed, c.message);
    // The pack makes the folders once its checks have passed.
    EXPECT_FALSE(std::filesystem::exists(dir / "deep"));
  }
  // The job goes on with the mode in lower case.
  std::vector<std::string> args = {"6093C", "Ota", in, out};
  EXPECT_EQ(PrepareFolderJob(args, [](std::string_view) {}), 0);
  EXPECT_EQ(args[1], "ota");
  EXPECT_FALSE(std::filesystem::exists(dir / "deep"));
  // An output folder of a mode that is a file is in the way too.
  std::filesystem::create_directories(dir / "deep/out");
  dir.WriteText("deep/out/mp", "");
  args = {"6093C", "mp", in, out};
  std::string printed;
  EXPECT_EQ(PrepareFolderJob(args, [&](std::string_view text) { printed += text; }), App::kExitSetup);
  EXPECT_EQ(printed, "failed to create output directories!\r\nthe folder " + (dir / "deep/out/mp").string() + notAFolder);
  EXPECT_EQ(WhyFolderCannotBeMade(dir / "deep/out"), std::nullopt);
  EXPECT_EQ(WhyFolderCannotBeMade(dir / "deep/out/ota/further"), std::nullopt);
  EXPECT_EQ(WhyFolderCannotBeMade(dir / "deep/out/mp/further"),
            "the folder " + (dir / "deep/out/mp/further").string() + " cannot be made: Not a directory");
  // A folder this process may not write into (root may write anywhere).
  if (::geteuid() != 0) {
    std::filesystem::create_directories(dir / "locked");
    std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_EQ(WhyFolderCannotBeMade(dir / "locked/out"),
              "the folder " + (dir / "locked/out").string() + " cannot be made: Permission denied");
    std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_all);
  }
}

}  // namespace
}  // namespace tessaly
