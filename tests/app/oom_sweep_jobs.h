#pragma once
// The memory sweeps over the kinds of command-line job
// (oom_sweep_e2e_test.cpp with the tests' allocation hook,
// malloc_sweep_e2e_test.cpp with the preloaded allocator): each kind's job,
// rerun into a folder that holds an earlier good run, once with its K-th
// allocation failing for each K of the sweep. Each run either finishes whole
// (exit 0, the folder as a clean run leaves it) or fails with 245 and "out
// of memory", the folder and ./PacketInfo.txt as they were. Never an abort,
// never another cause (an input's fault, a missing file, a step that went
// on with less).
//
// MPTESSALY_SWEEP_STRIDE=1 in the environment sweeps every K; by default a
// kind is swept in about kRunsPerKind runs, so the whole sweep stays within
// a CI budget.
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/cfu_job_fixture.h"
#include "tests/app/jobs_e2e_fixture.h"
#include "tests/app/oom_sweep.h"
#include "tests/support/failingallocation.h"

namespace tessaly::test {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

inline constexpr uint64_t kRunsPerKind = 32;

inline uint64_t Stride(uint64_t count, uint64_t runs = kRunsPerKind) { return SweepStride(count, runs); }

// The K of a sweep over `count` allocations: every `stride`-th, the first
// and last few, where a run starts and ends, and the few after each of the
// run's `marks` (the counted run's, failingallocation.h): each input read
// (the job file, the layout read again for the packet) and each name the
// commit gives, however the run's allocations shift as the code changes.
inline std::set<uint64_t> Ks(uint64_t count, const std::set<uint64_t>& marks = {}, uint64_t runs = kRunsPerKind) {
  const uint64_t stride = Stride(count, runs);
  std::set<uint64_t> ks;
  for (uint64_t k = 1; k <= count; k += stride) ks.insert(k);
  for (uint64_t k = 1; k <= std::min<uint64_t>(count, 8); ++k) ks.insert(k);
  for (uint64_t k = count > 8 ? count - 8 : 1; k <= count; ++k) ks.insert(k);
  for (const uint64_t mark : marks)
    for (uint64_t k = mark + 1; k <= std::min(count, mark + kAfterMark); ++k) ks.insert(k);
  // Past the run's allocations: the armed hook alone changes nothing.
  ks.insert(count + 1000);
  return ks;
}

// The files below a folder, by relative name; a folder is "/".
inline std::map<std::string, Bytes> FolderContents(const fs::path& folder) {
  std::map<std::string, Bytes> files;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    files[name] = entry.is_directory() ? Bytes{'/'} : ReadAll(entry.path());
  }
  return files;
}

// Puts `folder` (in `dir`) back to `files` (FolderContents' map).
inline void RestoreFolder(const TempDir& dir, const fs::path& folder, const std::map<std::string, Bytes>& files) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path relative = fs::relative(folder, dir.path());
  for (const auto& [name, bytes] : files) {
    if (bytes == Bytes{'/'}) {
      fs::create_directories(folder / name);
    } else {
      dir.Write((relative / name).string(), bytes);
    }
  }
}

// What a run short of memory must never say: another cause for the same
// lack, or a step that went on without what it could not have.
inline constexpr const char* kNeverSaid[] = {
    "Pack done!",  // checked on failed runs only
    "terminate called",
    "AddressSanitizer",
    "runtime error",
    "Lack of flash map file",
    "Image is required",
    "Load Json File Failed",
    "no image was packed",
    "does not expand",
    "does not read back",
    "placed in no row",
    "has no whole image header",
    "MD5 Check error",
    "does not match its contents",
    // The C library's lack of memory: an abort, or its errno made a cause.
    "Fatal glibc error",
    "Cannot allocate memory",
};

enum class Kind {
  kFolderMp,
  kFolderCfuOnePair,
  kJsonCfuPairPerImage,
  kJsonMpRawWithUserData,
  kJsonMpCompress,
  kJsonMpRawCompress,
  kJsonOta,
};

struct KindCase {
  Kind kind;
  const char* name;
};

inline void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

// Every kind, for INSTANTIATE_TEST_SUITE_P.
inline auto AllKinds() {
  return ::testing::Values(KindCase{Kind::kFolderMp, "FolderMp"}, KindCase{Kind::kFolderCfuOnePair, "FolderCfuOnePair"},
                           KindCase{Kind::kJsonCfuPairPerImage, "JsonCfuPairPerImage"},
                           KindCase{Kind::kJsonMpRawWithUserData, "JsonMpRawWithUserData"},
                           KindCase{Kind::kJsonMpCompress, "JsonMpCompress"},
                           KindCase{Kind::kJsonMpRawCompress, "JsonMpRawCompress"}, KindCase{Kind::kJsonOta, "JsonOta"});
}

