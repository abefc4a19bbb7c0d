// Jobs of the program itself that run out of memory: each fails with the
// run's first line ("Pack error!") and a cause that says how many bytes
// could not be had, and what for,
// exits as a failed pack, ends a JSON log with "Pack fail!" and leaves no
// file in the output folder. MPTESSALY_TEST_ALLOC_LIMIT makes every
// allocation of a run's size from that many bytes up fail, so the machine
// itself never runs short.
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "core/blockcompress.h"
#include "platform/md5.h"
#include "tests/app/cfu_job_fixture.h"
#include "tests/app/jobs_e2e_fixture.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

class MemoryEndToEnd : public JobsEndToEnd {
 protected:
  MemoryEndToEnd() : set_(ExampleSet("in", false, 4)) {
    for (const auto& [type, path] : ExampleImages(set_))
      if (type == "Bank0 APP Image") app_ = path;
  }

  static std::vector<std::string> Limit(uint64_t bytes) {
    return {"MPTESSALY_TEST_ALLOC_LIMIT=" + std::to_string(bytes)};
  }
  static bool Empty(const fs::path& folder) {
    std::error_code ec;
    return !fs::exists(folder, ec) || fs::is_empty(folder, ec);
  }
  // The APP file: its 512-byte header and its payload.
  uint64_t AppSize() const { return fs::file_size(app_); }

  fs::path set_;
  fs::path app_;
};

