// Input files a job refuses, through the program as a user runs it: each
// refusal names the file and why, in a folder job (a line for the file it
// placed in no row), for a JSON job's image (the row's message and a cause
// line) and for a JSON job's user data ("Load User Data File Error1!" and a
// cause line). A file larger than the flash is refused from its size alone.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "tests/app/jobs_e2e_fixture.h"
#include "tests/support/hostileinputs.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

// The flash of the example set's layout.
constexpr uint64_t kFlashSize = uint64_t{1} << 20;

class RefusalsEndToEnd : public JobsEndToEnd {
 protected:
  // Runs the program as RunWithin() does (a hang is killed and fails the
  // test) and also gives its peak resident memory.
  Outcome RunMeasured(const std::vector<std::string>& args, int64_t& peakKiB) const {
    const fs::path outFile = dir / "stdout.txt";
    const fs::path errFile = dir / "stderr.txt";
    const pid_t pid = Start(args, outFile, errFile);
    Outcome outcome;
    peakKiB = -1;
    if (pid < 0) return outcome;
    int status = 0;
    struct rusage usage {};
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    pid_t ended = 0;
    while ((ended = ::wait4(pid, &status, WNOHANG, &usage)) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (ended == 0) {
      ADD_FAILURE() << "the program was still running after " << kHangLimit.count() << " s and was killed";
      ::kill(pid, SIGKILL);
      ::wait4(pid, &status, 0, &usage);
      return outcome;
    }
    if (ended == pid) peakKiB = usage.ru_maxrss;
    if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
    outcome.out = ReadText(outFile);
    outcome.err = ReadText(errFile);
    return outcome;
  }
};

struct Refusal {
  const char* what;
  // Makes the input at `path`: false when this machine cannot (no room for
  // a sparse file, or root, whom no permission bit stops).
  std::function<bool(const fs::path& path)> make;
  // Why it is refused, after the path ("" for the empty file, which says
  // "it is empty").
  std::string reason;
  bool jobsToo = true;  // false: only the folder job is asked
  // Why it is refused as user data, when that differs: user data has no
  // header, so all of it is weighed.
  std::string userReason = {};

};

std::vector<Refusal> Refusals() {
  const auto sparse = [](uint64_t size) {
    return [size](const fs::path& path) { return !MakeSparseFile(path, size).empty(); };
  };
  return {
      {"FIFO", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0644) == 0; }, " is a FIFO"},
      {"device", [](const fs::path& p) { return ::symlink("/dev/zero", p.c_str()) == 0; }, " is a device"},
      {"folder", [](const fs::path& p) { return fs::create_directory(p); }, " is a folder"},
      {"dangling link", [](const fs::path& p) { return ::symlink("missing.bin", p.c_str()) == 0; },
       " is a link to nothing: No such file or directory"},
      {"link to itself", [](const fs::path& p) { return ::symlink(p.filename().c_str(), p.c_str()) == 0; },
       " cannot be opened: Too many levels of symbolic links"},
      {"unreadable",
       [](const fs::path& p) {
         return ::geteuid() != 0 && !MakeSparseFile(p, 600).empty() && ::chmod(p.c_str(), 0) == 0;
       },
       " cannot be opened: Permission denied"},
      // An image's payload is weighed, its 512-byte header left out.
      {"payload one byte over the flash", sparse(kFlashSize + 512 + 1),
       " holds a payload of 1048577 bytes (1049089 bytes less its 512-byte header), larger than the flash of the "
       "layout (1 MiB)",
       true, " is 1049089 bytes, larger than the flash of the layout (1 MiB)"},
      {"4.5 GiB sparse file", sparse(kSparseSize),
       " holds a payload of " + std::to_string(kSparseSize - 512) + " bytes (" + std::to_string(kSparseSize) +
           " bytes less its 512-byte header), larger than the flash of the layout (1 MiB)",
       true, " is " + std::to_string(kSparseSize) + " bytes, larger than the flash of the layout (1 MiB)"},
      {"empty", [](const fs::path& p) { return !MakeSparseFile(p, 0).empty(); }, "", false},
  };
}

TEST_F(RefusalsEndToEnd, EveryRefusedInputNamesTheFileAndWhy) {
  const fs::path set = ExampleSet("in");
  const fs::path out = dir / "out";
  // Named with an MD5, so that a file that got past its size would be hashed.
  const std::string name = "x-0123456789abcdef0123456789abcdef.bin";
  for (const Refusal& r : Refusals()) {
    SCOPED_TRACE(r.what);
    const fs::path input = set / name;
    if (!r.make(input)) {
      fs::remove(input);
      continue;
    }
    const std::string reason = r.reason.empty() ? "it is empty" : input.string() + r.reason;

    // A folder job packs the other files and names the one it left out.
    fs::remove_all(out);
    int64_t peakKiB = 0;
    Outcome run = RunMeasured({"6093C", "mp", set.string(), out.string()}, peakKiB);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("\"" + input.string() + "\": placed in no row: " + reason + "\r\n"), std::string::npos)
        << run.out;
    EXPECT_FALSE(Packet(out / "mp").empty());
    // Nothing of it was read: a run of the example set stays well within
    // a few hundred MB whatever the file's size.
    EXPECT_LT(peakKiB, 300 * 1024);

    if (!r.jobsToo) {
      fs::remove(input);
      continue;
    }
    // A JSON job whose image it is fails that row: its message, then why.
    fs::remove_all(out);
    fs::create_directory(out);
    run = RunMeasured({WriteJob(set, "6093C", "MP", out, "", input).string()}, peakKiB);
    EXPECT_EQ(run.status, 245);
    std::string logged = ReadText(log());
    const size_t row = logged.find("]Bank0 APP Image:");
    ASSERT_NE(row, std::string::npos) << logged;
    EXPECT_EQ(logged.find("\r\n", row) + 2, logged.find(reason + "\r\n", row)) << logged;
    EXPECT_TRUE(fs::is_empty(out));
    EXPECT_LT(peakKiB, 300 * 1024);

    // As a JSON job's user data, the first line stays and the cause follows.
    const std::string userReason = r.userReason.empty() ? reason : input.string() + r.userReason;
    const std::string userData = "\t\"User Data\": [{\"Path\": " + Json(input.string()) + "}],\n";
    run = RunMeasured({WriteJob(set, "6093C", "MP", out, userData).string()}, peakKiB);
    EXPECT_EQ(run.status, 245);
    logged = ReadText(log());
    EXPECT_NE(logged.find("Load User Data File Error1!\r\n" + userReason + "\r\nPlease set user data\r\n"),
              std::string::npos)
        << logged;
    EXPECT_TRUE(fs::is_empty(out));
    EXPECT_LT(peakKiB, 300 * 1024);
    fs::remove(input);
  }
}

// An image file whose payload is exactly the flash's size (the file is the
// flash and its 512-byte header) is not refused for its size: it goes on to
// the checks of its content (here: no image header at all).
TEST_F(RefusalsEndToEnd, AFileOfTheFlashSizeIsCheckedForWhatItHolds) {
  const fs::path set = ExampleSet("in");
  const fs::path input = MakeSparseFile(set / "x-0123456789abcdef0123456789abcdef.bin", kFlashSize + 512);
  ASSERT_FALSE(input.empty());
  const Outcome run = Run({"6093C", "mp", set.string(), (dir / "out").string()});
  EXPECT_EQ(run.status, 0);
  const std::string line = "\"" + input.string() + "\": placed in no row: ";
  const size_t at = run.out.find(line);
  ASSERT_NE(at, std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("larger than", at), std::string::npos) << run.out;
}

}  // namespace
}  // namespace tessaly::test
