// Outputs of the program itself that are whole or absent: jobs started at
// once into one output folder each leave their own packet under its own MD5
// name; jobs killed while they write leave no file whose MD5 name lies;
// links planted where a packet goes are replaced, never written through.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>

#include <unistd.h>

#include "tests/app/jobs_e2e_fixture.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

class OutputsEndToEnd : public JobsEndToEnd {
 protected:
  struct Job {
    pid_t pid = -1;
    fs::path out;
    fs::path err;
  };
  Job StartJob(const std::vector<std::string>& args) {
    const std::string n = std::to_string(started_++);
    Job job{.pid = -1, .out = dir / ("job" + n + ".out"), .err = dir / ("job" + n + ".err")};
    job.pid = Start(args, job.out, job.err);
    return job;
  }

  // The file name of the packet a job's log reports.
  static std::string ReportedPacket(const std::string& log) {
    const std::string key = "packet name: ";
    const size_t at = log.find(key);
    if (at == std::string::npos) return "";
    const size_t end = log.find('\n', at);
    return fs::path(log.substr(at + key.size(), end - at - key.size())).filename().string();
  }

  // A JSON job over the example set whose outputs are named after `name`.
  fs::path NamedJob(const fs::path& set, const fs::path& out, const std::string& name) const {
    const fs::path job = WriteJob(set, "6093C", "MP", out);
    std::string text = ReadText(job);
    const std::string path = "{\"Path\": " + Json(out.string()) + "}";
    const size_t at = text.find(path);
    EXPECT_NE(at, std::string::npos) << text;
    text.replace(at, path.size(), "{\"Path\": " + Json(out.string()) + ", \"Name\": " + Json(name) + "}");
    return dir.WriteText("job.json", text);
  }

  static std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  int started_ = 0;
};

// Two jobs on different sets into one output folder, thirty times, several
// rounds at once: every job exits 0 and reports the packet of its own set,
// and the folder holds exactly the two packets, each its set's bytes.
TEST_F(OutputsEndToEnd, JobsAtOnceIntoOneFolderEachLeaveTheirOwnPacket) {
  const fs::path a = ExampleSet("a");
  const fs::path b = ExampleSet("b", false, 1);
  ASSERT_EQ(Run({"6093C", "mp", a.string(), (dir / "alone-a").string()}).status, 0);
  ASSERT_EQ(Run({"6093C", "mp", b.string(), (dir / "alone-b").string()}).status, 0);
  const fs::path packetA = Packet(dir / "alone-a" / "mp");
  const fs::path packetB = Packet(dir / "alone-b" / "mp");
  ASSERT_FALSE(packetA.empty());
  ASSERT_FALSE(packetB.empty());
  ASSERT_NE(packetA.filename(), packetB.filename());
  std::vector<std::string> both = {packetA.filename().string(), packetB.filename().string()};
  std::sort(both.begin(), both.end());

  const fs::path shared = dir / "shared";
  constexpr int kRounds = 30;
  constexpr int kRoundsAtOnce = 10;
  for (int first = 0; first < kRounds; first += kRoundsAtOnce) {
    std::vector<std::pair<Job, fs::path>> jobs;
    for (int round = first; round < first + kRoundsAtOnce; ++round) {
      jobs.emplace_back(StartJob({"6093C", "mp", a.string(), shared.string()}), packetA);
      jobs.emplace_back(StartJob({"6093C", "mp", b.string(), shared.string()}), packetB);
    }
    for (const auto& [job, expected] : jobs) {
      const Outcome run = Wait(job.pid, job.out, job.err);
      EXPECT_EQ(run.status, 0) << run.out << run.err;
      EXPECT_EQ(ReportedPacket(run.out), expected.filename().string()) << run.out;
    }
    ASSERT_EQ(Names(shared / "mp"), both) << "rounds from " << first;
    EXPECT_EQ(ReadAll(shared / "mp" / packetA.filename()), ReadAll(packetA));
    EXPECT_EQ(ReadAll(shared / "mp" / packetB.filename()), ReadAll(packetB));
  }
}