TEST_F(MemoryEndToEnd, AFolderJobWithoutMemoryForAnImageFailsWithItsSize) {
  const fs::path out = dir / "out";
  // The APP file is read (its payload fits), its image of the same size is not.
  const Outcome run = Run({"6093C", "mp", set_.string(), out.string()}, Limit(AppSize()));
  EXPECT_EQ(run.status, 245) << run.out << run.err;
  EXPECT_NE(run.out.find("Pack error!\r\nout of memory: could not allocate " + std::to_string(AppSize()) +
                         " bytes for the image of " + app_.filename().string() + "\r\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("Pack done!"), std::string::npos) << run.out;
  EXPECT_TRUE(Empty(out / "mp"));
  // The same job with the memory there packs.
  EXPECT_EQ(Run({"6093C", "mp", set_.string(), out.string()}).status, 0);
}

TEST_F(MemoryEndToEnd, JsonJobsWithoutMemoryEndTheLogWithPackFail) {
  const fs::path out = dir / "out";
  const uint64_t payload = AppSize() - 512;
  const struct {
    const char* mode;
    uint64_t limit;
    std::string expected;  // first line and cause
  } cases[] = {
      // The images fit, the raw flash image of the job's flash (16 MiB) does not.
      {"MP RAW", AppSize() + 1,
       "Pack error!\r\nout of memory: could not allocate 16777216 bytes for the raw flash image\r\n"},
      // The file is read whole; the room its compressed form may take is not there.
      {"MP COMPRESS", payload + 1,
       "Pack error!\r\nout of memory: could not allocate " +
           std::to_string(CompressedImageBound(static_cast<uint32_t>(payload))) +
           " bytes for the compressed image of " + app_.filename().string() + "\r\n"},
      // The file itself cannot be read: that is no MD5 mismatch, nor the
      // file's fault; the job fails whole.
      {"MP", payload,
       "Pack error!\r\nout of memory: could not allocate " + std::to_string(payload) + " bytes for reading " +
           app_.string() + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    fs::remove_all(out);
    fs::create_directories(out);
    const Outcome run = Run({WriteJob(set_, "6093C", c.mode, out).string()}, Limit(c.limit));
    const std::string logged = ReadText(log());
    EXPECT_EQ(run.status, 245) << logged << run.err;
    EXPECT_NE(logged.find(c.expected), std::string::npos) << logged;
    EXPECT_EQ(logged.find("MD5 Check error"), std::string::npos) << logged;
    EXPECT_TRUE(EndsWith(logged, "\r\nPack fail!\r\n")) << logged;
    EXPECT_TRUE(Empty(out)) << c.mode;
    EXPECT_EQ(Run({WriteJob(set_, "6093C", c.mode, out).string()}).status, 0) << ReadText(log());
  }
}

// A job file there is not the memory to read is no job file the program
// refuses ("Load Json File Failed"): the job fails as every run short of
// memory does, with the run's first line and the bytes it lacked.
TEST_F(MemoryEndToEnd, AJobFileWithoutMemoryFailsTheRunNotTheFile) {
  const fs::path out = dir / "out";
  const fs::path job = WriteJob(set_, "6093C", "MP", out);
  const Outcome run = Run({job.string()}, Limit(fs::file_size(job)));
  const std::string logged = ReadText(log());
  EXPECT_EQ(run.status, 245) << logged << run.err;
  EXPECT_NE(logged.find("Pack error!\r\nout of memory: could not allocate " + std::to_string(fs::file_size(job)) +
                        " bytes for reading " + job.string() + "\r\n"),
            std::string::npos)
      << logged;
  EXPECT_EQ(logged.find("Load Json File Failed"), std::string::npos) << logged;
  EXPECT_TRUE(EndsWith(logged, "\r\nPack fail!\r\n")) << logged;
  EXPECT_TRUE(Empty(out));
}

// A folder job whose input cannot be read for want of memory fails whole:
// the file is not left out with a reason (it is not the file's fault) and
// the job does not go on to pack what is left.
TEST_F(MemoryEndToEnd, AFolderJobThatCannotReadAnInputFailsWhole) {
  const uint64_t payload = AppSize() - 512;
  const fs::path out = dir / "out";
  const Outcome run = Run({"6093C", "mp", set_.string(), out.string()}, Limit(payload));
  EXPECT_EQ(run.status, 245) << run.out;
  EXPECT_NE(run.out.find("Pack error!\r\nout of memory: could not allocate " + std::to_string(payload) +
                         " bytes for reading " + app_.string() + "\r\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("placed in no row"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("does not match its contents"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Pack done!"), std::string::npos) << run.out;
  EXPECT_TRUE(Empty(out));
}

}  // namespace
}  // namespace tessaly::test

namespace tessaly::test {
namespace {

// The files below a folder, by relative name: what a run leaves there.
std::map<std::string, std::vector<uint8_t>> FolderContents(const fs::path& folder) {
  std::map<std::string, std::vector<uint8_t>> files;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    files[name] = entry.is_directory() ? std::vector<uint8_t>{'/'} : ReadAll(entry.path());
  }
  return files;
}

class MemorySweep : public CfuJobFixture {
 protected:
  // One kind of job with its own copy of the program (its own log) and its
  // own working folder (its own packet record), so that kinds run side by
  // side.
  struct Kind {
    std::string label;
    std::vector<std::string> args;
    bool json = false;           // its output is the log, not standard output
    fs::path out;                // the output folder
    std::vector<fs::path> inputs;  // the limits go around each one's size
    fs::path home;               // bin/ and work/ of this kind
  };

  Kind MakeKind(std::string label, const fs::path& home) const {
    Kind kind;
    kind.label = std::move(label);
    kind.home = home;
    fs::create_directories(home / "bin" / "dll");
    fs::create_directories(home / "work");
    std::error_code ec;
    fs::create_hard_link(program(), home / "bin" / "MPTessaly", ec);
    if (ec) fs::copy_file(program(), home / "bin" / "MPTessaly");
    fs::copy_file(bin() / "dll" / "libMarrowby.so", home / "bin" / "dll" / "libMarrowby.so");
    return kind;
  }

  static Outcome RunKind(const Kind& kind, const std::vector<std::string>& env) {
    const fs::path outFile = kind.home / "stdout.txt";
    const fs::path errFile = kind.home / "stderr.txt";
    Outcome run =
        Wait(StartIn(kind.home / "bin" / "MPTessaly", kind.home / "work", kind.args, outFile, errFile, env), outFile,
             errFile);
    if (kind.json) run.out = ReadText(kind.home / "bin" / "Log" / "MPTessalyLog.log");
    return run;
  }

  // A good run, then the same job into the same folder under each limit:
  // each run either packs (the folder as the good run left it, one more
  // record) or fails with 245 and the out-of-memory cause, the folder and
  // the record as they were.
  static void Sweep(const Kind& kind) {
    SCOPED_TRACE(kind.label);
    const Outcome good = RunKind(kind, {});
    ASSERT_EQ(good.status, 0) << good.out << good.err;
    const auto folder = FolderContents(kind.out);
    ASSERT_FALSE(folder.empty());
    const fs::path record = kind.home / "work" / "PacketInfo.txt";
    std::string info = ReadText(record);
    std::set<uint64_t> limits;
    // Powers of two from below the smallest input to above the largest
    // buffer of these runs (the 1 MiB raw flash image).
    for (uint64_t p = 512; p <= (uint64_t{2} << 20); p *= 2) limits.insert(p);
    for (const fs::path& input : kind.inputs) {
      const uint64_t size = fs::file_size(input);
      for (const uint64_t at : {size, size + 1, size - std::min<uint64_t>(size, 512), size - std::min<uint64_t>(size, 511)})
        if (at > 0) limits.insert(at);
    }
    int failed = 0;
    int packed = 0;
    for (const uint64_t limit : limits) {
      SCOPED_TRACE("limit " + std::to_string(limit));
      const Outcome run = RunKind(kind, {"MPTESSALY_TEST_ALLOC_LIMIT=" + std::to_string(limit)});
      EXPECT_EQ(FolderContents(kind.out), folder) << run.out;
      const std::string now = ReadText(record);
      if (run.status == 0) {
        ++packed;
        EXPECT_NE(run.out.find("Pack done!"), std::string::npos) << run.out;
        EXPECT_TRUE(now.size() > info.size() && now.compare(0, info.size(), info) == 0);
        info = now;
        continue;
      }
      ++failed;
      EXPECT_EQ(run.status, 245) << run.out << run.err;
      EXPECT_NE(run.out.find("out of memory: could not allocate "), std::string::npos) << run.out;
      for (const char* never : {"Pack done!", "has no whole image header", "placed in no row", "MD5 Check error"})
        EXPECT_EQ(run.out.find(never), std::string::npos) << never << "\n" << run.out;
      EXPECT_EQ(now, info);
    }
    // The sweep reaches from runs that cannot read a file to runs that pack.
    EXPECT_GT(failed, 0);
    EXPECT_GT(packed, 0);
  }
};

// Every kind of job, run out of memory at every allocation of its run, fails
// whole or packs whole: a lack of memory never leaves an emptied or partial
// file, an offer without its payload, a removed file, or a run that goes on
// without an input.
TEST_F(MemorySweep, EveryJobFailsWholeOrPacksWhole) {
  const fs::path set = ExampleSet("set");
  std::vector<fs::path> images;
  for (const auto& [type, path] : ExampleImages(set)) images.push_back(path);
  const fs::path user = dir.Write("user/settings.bin", std::vector<uint8_t>(3000, 0x5A));
  std::vector<Kind> kinds;
  const auto home = [&] { return dir / ("kind" + std::to_string(kinds.size())); };

  Kind folder = MakeKind("folder job, MP", home());
  folder.out = folder.home / "out";
  folder.args = {"6093C", "mp", set.string(), folder.out.string()};
  folder.inputs = images;
  kinds.push_back(folder);

  const struct {
    const char* mode;
    bool userData;
  } jsonJobs[] = {{"MP", false},  {"MP RAW", false},       {"MP COMPRESS", false},
                  {"OTA", false}, {"OTA COMPRESS", false}, {"MP", true}};
  for (const auto& job : jsonJobs) {
    Kind kind = MakeKind(std::string("JSON job, ") + job.mode + (job.userData ? " with user data" : ""), home());
    kind.out = kind.home / "out";
    fs::create_directories(kind.out);
    kind.json = true;
    kind.inputs = images;
    const std::string extra =
        job.userData ? "\t\"User Data\": [{\"Path\": " + Json(user.string()) + ", \"Address\": \"0x00880000\"}],\n"
                     : "";
    if (job.userData) kind.inputs.push_back(user);
    std::string text = ReadText(WriteJob(set, "6093C", job.mode, kind.out, extra));
    if (std::string(job.mode).starts_with("OTA")) {
      // An OTA packet carries no configuration file.
      const size_t config = text.find("\n\t\t\"System Config File\"");
      ASSERT_NE(config, std::string::npos);
      text.erase(config, text.find(',', config) + 1 - config);
      std::erase_if(kind.inputs, [](const fs::path& p) { return p.filename().string().starts_with("system_config"); });
    }
    const fs::path file = kind.home / "job.json";
    dir.WriteText(fs::relative(file, dir.path()).string(), text);
    kind.args = {file.string()};
    kinds.push_back(kind);
  }

  // The CFU writers: one pair, one pair per image, one pair per bank.
  const CfuInput ota0{"Bank0 OTA Header File", 0x0800, {4, 3, 2, 1}, 0x2790, 40, 2, "BANK0_OTA_HDR", 0x00802000};
  const CfuInput app0{"Bank0 APP Image", 0x0300, {0x21, 0x30, 0, 0x20}, 0x2793, 3000, 5, "BANK0_APP", 0x00810000};
  const CfuInput data0{"Bank0 APP Data1 File", 0x0901, {5, 6, 7, 8}, 0x2795, 105, 6, "BANK0_APP_DATA1", 0x00818000};
  const CfuInput ota1{"Bank1 OTA Header File", 0x0800, {8, 7, 6, 5}, 0x2790, 40, 18, "BANK1_OTA_HDR", 0x00842000};
  const CfuInput app1{"Bank1 APP Image", 0x0300, {0x22, 0x30, 0, 0x20}, 0x2793, 500, 21, "BANK1_APP", 0x00850000};
  // The images of the Tirn4 chips (chip record 0x0F, flash at 0x04000000).
  const CfuInput app4{"Bank0 APP Image", 0x0300, {0x21, 0x30, 0, 0x20}, 0x37A9, 3000, 41, "BANK0_APP", 0x04060000};
  const CfuInput data4{"Bank0 APP Data 1", 0x0901, {5, 6, 7, 8}, 0x2795, 105, 46, "BANK0_APP_DATA1", 0x04070000};
  const struct {
    const char* label;
    const char* chip;
    std::vector<CfuInput> images;
    uint8_t icType;
    const char* flashAddress;
  } cfuJobs[] = {
      {"CFU, one pair (6093E)", "6093E", {app0, data0}, 0x10, "0x00800000"},
      {"CFU, one pair per image (6093H)", "6093H", {app0, data0, app1}, 0x10, "0x00800000"},
      {"CFU, one pair per bank (6093H)", "6093H", {ota0, app0, ota1, app1}, 0x10, "0x00800000"},
      {"CFU, one pair per image (6012RDM)", "6012RDM", {app0, data0, app1}, 0x10, "0x00800000"},
      {"CFU, one pair (6093G_VA)", "6093G_VA", {app4, data4}, 0x0F, "0x04000000"},
      {"CFU, one pair per image (6012KPE)", "6012KPE", {app4, data4}, 0x0F, "0x04000000"},
      {"CFU, one pair per image (6013LSX)", "6013LSX", {app4, data4}, 0x0F, "0x04000000"},
  };
  for (const auto& job : cfuJobs) {
    Kind kind = MakeKind(job.label, home());
    kind.out = kind.home / "out";
    fs::create_directories(kind.out);
    kind.json = true;
    const std::string name = fs::relative(kind.home, dir.path()).string();
    std::string manifest;
    const fs::path file = WriteCfuJob(job.chip, job.images, kind.out, manifest, name + "/in", name + "/job.json",
                                      job.icType, job.flashAddress);
    for (const auto& entry : fs::directory_iterator(kind.home / "in"))
      if (entry.path().extension() == ".bin") kind.inputs.push_back(entry.path());
    kind.args = {file.string()};
    kinds.push_back(kind);
  }

  // Six kinds at a time, each in its own folders.
  std::atomic<size_t> next{0};
  std::vector<std::thread> runners;
  for (int t = 0; t < 6; ++t) {
    runners.emplace_back([&] {
      for (size_t k = next++; k < kinds.size(); k = next++) Sweep(kinds[k]);
    });
  }
  for (std::thread& runner : runners) runner.join();
}

// Files that no row takes, beside a folder job's set (large ones, with no
// MD5 in their names), are neither read whole nor held: the job's peak
// memory stays near that of the set alone, and it packs the same bytes.
TEST_F(MemoryEndToEnd, UnrelatedFilesBesideAFolderJobCostItNoMemory) {
  // The program's peak resident memory in bytes, and how it ended.
  const auto measured = [&](const fs::path& folder, const fs::path& out) {
    const fs::path outFile = dir / "stdout.txt";
    const fs::path errFile = dir / "stderr.txt";
    const pid_t pid = Start({"6093C", "mp", folder.string(), out.string()}, outFile, errFile);
    int status = 0;
    rusage usage{};
    EXPECT_EQ(::wait4(pid, &status, 0, &usage), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadText(outFile) << ReadText(errFile);
    return std::pair{uint64_t(usage.ru_maxrss) * 1024, ReadText(outFile)};
  };
  const auto [alone, aloneLog] = measured(set_, dir / "alone");
  // 16 files of 8 MiB each, sparse: quick to make, as costly to hold as any.
  constexpr int kUnrelated = 16;
  constexpr uint64_t kUnrelatedSize = uint64_t{8} << 20;
  for (int k = 0; k < kUnrelated; ++k) {
    const fs::path file = set_ / ("unrelated" + std::to_string(k) + ".bin");
    std::ofstream(file).close();
    fs::resize_file(file, kUnrelatedSize);
  }
  const auto [crowded, crowdedLog] = measured(set_, dir / "crowded");
  EXPECT_EQ(FolderContents(dir / "crowded"), FolderContents(dir / "alone"));
  EXPECT_NE(crowdedLog.find("unrelated0.bin\": placed in no row"), std::string::npos) << crowdedLog;
  // Holding them would cost 128 MiB more; the margin is for the sanitizers'
  // own memory, which moves from run to run.
  EXPECT_LT(crowded, alone + kUnrelated * kUnrelatedSize / 4)
      << "alone " << (alone >> 20) << " MiB, beside " << kUnrelated << " unrelated files " << (crowded >> 20) << " MiB";
}

// A build folder that keeps every build's image: 300 earlier builds of the
// APP image beside the set, each a valid image under its own MD5 name and
// sorted before the one the set packs. The APP row takes each in turn and
// the last wins; the run lets go of each file the row no longer holds.
class ReplacedCandidates : public MemoryEndToEnd {
 protected:
  static constexpr int kBuilds = 300;

  ReplacedCandidates() : alone_(ExampleSet("alone", false, 2)), crowded_(ExampleSet("crowded", false, 2)) {
    fs::path app;
    for (const auto& [type, path] : ExampleImages(crowded_))
      if (type == "Bank0 APP Image") app = path;
    // An earlier build: the same header, other bytes. One file under every
    // name (hard links): as costly to read and hold as 300 copies.
    std::vector<uint8_t> bytes = ReadAll(app);
    bytes.back() ^= 0x5A;
    const fs::path earlier = dir.Write("earlier/app.bin", bytes);
    const std::string md5 = Md5Hex(bytes);
    appSize_ = bytes.size();
    for (int k = 0; k < kBuilds; ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "bank0_ap-build%03d-", k);
      fs::create_hard_link(earlier, crowded_ / (name + md5 + ".bin"));
    }
  }

  // The program's peak resident memory in bytes and its output, run on
  // `folder` into `out` with the environment `env`; it must pack.
  std::pair<uint64_t, std::string> Packed(const fs::path& folder, const fs::path& out,
                                          const std::vector<std::string>& env = {}) {
    const fs::path outFile = dir / "stdout.txt";
    const fs::path errFile = dir / "stderr.txt";
    const pid_t pid = Start({"6093C", "mp", folder.string(), out.string()}, outFile, errFile, env);
    int status = 0;
    rusage usage{};
    EXPECT_EQ(::wait4(pid, &status, 0, &usage), pid);
    const std::string log = ReadText(outFile);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log << ReadText(errFile);
    return {uint64_t(usage.ru_maxrss) * 1024, log};
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  fs::path alone_;
  fs::path crowded_;
  uint64_t appSize_ = 0;
};

// Holding every replaced build would cost 300 times the APP image (some
// 340 MB); the run holds no more than the chip's largest flash (16 MiB)
// beside what the set alone costs, and packs the same bytes.
TEST_F(ReplacedCandidates, ARowsReplacedFilesCostTheJobNoMemory) {
  // The sanitizer's quarantine keeps freed memory for a while: it is the
  // sanitizer's, not the run's.
  std::vector<std::string> env;
  if (const char* asan = std::getenv("ASAN_OPTIONS"))
    env.push_back(std::string("ASAN_OPTIONS=") + asan + ":quarantine_size_mb=0");
  const auto [alone, aloneLog] = Packed(alone_, dir / "alone-out", env);
  const auto [crowded, crowdedLog] = Packed(crowded_, dir / "crowded-out", env);
  EXPECT_EQ(FolderContents(dir / "crowded-out"), FolderContents(dir / "alone-out"));
  // Each build in turn, then the set's own, replaced the one before.
  EXPECT_EQ(Count(crowdedLog, "Bank0 APP Imageis already been added,will replace old one"), size_t{kBuilds})
      << crowdedLog;
  EXPECT_LT(crowded, alone + (uint64_t{32} << 20))
      << "alone " << (alone >> 20) << " MiB, with " << kBuilds << " replaced builds " << (crowded >> 20) << " MiB";
}

// The same job packs within 200,000 KiB of address space (ulimit -v), as
// the set alone does. The sanitizers reserve far more address space than
// that for themselves: the check runs only in a build without them.
TEST_F(ReplacedCandidates, ARowsReplacedFilesLeaveTheJobWithinASmallAddressSpace) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#endif
  const fs::path out = dir / "out";
  const Outcome run = Wait(StartIn("/bin/sh", work(),
                                   {"-c", "ulimit -v 200000 && exec \"$0\" \"$@\"", program().string(), "6093C",
                                    "mp", crowded_.string(), out.string()},
                                   dir / "stdout.txt", dir / "stderr.txt"),
                           dir / "stdout.txt", dir / "stderr.txt");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Pack done!"), std::string::npos) << run.out;
  EXPECT_EQ(Run({"6093C", "mp", alone_.string(), (dir / "alone-out").string()}).status, 0);
  EXPECT_EQ(FolderContents(out), FolderContents(dir / "alone-out"));
}

}  // namespace
}  // namespace tessaly::test

