// JSON job files as a new user writes them: the example job of examples/
// packs the example set, and what a job file holds that the job does not
// read is named in the log while the job goes on as it would without it.
#include <regex>

#include "tests/app/jobs_e2e_fixture.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

// The log's lines without their line ends, the time stamps taken out.
std::vector<std::string> LogLines(const std::string& text) {
  static const std::regex kStamp(R"(\[\d\d:\d\d:\d\d\])");
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(std::regex_replace(text.substr(at, end - at), kStamp, ""));
    at = end + 2;
  }
  return lines;
}

// The one file in `folder` whose name starts with `prefix`; empty when none.
fs::path OnlyFileStartingWith(const fs::path& folder, const std::string& prefix) {
  fs::path found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind(prefix, 0) != 0) continue;
    EXPECT_TRUE(found.empty()) << "two files " << prefix << "* in " << folder;
    found = entry.path();
  }
  return found;
}

// The example job, run as the README tells (from a folder beside the
// build's example set), packs that set: the same packet as the folder job
// over it, under the job's own name.
TEST_F(JobsEndToEnd, TheExampleJobPacksTheExampleSet) {
  ExampleSet("examples/6093C-mp");  // ../examples/6093C-mp from the working folder
  const Outcome run = Run({TESSALY_SOURCE_DIR "/examples/6093C-mp.json"});
  const std::string text = ReadText(log());
  ASSERT_EQ(run.status, 0) << text;
  EXPECT_EQ(text.rfind("Tessaly Ini\r\n", 0), 0u) << text;
  EXPECT_EQ(text.find("(ignored)"), std::string::npos) << text;
  EXPECT_TRUE(EndsWith(text, "Pack done!Pack done!\r\n")) << text;
  const fs::path packet = OnlyFileStartingWith(work(), "Example-");
  ASSERT_FALSE(packet.empty()) << text;
  EXPECT_EQ(ExpectMd5NamesTrue(work()), 1u);
  EXPECT_TRUE(fs::exists(work() / "PacketInfo.txt"));

  const Outcome folderJob = Run({"6093C", "mp", "../examples/6093C-mp", "folder"});
  ASSERT_EQ(folderJob.status, 0) << folderJob.out;
  const fs::path folderPacket = Packet(work() / "folder" / "mp");
  ASSERT_FALSE(folderPacket.empty()) << folderJob.out;
  EXPECT_EQ(ReadAll(packet), ReadAll(folderPacket));
}

// Each key the job does not know and each value of a kind its key does not
// take gets one line naming its place, after "Tessaly Ini"; the job then
// runs as it would without them: a job that packs writes the same packet
// and logs the same lines, one that cannot pack fails as before.
TEST_F(JobsEndToEnd, JobFileKeysTheJobDoesNotReadAreNamed) {
  const fs::path set = ExampleSet("set");
  const fs::path out = dir / "out";
  fs::create_directory(out);
  const auto runJob = [&](const fs::path& job) {
    fs::remove_all(out);
    fs::create_directory(out);
    const Outcome run = Run({job.string()});
    return std::pair{run, ReadText(log())};
  };
  const auto [plainRun, plainLog] = runJob(WriteJob(set, "6093C", "MP", out));
  ASSERT_EQ(plainRun.status, 0) << plainLog;
  const std::vector<uint8_t> plainPacket = ReadAll(Packet(out));

  // The job a user writes before reading the README.
  std::string guessed = "{\"IC Type\": \"6093C\", \"Pack Mode\": \"MP\", \"Flash Map\": " +
                        Json((set / kLayout).string()) + ", \"Output\": " + Json(out.string()) + ", \"Files\": [";
  for (const auto& [type, path] : ExampleImages(set)) guessed += Json(path.string()) + ",";
  guessed.back() = ']';
  guessed += "}";

  const struct {
    const char* label;
    std::string jobText;  // empty: WriteJob with `extra`
    std::string extra;
    int status;
    std::vector<std::string> lines;  // the lines right after "Tessaly Ini"
  } cases[] = {
      {"stray keys in a job that packs", "",
       "\t\"Outptu\": {\"Path\": \"x\"},\n\t\"Amazon OTA Info\": {\"DFU Block Size\": 4096, \"Vid\": \"1\"},\n"
       "\t\"User Data\": \"u.bin\",\n",
       0,
       {R"("Outptu": unknown key (ignored))",
        R"("Amazon OTA Info" "DFU Block Size": a JSON number where a JSON string is expected (ignored))",
        R"("User Data": a JSON string where a JSON array is expected (read as an empty list))"}},
      {"an output folder and files as a new user guesses them", guessed, "", 245,
       {R"("Output": a JSON string where a JSON object is expected (ignored))",
        R"("Files": a JSON array where a JSON object is expected (ignored))"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path job =
        c.jobText.empty() ? WriteJob(set, "6093C", "MP", out, c.extra) : dir.WriteText("job.json", c.jobText);
    const auto [run, text] = runJob(job);
    EXPECT_EQ(run.status, c.status) << text;
    std::vector<std::string> lines = LogLines(text);
    ASSERT_GT(lines.size(), c.lines.size()) << text;
    EXPECT_EQ(lines.front(), "Tessaly Ini") << text;
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 1 + static_cast<ptrdiff_t>(c.lines.size())),
              c.lines)
        << text;
    if (c.status == 0) {
      // Without its warnings the log is the plain job's, and so is the packet.
      lines.erase(lines.begin() + 1, lines.begin() + 1 + static_cast<ptrdiff_t>(c.lines.size()));
      EXPECT_EQ(lines, LogLines(plainLog));
      EXPECT_EQ(ReadAll(Packet(out)), plainPacket);
    } else {
      EXPECT_NE(text.find(" is required."), std::string::npos) << text;
      EXPECT_TRUE(EndsWith(text, "Pack fail!\r\n")) << text;
    }
  }

  // A job stopped for an image name it does not know names the rest first,
  // and then the rows it could have named, as "Files" names them.
  const fs::path job = WriteJob(set, "6093C", "MP", out, "\t\"Pack Mod\": \"MP\",\n\t\"Files\": {\"APP\": {}},\n");
  const auto [run, text] = runJob(job);
  EXPECT_EQ(run.status, 245);
  std::vector<std::string> lines = LogLines(text);
  ASSERT_EQ(lines.size(), 5u) << text;
  EXPECT_TRUE(lines[3].starts_with(R"(the rows of 6093C: "System Config File", "OTA Header File", )")) << text;
  lines.erase(lines.begin() + 3);
  EXPECT_EQ(lines, (std::vector<std::string>{"Tessaly Ini", R"("Pack Mod": unknown key (ignored))",
                                             R"(Files: "APP" is not an image name of a job)", "Pack fail!"}));
}

}  // namespace
}  // namespace tessaly::test