TEST_F(OutputsEndToEnd, IdenticalJobsAtOnceAllSucceed) {
  const fs::path set = ExampleSet("in");
  ASSERT_EQ(Run({"6093C", "mp", set.string(), (dir / "alone").string()}).status, 0);
  const fs::path packet = Packet(dir / "alone" / "mp");
  ASSERT_FALSE(packet.empty());

  std::vector<Job> jobs;
  for (int i = 0; i < 20; ++i) jobs.push_back(StartJob({"6093C", "mp", set.string(), (dir / "out").string()}));
  for (const Job& job : jobs) {
    const Outcome run = Wait(job.pid, job.out, job.err);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(EndsWith(run.out, "Pack done!")) << run.out;
  }
  EXPECT_EQ(Names(dir / "out" / "mp"), std::vector<std::string>{packet.filename().string()});
  EXPECT_EQ(ReadAll(dir / "out" / "mp" / packet.filename()), ReadAll(packet));
}

// A job that writes a 1 MiB raw flash image, the packet and a mega pack,
// killed at a random moment of its run twenty times, now into an empty
// folder, now over its earlier files: no file there ever has an MD5 name
// that its content does not have.
TEST_F(OutputsEndToEnd, KilledJobsLeaveNoFileWhoseMd5NameLies) {
  const fs::path set = ExampleSet("in");
  const fs::path user = dir.Write("user/settings.bin", std::vector<uint8_t>(512 * 1024, 0x5A));
  const fs::path out = dir / "out";
  fs::create_directory(out);
  const fs::path job = WriteJob(set, "6093C", "MP RAW", out,
                                "\t\"User Data\": [{\"Path\": " + Json(user.string()) +
                                    ", \"Address\": \"0x00880000\"}],\n");
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(Run({job.string()}).status, 0) << ReadText(log());
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  ASSERT_EQ(ExpectMd5NamesTrue(out), 3u);  // the raw image, the packet and the mega pack

  std::mt19937 random(20261214);
  std::uniform_int_distribution<int64_t> moment(0, whole.count());
  for (int kill = 0; kill < 20; ++kill) {
    if (kill % 2 == 0) fs::remove_all(out), fs::create_directory(out);
    const auto delay = std::chrono::microseconds(moment(random));
    SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " us");
    // The kill may land before the program starts, while it writes or after
    // it has ended (a loaded machine may run it far slower than the timed
    // run): the files must hold up in every case, and a run that did end
    // ended well.
    const int status = RunKilledAfter({job.string()}, delay);
    EXPECT_TRUE(status == -1 || status == 0) << "status " << status;
    ExpectMd5NamesTrue(out);
    EXPECT_FALSE(fs::exists(out / "ImgPacketFile.bin"));
  }
  // What the killed runs left does not stand in the way of a whole run.
  ASSERT_EQ(Run({job.string()}).status, 0) << ReadText(log());
  EXPECT_GE(ExpectMd5NamesTrue(out), 3u);
}

// Links planted at the packet's final name and at "<Name>.bin" before a JSON
// job: both are replaced or left alone, and the files they point to, outside
// the output folder, stay as they were.
TEST_F(OutputsEndToEnd, LinksWhereThePacketGoesAreNeverWrittenThrough) {
  const fs::path set = ExampleSet("in");
  const fs::path alone = dir / "alone";
  fs::create_directory(alone);
  ASSERT_EQ(Run({NamedJob(set, alone, "job").string()}).status, 0) << ReadText(log());
  fs::path packet;
  for (const auto& e : fs::directory_iterator(alone))
    if (e.path().filename().string().rfind("job-", 0) == 0) packet = e.path();
  ASSERT_FALSE(packet.empty());

  const fs::path out = dir / "out";
  const fs::path outside = dir / "outside";
  fs::create_directories(out);
  fs::create_directories(outside);
  dir.WriteText("outside/victim", "victim");
  dir.WriteText("outside/other", "other");
  fs::create_symlink(outside / "victim", out / "job.bin");
  fs::create_symlink(outside / "other", out / packet.filename());
  const Outcome run = Run({NamedJob(set, out, "job").string()});
  EXPECT_EQ(run.status, 0) << ReadText(log());

  EXPECT_EQ(ReadText(outside / "victim"), "victim");
  EXPECT_EQ(ReadText(outside / "other"), "other");
  EXPECT_EQ(Names(outside), (std::vector<std::string>{"other", "victim"}));
  EXPECT_TRUE(fs::is_symlink(out / "job.bin"));  // the user's own name is not touched
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out / packet.filename())));
  EXPECT_EQ(ReadAll(out / packet.filename()), ReadAll(packet));
  EXPECT_EQ(Names(out), (std::vector<std::string>{packet.filename().string(), "job.bin"}));
}

