// Command-line jobs run after one another and beside one another: a CFU job
// that fails on a changed input leaves the files of an earlier run as they
// were, and the same job run many times prints the same log, in order.
#include <sys/types.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <regex>
#include <thread>

#include "tests/app/cfu_job_fixture.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

class JobRuns : public CfuJobFixture {
 protected:
  // Every file in `folder` by name, with its bytes.
  static std::map<std::string, std::vector<uint8_t>> Snapshot(const fs::path& folder) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : fs::directory_iterator(folder))
      files[entry.path().filename().string()] = ReadAll(entry.path());
    return files;
  }
  static std::vector<std::string> Names(const std::map<std::string, std::vector<uint8_t>>& files) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files) names.push_back(name);
    return names;
  }
};

// Six bank-0 images of 0x6093F, one CFU pair each: the layout selects no
// bank-1 OTA header. The APP image is by far the largest.
const std::vector<CfuInput> kSixPairs = {
    {"Bank0 Secure Boot Loader Image", 0x0700, {1, 0, 1, 0}, 0x2791, 800, 3, "BANK0_FSBL", 0x00804000},
    {"Bank0 ROM Patch Image", 0x0200, {1, 0, 3, 0}, 0x2792, 1200, 4, "BANK0_ROM_PATCH", 0x00808000},
    {"Bank0 APP Image", 0x0300, {0x21, 0x30, 0, 0x20}, 0x2793, 6000, 5, "BANK0_APP", 0x00810000},
    {"Bank0 APP Data1 File", 0x0901, {5, 6, 7, 8}, 0x2795, 105, 6, "BANK0_APP_DATA1", 0x00818000},
    {"Bank0 Upperstack Image", 0x0A00, {7, 7, 7, 7}, 0x279A, 104, 12, "BANK0_UPPERSTACK", 0x0081C000},
    {"Bank0 APP Data2 File", 0x0902, {5, 6, 7, 9}, 0x2796, 300, 7, "BANK0_APP_DATA2", 0x00820000},
};

// A run checks before it packs. Here the second run meets an input whose
// last byte changed after the first run: it fails at the row's check and
// leaves the first run's CFU files, byte for byte, with nothing beside them
// (no temporary, no offer removed ahead of the checks).
TEST_F(JobRuns, AFailedCfuJobLeavesTheOutputFolderAsItWas) {
  const fs::path out = dir / "out";
  fs::create_directories(out);
  std::string images;
  const fs::path job = WriteCfuJob("6093H", kSixPairs, out, images);
  const Outcome first = Run({job.string()});
  const std::string firstLog = ReadText(log());
  ASSERT_EQ(first.status, 0) << firstLog;
  const std::map<std::string, std::vector<uint8_t>> before = Snapshot(out);
  size_t offers = 0, payloads = 0;
  for (const auto& [name, bytes] : before) {
    if (EndsWith(name, ".offer.bin")) ++offers;
    if (EndsWith(name, ".payload.bin")) ++payloads;
    EXPECT_FALSE(bytes.empty()) << name;
  }
  ASSERT_EQ(offers, kSixPairs.size()) << firstLog;
  ASSERT_EQ(payloads, kSixPairs.size()) << firstLog;
  ASSERT_EQ(before.size(), 2 * kSixPairs.size()) << firstLog;
  const std::string packetInfo = ReadText(work() / "PacketInfo.txt");

  // The largest input keeps its name, and with it an MD5 it no longer has.
  fs::path largest;
  for (const auto& entry : fs::directory_iterator(dir / "in")) {
    if (entry.path().extension() != ".bin") continue;
    if (largest.empty() || entry.file_size() > fs::file_size(largest)) largest = entry.path();
  }
  ASSERT_FALSE(largest.empty());
  const auto input = std::find_if(kSixPairs.begin(), kSixPairs.end(), [&](const CfuInput& i) {
    return largest.filename().string().rfind(std::string(i.keyStem) + "-", 0) == 0;
  });
  ASSERT_NE(input, kSixPairs.end()) << largest;
  std::vector<uint8_t> bytes = ReadAll(largest);
  bytes.back() ^= 0xFF;
  dir.Write(fs::relative(largest, dir.path()).string(), bytes);

  const Outcome second = Run({job.string()});
  const std::string secondLog = ReadText(log());
  EXPECT_EQ(second.status, 245) << secondLog;
  // The log is that of a run that checked every digest first.
  EXPECT_NE(secondLog.find(std::string(input->type) + ": MD5 Check error!"), std::string::npos) << secondLog;
  EXPECT_NE(secondLog.find(std::string(input->type) + ": Setting is not correct!\r\n"), std::string::npos)
      << secondLog;
  EXPECT_EQ(secondLog.find("Written:"), std::string::npos) << secondLog;
  EXPECT_TRUE(EndsWith(secondLog, "Pack fail!\r\n")) << secondLog;

  const std::map<std::string, std::vector<uint8_t>> after = Snapshot(out);
  EXPECT_EQ(Names(after), Names(before));  // no file gone, none new (a `.part-` temporary included)
  for (const auto& [name, was] : before) {
    const auto now = after.find(name);
    if (now != after.end()) {
      EXPECT_TRUE(now->second == was) << name << " changed";
    }
  }
  EXPECT_EQ(ReadText(work() / "PacketInfo.txt"), packetInfo);  // no record of a pack that did not happen
}

