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
#include "tests/support/imagebuilder.h"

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
      // Its size is 0 too, but its read fails: it is not empty.
      {"a file whose read fails", [](const fs::path& p) { return !MakeUnreadableFile(p).empty(); },
       " cannot be read: Input/output error", false},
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

    // A folder job packs the other files and names the one it left out,
    // its path once.
    fs::remove_all(out);
    int64_t peakKiB = 0;
    Outcome run = RunMeasured({"6093C", "mp", set.string(), out.string()}, peakKiB);
    EXPECT_EQ(run.status, 0) << run.out;
    const std::string line = "\"" + input.string() + "\": placed in no row: " + (r.reason.empty() ? "it is empty" : "it" + r.reason);
    EXPECT_NE(run.out.find(line + "\r\n"), std::string::npos) << run.out;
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

// An image refused for what it holds gives one cause text, with the values
// its check compared: a JSON job prints it once, naming the file, under the
// row's message (the stop that follows names the row only), and a folder
// job prints the same text on the file's "placed in no row" line. The image
// of another row is refused only where a job gives it to a row: a folder job
// places it in its own row, without a word about the APP row.
TEST_F(RefusalsEndToEnd, ARefusedImageHasOneCauseWithItsValuesInEveryJob) {
  const fs::path set = ExampleSet("in");
  std::vector<uint8_t> app;
  std::vector<uint8_t> config;
  for (const auto& [type, path] : ExampleImages(set)) {
    if (type == "Bank0 APP Image") app = ReadAll(path);
    if (type == "System Config File") config = ReadAll(path);
  }
  ASSERT_FALSE(config.empty());
  ASSERT_GT(app.size(), 600u);
  const size_t appSize = app.size();
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    ImageNaming naming;
    std::string message;  // the row's message after the row's name
    std::string cause;    // "<md5>" for the MD5 of the bytes
    bool folderRefuses = true;  // false: a folder job places it in another row
  };
  std::vector<uint8_t> otherChip = app;
  otherChip[512] = 0x0F;
  std::vector<uint8_t> longer = app;
  longer.resize(appSize + 16, 0xA5);
  const Case cases[] = {
      {"a name that promises another MD5", app, ImageNaming::kWrongMd5, ": MD5 Check error! \r\n",
       "the MD5 in its name (00000000000000000000000000000000) does not match its contents (<md5>)"},
      {"an image for other chips", otherChip, ImageNaming::kMd5, ":File IC type error!\r\n",
       "it is an image for 6012KPE, 6013LSX, 6093G_VA or 6093G_VB (chip byte 0x0F), not for this chip, 6093C (chip byte 0x05)"},
      {"bytes after its payload", longer, ImageNaming::kMd5, ": File Size error! \r\n",
       "its header gives a payload of " + std::to_string(appSize - 512) + " bytes, so the file would be " +
           std::to_string(appSize) + " bytes; it is " + std::to_string(appSize + 16) + " bytes"},
      {"the System Config File's image", config, ImageNaming::kMd5, ": File Bin ID error! \r\n",
       "its Bin ID 0x0100 is not the Bin ID 0x0300 the Bank0 APP Image row takes", false},
  };
  const fs::path out = dir / "out";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string cause = c.cause;
    if (const size_t at = cause.find("<md5>"); at != std::string::npos) cause.replace(at, 5, Md5Hex(c.bytes));
    const auto count = [](const std::string& text, const std::string& part) {
      size_t n = 0;
      for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
      return n;
    };

    // A JSON job: the file and why on the line under the row's message, once.
    const fs::path input = WriteNamedImage(dir, "input/x_app", c.bytes, c.naming);
    fs::remove_all(out);
    fs::create_directory(out);
    Outcome run = Run({WriteJob(set, "6093C", "MP", out, "", input).string()});
    const std::string logged = ReadText(log());
    EXPECT_EQ(run.status, 245) << logged;
    EXPECT_NE(logged.find("]Bank0 APP Image" + c.message + input.string() + ": " + cause + "\r\n"), std::string::npos)
        << logged;
    EXPECT_EQ(count(logged, cause), 1u) << logged;
    EXPECT_TRUE(EndsWith(logged, "\r\nBank0 APP Image: Setting is not correct!\r\nPack fail!\r\n")) << logged;
    EXPECT_TRUE(fs::is_empty(out));
    fs::remove_all(dir / "input");

    // A folder job: the same text on the file's line, the path once.
    const fs::path placed = WriteNamedImage(dir, "in/x_app", c.bytes, c.naming);
    run = Run({"6093C", "mp", set.string(), out.string()});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("\"" + placed.string() + "\": placed in no row: " + cause + "\r\n") != std::string::npos,
              c.folderRefuses)
        << run.out;
    EXPECT_EQ(count(run.out, cause), c.folderRefuses ? 1u : 0u) << run.out;
    fs::remove(placed);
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