// A link planted where a JSON job's log goes is replaced by the log, never
// written through, and the file it points to stays as it was; the log of a
// failed job and that of a good one alike.
TEST_F(OutputsEndToEnd, ALinkWhereTheJobLogGoesIsNeverWrittenThrough) {
  const fs::path set = ExampleSet("in");
  const fs::path out = dir / "out";
  fs::create_directories(out);
  fs::create_directories(log().parent_path());
  const fs::path victim = dir.WriteText("outside/victim", "victim");
  for (const bool good : {false, true}) {
    SCOPED_TRACE(good ? "a job that packs" : "a job file that is refused");
    fs::remove(log());
    fs::create_symlink(victim, log());
    const fs::path job = good ? WriteJob(set, "6093C", "MP", out) : dir.WriteText("bad.json", "[1,2]");
    const Outcome run = Run({job.string()});
    EXPECT_EQ(run.status, good ? 0 : 254);
    EXPECT_EQ(ReadText(victim), "victim");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(log())));
    EXPECT_TRUE(EndsWith(ReadText(log()), good ? "Pack done!\r\n" : "Pack fail!\r\n")) << ReadText(log());
    // Nothing else is left beside the log (a temporary included).
    EXPECT_EQ(Names(log().parent_path()), (std::vector<std::string>{"MPTessalyLog.log"}));
  }
}