// One run of the program in a place of its own: its own link of the program
// (so a JSON job's log beside it is its own), its own working folder (the
// packet records of ./PacketInfo.txt) and its own output folder.
class RunSite : public JobsEndToEnd {
 public:
  void TestBody() override {}
  using JobsEndToEnd::dir;
  using JobsEndToEnd::log;
  using JobsEndToEnd::Start;
  using JobsEndToEnd::Wait;
  using JobsEndToEnd::WriteJob;
  fs::path out() const { return dir / "out"; }
};

// A pack's log with the time stamps taken out and the run's output folder
// written "<out>".
std::string Normalised(std::string text, const fs::path& out) {
  static const std::regex kTime("\\[[0-9]{2}:[0-9]{2}:[0-9]{2}\\]");
  text = std::regex_replace(text, kTime, "");
  const std::string path = out.string();
  for (size_t at = text.find(path); at != std::string::npos; at = text.find(path, at))
    text.replace(at, path.size(), "<out>");
  return text;
}

// What is out of order or out of shape in a normalised log of an MP pack of
// `images` images into one packet; empty when nothing is. Every row's check
// comes before the packet is named, which comes before it is written, and
// each of these lines stands alone (no other line spliced into it).
std::string LogFault(const std::string& text, size_t images) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  static const std::regex kCheck("[A-Za-z0-9 ]+: File Check OK ");
  static const std::regex kName("packet name: <out>(/mp)?/ImgPacketFile-[0-9a-f]{32}\\.bin");
  static const std::regex kWritten("Written: <out>(/mp)?/ImgPacketFile-[0-9a-f]{32}\\.bin");
  std::vector<size_t> checks, names, written;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const struct {
      const char* mark;
      const std::regex& shape;
      std::vector<size_t>& at;
    } kinds[] = {{"File Check OK", kCheck, checks}, {"packet name:", kName, names}, {"Written:", kWritten, written}};
    for (const auto& kind : kinds) {
      if (line.find(kind.mark) == std::string::npos) continue;
      if (!std::regex_match(line, kind.shape)) return "line " + std::to_string(i + 1) + " is out of shape: " + line;
      kind.at.push_back(i);
    }
  }
  if (lines.empty() || lines.front() != "Tessaly Ini") return "the log does not start with \"Tessaly Ini\"";
  if (checks.size() != images || names.size() != 1 || written.size() != 1) {
    return std::to_string(checks.size()) + " check lines, " + std::to_string(names.size()) + " packet names, " +
           std::to_string(written.size()) + " written lines";
  }
  if (checks.back() > names.front()) return "a row is checked after the packet is named";
  if (names.front() > written.front()) return "the packet is named after it is written";
  return "";
}

// The same job run many times, several at once, each in a place of its own,
// prints the same log: nothing in it depends on which thread finished first.
TEST_F(JobRuns, RepeatedRunsPrintTheSameLogInOrder) {
  const fs::path set = ExampleSet("in");
  const size_t images = ExampleImages(set).size();
  constexpr size_t kFolderRuns = 24;
  constexpr size_t kJsonRuns = 12;

  struct JobRun {
    bool json = false;
    std::unique_ptr<RunSite> site;
    std::vector<std::string> args;
    pid_t pid = -1;
    Outcome outcome;
    std::string log;  // normalised
  };
  std::vector<JobRun> runs;
  for (size_t i = 0; i < kFolderRuns + kJsonRuns; ++i) {
    JobRun run;
    run.json = i >= kFolderRuns;
    run.site = std::make_unique<RunSite>();
    fs::create_directories(run.site->out());
    if (run.json) {
      run.args = {run.site->WriteJob(set, "6093C", "MP", run.site->out()).string()};
    } else {
      run.args = {"6093C", "mp", set.string(), run.site->out().string()};
    }
    runs.push_back(std::move(run));
  }

  const auto finish = [](JobRun& run) {
    run.outcome = RunSite::Wait(run.pid, run.site->dir / "stdout.txt", run.site->dir / "stderr.txt");
    run.log = Normalised(run.json ? ReadText(run.site->log()) : run.outcome.out, run.site->out());
  };
  const size_t width = std::max(1u, std::thread::hardware_concurrency());
  std::deque<JobRun*> running;
  for (JobRun& run : runs) {
    if (running.size() == width) {
      finish(*running.front());
      running.pop_front();
    }
    run.pid = run.site->Start(run.args, run.site->dir / "stdout.txt", run.site->dir / "stderr.txt");
    running.push_back(&run);
  }
  for (JobRun* run : running) finish(*run);

  const JobRun& firstFolder = runs.front();
  const JobRun& firstJson = runs[kFolderRuns];
  for (const JobRun* first : {&firstFolder, &firstJson}) {
    SCOPED_TRACE(first->json ? "JSON job" : "folder job");
    EXPECT_EQ(first->outcome.status, 0) << first->log << first->outcome.err;
    EXPECT_EQ(LogFault(first->log, images), "") << first->log;
    EXPECT_TRUE(EndsWith(first->log, first->json ? "Pack done!Pack done!\r\n" : "Pack done!")) << first->log;
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    const JobRun& run = runs[i];
    SCOPED_TRACE((run.json ? "JSON job, run " : "folder job, run ") + std::to_string(i + 1));
    EXPECT_EQ(run.outcome.status, 0) << run.outcome.err;
    EXPECT_EQ(run.log, (run.json ? firstJson : firstFolder).log);
    EXPECT_FALSE(Packet(run.json ? run.site->out() : run.site->out() / "mp").empty());
  }
}

}  // namespace
}  // namespace tessaly::test