namespace tessaly::test {
namespace {

// A run's outputs are written whole under temporary names and named by one
// step at the end. MPTESSALY_TEST_FAIL_PREPARED=N fails a run as an
// allocation would right after the N-th of its outputs is prepared (N one
// beyond them: after the record's text too, just before the names are
// taken), where an allocation limit cannot reach.
class PreparedFailure : public MemorySweep {
 protected:
  static std::vector<std::string> FailAt(int n) { return {"MPTESSALY_TEST_FAIL_PREPARED=" + std::to_string(n)}; }
  static fs::path Record(const Kind& kind) { return kind.home / "work" / "PacketInfo.txt"; }

  // Every point of the run before its commit fails it with 245 and the
  // out-of-memory cause, leaving the folder and the record as they were;
  // the point right after the commit fails only the lines that name the
  // files, and the run has packed. Returns the number of points that failed
  // the run.
  static int FailEveryPoint(const Kind& kind) {
    SCOPED_TRACE(kind.label);
    const auto folder = FolderContents(kind.out);
    const std::string record = ReadText(Record(kind));
    for (int n = 1; n <= 12; ++n) {
      SCOPED_TRACE("point " + std::to_string(n));
      const Outcome run = RunKind(kind, FailAt(n));
      if (run.status == 0) {
        EXPECT_EQ(run.out.find("Written: "), std::string::npos) << run.out;
        if (kind.json) {
          EXPECT_TRUE(EndsWith(run.out, "Pack done!\r\n")) << run.out;
        }
        EXPECT_GT(ReadText(Record(kind)).size(), record.size());
        return n - 1;
      }
      EXPECT_EQ(run.status, 245) << run.out << run.err;
      EXPECT_NE(run.out.find("out of memory"), std::string::npos) << run.out;
      for (const char* never : {"Pack done!", "Written: ", "packet name: "})
        EXPECT_EQ(run.out.find(never), std::string::npos) << never << "\n" << run.out;
      EXPECT_EQ(FolderContents(kind.out), folder) << run.out;
      EXPECT_EQ(ReadText(Record(kind)), record);
    }
    ADD_FAILURE() << "no run packed";
    return -1;
  }