// What the job alone decides about its mega pack is checked before the
// first output: a job whose user-data files share a name, or whose 1024
// entries make a description longer than the format's 16-bit length, fails
// with the cause once, and leaves no raw image, packet or mega pack behind.
TEST_F(OutputsEndToEnd, AMegaPackTheJobAloneRefusesLeavesNoFile) {
  const fs::path set = ExampleSet("in");
  const fs::path out = dir / "out";
  const auto count = [](const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  struct Case {
    const char* label;
    const char* packMode;
    std::string userData;  // the "User Data" elements
    std::string cause;     // the start of the line under the message
    std::string causeEnd;  // and its end
  };
  std::string many;
  for (int i = 0; i < 1024; ++i) {
    const fs::path file =
        dir.Write("many/user_data_file_" + std::to_string(i) + ".bin", std::vector<uint8_t>{static_cast<uint8_t>(i)});
    char address[16];
    std::snprintf(address, sizeof address, "0x%08X", 0x00A00000 + 0x1000 * i);  // aligned, apart
    many += std::string(i == 0 ? "" : ", ") + "{\"Path\": " + Json(file.string()) + ", \"Address\": \"" + address + "\"}";
  }
  const fs::path a = dir.Write("a/u.bin", std::vector<uint8_t>(4096, 0xA5));
  const fs::path b = dir.Write("b/u.bin", std::vector<uint8_t>(4096, 0x5A));
  const Case cases[] = {
      {"two user-data files of one name", "MP RAW",
       "{\"Path\": " + Json(a.string()) + ", \"Address\": \"0x00880000\"}, {\"Path\": " + Json(b.string()) +
           ", \"Address\": \"0x00890000\"}",
       "two user-data files are both named u.bin: unpacked they would be one file", ""},
      {"a description longer than its length field", "MP", many,
       "the mega pack's description of 1024 user-data files would be ",
       " bytes, more than the 65532 its 16-bit length field can hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(out);
    fs::create_directory(out);
    const Outcome run =
        Run({WriteJob(set, "6093C", c.packMode, out, "\t\"User Data\": [" + c.userData + "],\n").string()});
    const std::string logged = ReadText(log());
    EXPECT_EQ(run.status, 245) << logged;
    const std::string first = "WritePacketWithUserData error!\r\n" + c.cause;
    const size_t at = logged.find(first);
    ASSERT_NE(at, std::string::npos) << logged;
    const size_t end = logged.find("\r\n", at + first.size());
    EXPECT_TRUE(logged.substr(at, end - at).ends_with(c.causeEnd)) << logged;
    EXPECT_EQ(count(logged, c.cause), 1u) << logged;
    EXPECT_EQ(logged.find("Written:"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("packet name:"), std::string::npos) << logged;
    EXPECT_TRUE(EndsWith(logged, "Pack fail!\r\n")) << logged;
    EXPECT_TRUE(fs::is_empty(out)) << Names(out).front();
    EXPECT_FALSE(fs::exists(work() / "PacketInfo.txt"));
  }
}

// The files of a folder, names and bytes.
std::map<std::string, std::vector<uint8_t>> FolderAsItIs(const fs::path& folder) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& entry : fs::directory_iterator(folder)) files[entry.path().filename().string()] = ReadAll(entry.path());
  return files;
}

// A JSON job over `set` whose outputs are named after `name` in `out`.
fs::path JobNamed(const fs::path& job, const fs::path& out, const std::string& name) {
  std::string text = ReadText(job);
  const std::string path = "{\"Path\": " + Json(out.string()) + "}";
  const size_t at = text.find(path);
  EXPECT_NE(at, std::string::npos) << text;
  text.replace(at, path.size(), "{\"Path\": " + Json(out.string()) + ", \"Name\": " + Json(name) + "}");
  std::ofstream(job, std::ios::binary | std::ios::trunc) << text;
  return job;
}

// The length of every name a job gives is known before it writes: a raw
// image, packet or mega pack name longer than its folder takes (a long
// "Name" and the suffix its output adds) fails the job before its first
// file, with the name and the limit, and leaves the folder of an earlier
// run and the record as they were.
TEST_F(OutputsEndToEnd, ANameTooLongForItsFolderLeavesTheFolderAsItWas) {
  const fs::path set = ExampleSet("in");
  const fs::path out = dir / "out";
  const fs::path user = dir.Write("user/settings.bin", std::vector<uint8_t>(3000, 0x5A));
  const std::string userData = "\t\"User Data\": [{\"Path\": " + Json(user.string()) + ", \"Address\": \"0x00880000\"}],\n";
  const long nameMax = ::pathconf(dir.path().c_str(), _PC_NAME_MAX);
  ASSERT_GT(nameMax, 0);
  const size_t max = static_cast<size_t>(nameMax);
  fs::create_directories(out);
  const struct {
    const char* label;
    const char* packMode;
    bool userData;
    std::string suffix;  // of the refused name, after the job's "Name"
    std::string message;
  } cases[] = {
      // A "Name" whose packet name fits, and the mega pack's does not.
      {"the mega pack's name", "MP", true, "_WithUserData-<MD5>.bin", "WritePacketWithUserData error!"},
      {"the packet's name", "MP", false, "-<MD5>.bin", "WritePacket error!"},
      {"the raw image's name", "MP RAW", false, "_RAW-<MD5>.bin", "GenerateRawDataMP error!"},
      // A layout without OTA_TMP_SIZE gives one OTA raw image per bank,
      // whose names are longer than the one of both banks.
      {"the first bank's OTA raw image name", "OTA RAW", false, "_OTABANK0_RAW-<MD5>.bin",
       "GenerateRawDataOTA error!"},
  };
  ASSERT_EQ(Run({WriteJob(set, "6093C", "MP RAW", out, userData).string()}).status, 0) << ReadText(log());
  const auto before = FolderAsItIs(out);
  ASSERT_EQ(before.size(), 3u);
  const std::string record = ReadText(work() / "PacketInfo.txt");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // One byte longer than the folder takes, with an MD5 of 32 digits.
    const std::string name(max + 1 - (c.suffix.size() - 5 + 32), 'n');
    const fs::path job = JobNamed(WriteJob(set, "6093C", c.packMode, out, c.userData ? userData : ""), out, name);
    if (std::string_view(c.packMode).starts_with("OTA")) {
      // An OTA packet carries no configuration file.
      std::string text = ReadText(job);
      const size_t config = text.find("\n\t\t\"System Config File\"");
      ASSERT_NE(config, std::string::npos) << text;
      text.erase(config, text.find(',', config) + 1 - config);
      std::ofstream(job, std::ios::binary | std::ios::trunc) << text;
    }
    const Outcome run = Run({job.string()});
    const std::string logged = ReadText(log());
    EXPECT_EQ(run.status, 245) << logged;
    EXPECT_NE(logged.find(c.message + "\r\n" + (out / (name + c.suffix)).string() + " cannot be named: its name is " +
                          std::to_string(max + 1) + " bytes, more than the " + std::to_string(max) +
                          " bytes (NAME_MAX) a name in its folder may have\r\n"),
              std::string::npos)
        << logged;
    EXPECT_EQ(logged.find("Written:"), std::string::npos) << logged;
    EXPECT_TRUE(EndsWith(logged, "Pack fail!\r\n")) << logged;
    EXPECT_EQ(FolderAsItIs(out), before);
    EXPECT_EQ(ReadText(work() / "PacketInfo.txt"), record);
  }
}