inline std::string KindName(const ::testing::TestParamInfo<KindCase>& info) { return info.param.name; }

class OomSweepJobs : public CfuJobFixture, public ::testing::WithParamInterface<KindCase> {
 protected:
  // How the program's allocations are counted and failed: the environment
  // variables that name the file for the count and the K to fail, and what
  // else the program needs in its environment.
  struct Hook {
    const char* countVariable;
    const char* failVariable;
    std::vector<std::string> env;
    // Whether the count file lists the run's marks after its count
    // (failingallocation.h); the preloaded allocator makes none.
    bool marked = false;
    // About how many strided runs a kind takes.
    uint64_t runs = kRunsPerKind;
  };

  // The job of the kind: its arguments, its output folder, whether its log
  // is the JSON job's log file.
  struct Job {
    std::vector<std::string> args;
    fs::path out;
    bool json = false;
  };

  Job MakeJob(Kind kind) const {
    Job job;
    const fs::path out = dir / "out";
    fs::create_directories(out);
    const CfuInput app0{"Bank0 APP Image", 0x0300, {0x21, 0x30, 0, 0x20}, 0x2793, 3000, 5, "BANK0_APP", 0x00810000};
    const CfuInput data0{"Bank0 APP Data1 File", 0x0901, {5, 6, 7, 8}, 0x2795, 105, 6, "BANK0_APP_DATA1",
                         0x00818000};
    const CfuInput app1{"Bank1 APP Image", 0x0300, {0x22, 0x30, 0, 0x20}, 0x2793, 500, 21, "BANK1_APP", 0x00850000};
    std::string manifest;
    switch (kind) {
      case Kind::kFolderMp: {
        const fs::path set = ExampleSet("set");
        job.args = {"6093C", "mp", set.string(), out.string()};
        job.out = out;
        break;
      }
      case Kind::kFolderCfuOnePair:
        WriteCfuJob("6093E", {app0, data0}, out, manifest);
        job.args = {"6093E", "cfu", (dir / "in").string(), out.string()};
        job.out = out;
        break;
      case Kind::kJsonCfuPairPerImage:
        job.args = {WriteCfuJob("6093H", {app0, data0, app1}, out, manifest).string()};
        job.out = out;
        job.json = true;
        break;
      case Kind::kJsonMpRawWithUserData:
      case Kind::kJsonMpCompress:
      case Kind::kJsonMpRawCompress:
      case Kind::kJsonOta: {
        const fs::path set = ExampleSet("set");
        const fs::path user = dir.Write("user/settings.bin", Bytes(3000, 0x5A));
        const char* mode = kind == Kind::kJsonMpRawWithUserData ? "MP RAW"
                           : kind == Kind::kJsonMpCompress      ? "MP COMPRESS"
                           : kind == Kind::kJsonMpRawCompress   ? "MP RAW COMPRESS"
                                                                : "OTA";
        const std::string extra =
            kind == Kind::kJsonMpRawWithUserData
                ? "\t\"User Data\": [{\"Path\": " + Json(user.string()) + ", \"Address\": \"0x00880000\"}],\n"
                : "";
        std::string text = ReadText(WriteJob(set, "6093C", mode, out, extra));
        if (kind == Kind::kJsonOta) {
          // An OTA packet carries no configuration file.
          const size_t config = text.find("\n\t\t\"System Config File\"");
          EXPECT_NE(config, std::string::npos);
          text.erase(config, text.find(',', config) + 1 - config);
        }
        job.args = {dir.WriteText("job.json", text).string()};
        job.out = out;
        job.json = true;
        break;
      }
    }
    return job;
  }

  // A JSON job's output is its log (standard output until the log opens).
  Outcome RunJob(const Job& job, const std::vector<std::string>& env) const {
    std::error_code ec;
    fs::remove(log(), ec);
    Outcome run = Run(job.args, env);
    if (job.json && fs::exists(log())) run.out += ReadText(log());
    return run;
  }

  // Where the counted run leaves its count.
  fs::path CountFile() const { return dir / "count.txt"; }

  static std::vector<std::string> With(std::vector<std::string> env, std::string entry) {
    env.push_back(std::move(entry));
    return env;
  }