  Kind JsonKind(const std::string& label, const fs::path& set, const std::string& mode, const std::string& extra) {
    Kind kind = MakeKind(label, dir / ("kind" + std::to_string(++kinds_)));
    kind.out = kind.home / "out";
    fs::create_directories(kind.out);
    kind.json = true;
    const fs::path file = kind.home / "job.json";
    dir.WriteText(fs::relative(file, dir.path()).string(), ReadText(WriteJob(set, "6093C", mode, kind.out, extra)));
    kind.args = {file.string()};
    return kind;
  }

  int kinds_ = 0;
};

// The raw flash image, the packet and the mega pack of a job into an empty
// folder: a run that fails after any of them is prepared (the mega pack
// included, built once the packet is) leaves the folder empty and no
// record; one into the folder of a good run leaves that run's files. A run
// that packs leaves what a clean run leaves.
TEST_F(PreparedFailure, AJobThatFailsBeforeItsCommitLeavesNothing) {
  const fs::path set = ExampleSet("set");
  const fs::path user = dir.Write("user/settings.bin", std::vector<uint8_t>(3000, 0x5A));
  const std::string extra = "\t\"User Data\": [{\"Path\": " + Json(user.string()) + ", \"Address\": \"0x00880000\"}],\n";

  const Kind clean = JsonKind("clean run", set, "MP RAW", extra);
  ASSERT_EQ(RunKind(clean, {}).status, 0);
  const auto cleanFolder = FolderContents(clean.out);
  ASSERT_EQ(cleanFolder.size(), 3u);  // raw flash image, packet, mega pack

  const Kind empty = JsonKind("MP RAW with user data, empty folder", set, "MP RAW", extra);
  EXPECT_EQ(FailEveryPoint(empty), 4);  // three outputs and the record
  EXPECT_EQ(FolderContents(empty.out), cleanFolder);
  const std::string record = ReadText(Record(empty));
  EXPECT_NE(record.find("Time:"), std::string::npos);

  // Rerun into the full folder: failing runs change nothing, a run that
  // packs leaves the same files and one more record.
  EXPECT_EQ(FailEveryPoint(empty), 4);
  EXPECT_EQ(FolderContents(empty.out), cleanFolder);
  EXPECT_EQ(ReadText(Record(empty)).size(), 2 * record.size());

  // A folder job, which makes its folder once its checks pass.
  Kind folderJob = MakeKind("folder job, MP", dir / "folderjob");
  folderJob.out = folderJob.home / "out";
  folderJob.args = {"6093C", "mp", set.string(), folderJob.out.string()};
  ASSERT_EQ(RunKind(folderJob, {}).status, 0);
  EXPECT_EQ(FailEveryPoint(folderJob), 2);  // the packet and the record
}

// The mega pack is built from the packet before either takes its name: a
// job into an empty folder that lacks the memory for it leaves the folder
// empty and no record.
TEST_F(PreparedFailure, AMegaPackWithoutMemoryLeavesAnEmptyFolderEmpty) {
  const fs::path set = ExampleSet("set");
  const fs::path user = dir.Write("user/settings.bin", std::vector<uint8_t>(3000, 0x5A));
  const std::string extra = "\t\"User Data\": [{\"Path\": " + Json(user.string()) + ", \"Address\": \"0x00880000\"}],\n";
  const Kind probe = JsonKind("MP with user data", set, "MP", extra);
  ASSERT_EQ(RunKind(probe, {}).status, 0);
  uint64_t packet = 0;
  for (const auto& entry : fs::directory_iterator(probe.out)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("ImgPacketFile-")) packet = fs::file_size(entry.path());
  }
  ASSERT_GT(packet, 0u);