// A commit that stops at one of its renames (a folder made at that output's
// name after the commit's checks, as another process could) names every
// file it left, exactly those the folder then holds, and writes no record.
TEST_F(OutputsEndToEnd, ACommitThatStopsPartWayNamesTheFilesItLeft) {
  const fs::path set = ExampleSet("in");
  const fs::path out = dir / "out";
  const fs::path user = dir.Write("user/settings.bin", std::vector<uint8_t>(3000, 0x5A));
  const fs::path job = WriteJob(set, "6093C", "MP RAW", out,
                                "\t\"User Data\": [{\"Path\": " + Json(user.string()) + ", \"Address\": \"0x00880000\"}],\n");
  // The clean run gives the names, in the order of the commit.
  fs::create_directories(out);
  ASSERT_EQ(Run({job.string()}).status, 0) << ReadText(log());
  const std::string clean = ReadText(log());
  std::vector<fs::path> names;
  for (const std::string prefix : {"ImgPacketFile_RAW-", "ImgPacketFile-", "ImgPacketFile_WithUserData-"}) {
    for (const auto& entry : fs::directory_iterator(out)) {
      const std::string file = entry.path().filename().string();
      if (file.rfind(prefix, 0) == 0 && file.size() == prefix.size() + 36) names.push_back(entry.path());
    }
  }
  ASSERT_EQ(names.size(), 3u) << clean;
  for (size_t folderAt = 1; folderAt <= names.size(); ++folderAt) {
    SCOPED_TRACE("a folder at output " + std::to_string(folderAt));
    fs::remove_all(out);
    fs::create_directories(out);
    fs::remove(work() / "PacketInfo.txt");
    const Outcome run = Run({job.string()}, {"MPTESSALY_TEST_FOLDER_AT_COMMIT=" + std::to_string(folderAt)});
    const std::string logged = ReadText(log());
    EXPECT_EQ(run.status, 245) << logged;
    std::string cause = "WritePacket error!\r\nthe file cannot be named " + names[folderAt - 1].string() +
                        ": Is a directory\r\n";
    std::vector<std::string> left;
    for (size_t i = 0; i + 1 < folderAt; ++i) left.push_back(names[i].filename().string());
    if (!left.empty()) {
      cause += "the run stopped part way; it left ";
      for (size_t i = 0; i < left.size(); ++i) cause += (i == 0 ? "" : ", ") + (out / left[i]).string();
      cause += "\r\n";
    }
    EXPECT_NE(logged.find(cause), std::string::npos) << logged;
    EXPECT_EQ(logged.find("Written:"), std::string::npos) << logged;
    EXPECT_TRUE(EndsWith(logged, "Pack fail!\r\n")) << logged;
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(out))
      if (entry.is_regular_file()) files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(files, left);
    EXPECT_FALSE(fs::exists(work() / "PacketInfo.txt"));
  }
}

}  // namespace
}  // namespace tessaly::test