  // Reruns the kind's job into the folder of a clean run, once with its K-th
  // allocation failing for each K of the sweep (see the top of this file).
  void SweepEachAllocation(const Hook& hook) {
    const Job job = MakeJob(GetParam().kind);
    const Outcome clean = RunJob(job, hook.env);
    ASSERT_EQ(clean.status, 0) << clean.out << clean.err;
    const auto folder = FolderContents(job.out);
    ASSERT_FALSE(folder.empty());
    const fs::path record = work() / "PacketInfo.txt";

    // The rerun into the folder of the clean run, counted.
    const fs::path countFile = CountFile();
    const Outcome counted = RunJob(job, With(hook.env, std::string(hook.countVariable) + "=" + countFile.string()));
    ASSERT_EQ(counted.status, 0) << counted.out << counted.err;
    EXPECT_EQ(FolderContents(job.out), folder);
    std::istringstream counts(ReadText(countFile));
    uint64_t count = 0;
    counts >> count;
    ASSERT_GT(count, 100u);
    std::set<uint64_t> marks;
    if (hook.marked) {
      for (uint64_t mark = 0; counts >> mark;) marks.insert(mark);
      // The job file, the layout (twice) and the images are read; the outputs named.
      ASSERT_GT(marks.size(), 4u);
    }
    std::string info = ReadText(record);

    const std::set<uint64_t> ks = Ks(count, marks, hook.runs);
    std::map<int, int> outcomes;
    int helperAborts = 0;
    int leftBehind = 0;
    int afterDone = 0;
    for (const uint64_t k : ks) {
      SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(count));
      const Outcome run = RunJob(job, With(hook.env, std::string(hook.failVariable) + "=" + std::to_string(k)));
      ++outcomes[run.status];
      const bool aborted = run.status != 0 && run.status != 245;
      if (aborted && !kHelperThreadsEndTheirLackOfMemory && run.err.find(kHelperThreadFailureLine) != std::string::npos) {
        ++helperAborts;
        // What the abort left is not this run's to judge: the next run starts
        // from the folder and the record as they were.
        RestoreFolder(dir, job.out, folder);
        dir.WriteText(fs::relative(record, dir.path()).string(), info);
        continue;
      }
      const std::string now = ReadText(record);
      // The record's temporary is made beside it.
      for (const auto& entry : fs::directory_iterator(work()))
        EXPECT_NE(entry.path().filename().string().rfind(".part-", 0), 0u) << entry.path();
      // A run that left the folder otherwise is reported, and the folder put
      // back: the next K is judged on its own, not on what this one left.
      const auto judgeFolder = [&] {
        const bool same = FolderContents(job.out) == folder;
        EXPECT_TRUE(same) << run.out;
        if (!same) RestoreFolder(dir, job.out, folder);
      };
      if (run.status == 0) {
        judgeFolder();
        EXPECT_NE(run.out.find("Pack done!"), std::string::npos) << run.out;
        EXPECT_TRUE(now.size() > info.size() && now.compare(0, info.size(), info) == 0) << now;
        info = now;
        continue;
      }
      EXPECT_EQ(run.status, 245) << run.out << run.err;
      EXPECT_NE((run.out + run.err).find("out of memory"), std::string::npos) << run.out << run.err;
      for (const std::string& line : OutOfMemoryLinesOfNoForm(run.out + "\n" + run.err))
        ADD_FAILURE() << "a cause of neither form: " << line;
      // Until outputs commit together, a run can still fail after its pack
      // was done (its settings kept after the record); counted below.
      const bool doneThenFailed = run.out.find("Pack done!") != std::string::npos;
      if (doneThenFailed) ++afterDone;
      for (const char* never : kNeverSaid) {
        if (!kOutputsCommitTogether && doneThenFailed && std::string_view(never) == "Pack done!") continue;
        EXPECT_EQ(run.out.find(never), std::string::npos) << never << "\n" << run.out;
        EXPECT_EQ(run.err.find(never), std::string::npos) << never << "\n" << run.err;
      }
      if (kOutputsCommitTogether) {
        judgeFolder();
        EXPECT_EQ(now, info);
        if (now != info) dir.WriteText(fs::relative(record, dir.path()).string(), info);
        continue;
      }
      // Until then, a failed run may leave a temporary file or its record;
      // counted, and put back for the next run.
      if (FolderContents(job.out) != folder || now != info) {
        ++leftBehind;
        RestoreFolder(dir, job.out, folder);
        dir.WriteText(fs::relative(record, dir.path()).string(), info);
      }
    }
    std::string summary;
    for (const auto& [status, runs] : outcomes) summary += " exit " + std::to_string(status) + ": " + std::to_string(runs);
    std::cout << GetParam().name << ": " << count << " allocations, " << ks.size() << " runs (stride " << Stride(count, hook.runs)
              << ", " << marks.size() << " marks);" << summary << "; aborts on a helper thread: " << helperAborts
              << "; failed runs that changed the folder or the record: " << leftBehind << " (after \"Pack done!\": "
              << afterDone << ")\n";
    // Both ends are reached: runs that fail and runs that pack (at least the
    // one past the run's allocations).
    EXPECT_GT(outcomes[245], 0);
    EXPECT_GT(outcomes[0], 0);
  }
};

}  // namespace tessaly::test
