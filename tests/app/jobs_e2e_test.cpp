// Command-line jobs of the program itself that stop before or in the pack:
// exit statuses, the log and what is (not) written.
#include "tests/app/jobs_e2e_fixture.h"

#include <fstream>

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

// Every case writes job.json again over the same example set and output folder, then expects its
// own exit status and log text, a log ending in "Pack fail!" and no packet in the output folder.
TEST_F(JobsEndToEnd, FailedJsonJobsExitNonZeroAndLogPackFail) {
  const fs::path set = ExampleSet("in");
  const fs::path out = dir / "out";
  fs::create_directory(out);
  // ExampleImages keeps the order of its stems, so front() is the System Config File; the "red
  // row" case puts it in the APP Image's place, which the program refuses with 245 and a Bin ID
  // error.
  const fs::path config = ExampleImages(set).front().second;
  struct Case {
    const char* label;
    std::string jobText;  // empty: WriteJob with the fields below
    const char* icType;
    const char* packMode;
    std::string extra;
    fs::path swapApp;
    int status;
    std::string logged;  // a text the log holds
  };
  const Case cases[] = {
      {"red row", "", "6093C", "MP", "", config, 245, "Bank0 APP Image: File Bin ID error!"},
      {"invalid JSON", "{\"Pack Mode\": \"MP\",", "", "", "", {}, 254, "Load Json File Failed:"},
      {"not an object", "[1, 2]", "", "", "", {}, 254, "Load Json File Failed:"},
      {"unknown chip", "", "ZVQ6093C", "MP", "", {}, 243, "please restart it with higher permission"},
      {"no mode", "", "6093C", "RAW", "", {}, 242, "pack mode error!\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::path job;
    // Cases with their own text skip WriteJob, so their chip and mode fields are never read.
    if (c.jobText.empty()) {
      job = WriteJob(set, c.icType, c.packMode, out, c.extra, c.swapApp);
    } else {
      job = dir.WriteText("job.json", c.jobText);
    }
    const Outcome run = Run({job.string()});
    EXPECT_EQ(run.status, c.status) << run.err;
    const std::string text = ReadText(log());
    EXPECT_NE(text.find(c.logged), std::string::npos) << text;
    EXPECT_TRUE(EndsWith(text, "Pack fail!\r\n")) << text;
    // Packet also fails the test if it finds two packets.
    EXPECT_TRUE(Packet(out).empty());
  }
}

// A plain file at bin/Log keeps the Log folder, and so the log, from being made; the test then
// expects 255 and the log's name on standard error.
TEST_F(JobsEndToEnd, JsonLogThatCannotBeOpened) {
  dir.WriteText("bin/Log", "a file where the folder should be");
  const fs::path job = dir.WriteText("job.json", "{}");
  const Outcome run = Run({job.string()});
  EXPECT_EQ(run.status, 255);
  EXPECT_NE(run.err.find("MPTessalyLog.log"), std::string::npos) << run.err;
}

TEST_F(JobsEndToEnd, CommandLinesThatAreRejected) {
  // The file lies in the working folder, so "a.JSON" names a file that exists; it is still
  // refused, like the missing one.
  dir.WriteText("work/a.JSON", "{}");
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"a.JSON"}, "cmd error!\r\n"},
      {{"missing.json"}, "cmd error!\r\n"},
      {{"", ""}, "paramter error!\r\n"},
      {{"6093C", "mp", "in"}, "paramter error!\r\n"},
  };
  for (const auto& [args, text] : cases) {
    const Outcome run = Run(args);
    EXPECT_EQ(run.status, 253) << text;
    // The output is compared whole: the refusal is all that is printed.
    EXPECT_EQ(run.out, text);
  }
}

TEST_F(JobsEndToEnd, FolderJobsThatCannotRun) {
  const fs::path set = ExampleSet("in");
  // Without the flash map the first case stops with 244.
  fs::remove(set / kLayout);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string printed;
  };
  // A regular file, so a folder under it cannot be made; the message names the mode's "mp"
  // subfolder below it.
  std::ofstream(dir / "file") << "x";
  const Case cases[] = {
      {{"6093C", "mp", set.string(), (dir / "out").string()}, 244, "Error! Lack of flash map file!\r\n"},
      {{"6093C", "mp", (dir / "missing").string(), (dir / "out").string()}, 255,
       (dir / "missing").string() + " failed to create output directories!\r\nthe input folder " +
           (dir / "missing").string() + " does not exist\r\n"},
      {{"6093C", "bin", set.string(), (dir / "out2").string()}, 242, "pack mode error!\r\n"},
      // An output folder under a file.
      {{"6093C", "mp", set.string(), (dir / "file/out").string()}, 254,
       "failed to create output directories!\r\nthe folder " + (dir / "file/out/mp").string() +
           " cannot be made: Not a directory\r\n"},
  };
  for (const Case& c : cases) {
    const Outcome run = Run(c.args);
    EXPECT_EQ(run.status, c.status) << c.printed;
    // Only a part is searched, since the program may print more around it.
    EXPECT_NE(run.out.find(c.printed), std::string::npos) << run.out;
  }
  // None of them made an output folder: folders are made once the checks pass.
  EXPECT_FALSE(fs::exists(dir / "out"));
  EXPECT_FALSE(fs::exists(dir / "out2"));
}

}  // namespace
}  // namespace tessaly::test