  // The packet is read back whole; the mega pack, longer, is not had.
  const Kind kind = JsonKind("MP with user data, short of memory", set, "MP", extra);
  const Outcome run = RunKind(kind, {"MPTESSALY_TEST_ALLOC_LIMIT=" + std::to_string(packet + 1)});
  EXPECT_EQ(run.status, 245) << run.out;
  EXPECT_NE(run.out.find("Pack error!\r\nout of memory: could not allocate "), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(" bytes for the mega pack\r\n"), std::string::npos) << run.out;
  EXPECT_TRUE(FolderContents(kind.out).empty());
  EXPECT_FALSE(fs::exists(Record(kind)));
}

// A CFU run replaces an earlier run's offer only in its commit: one that
// fails after its payload or its offer is prepared removes nothing (the
// earlier offer stays beside its payload) and leaves no temporary file.
TEST_F(PreparedFailure, ACfuRunThatFailsBeforeItsCommitRemovesNothing) {
  const CfuInput app0{"Bank0 APP Image", 0x0300, {0x21, 0x30, 0, 0x20}, 0x2793, 3000, 5, "BANK0_APP", 0x00810000};
  const CfuInput data0{"Bank0 APP Data1 File", 0x0901, {5, 6, 7, 8}, 0x2795, 105, 6, "BANK0_APP_DATA1", 0x00818000};
  const CfuInput app1{"Bank1 APP Image", 0x0300, {0x22, 0x30, 0, 0x20}, 0x2793, 500, 21, "BANK1_APP", 0x00850000};
  const struct {
    const char* label;
    const char* chip;
    std::vector<CfuInput> images;
    int points;  // its files and the record
  } cases[] = {
      {"one pair (6093E)", "6093E", {app0, data0}, 3},
      {"one pair per image (6093H)", "6093H", {app0, data0, app1}, 7},
  };
  for (const auto& c : cases) {
    Kind kind = MakeKind(c.label, dir / ("cfu" + std::to_string(++kinds_)));
    kind.out = kind.home / "out";
    fs::create_directories(kind.out);
    kind.json = true;
    const std::string name = fs::relative(kind.home, dir.path()).string();
    std::string manifest;
    kind.args = {WriteCfuJob(c.chip, c.images, kind.out, manifest, name + "/in", name + "/job.json").string()};
    ASSERT_EQ(RunKind(kind, {}).status, 0) << c.label;
    const auto folder = FolderContents(kind.out);
    EXPECT_EQ(FailEveryPoint(kind), c.points);
    EXPECT_EQ(FolderContents(kind.out), folder);
  }
}

}  // namespace
}  // namespace tessaly::test
