// Inputs named by outside paths: what is not a regular file is refused at
// once with a message naming it, and size limits are kept before a byte of
// a large file is read.
#include "platform/inputfile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "platform/failure.h"
#include "platform/files.h"
#include "platform/freshmemory.h"
#include "platform/ini.h"
#include "platform/md5.h"
#include "tests/support/allocationlimit.h"
#include "tests/support/hostileinputs.h"
#include "tests/support/inputchange.h"
#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using test::Hostile;

// A reader as a caller sees it: the message it gives, "refused" for a
// reader that only says no, or "" when it read the file.
using Reader = std::function<std::string(const fs::path&)>;

// What reading /proc/self/io to count the bytes read adds to that count: its
// text, seven counters of at most 20 digits each (about 100 bytes here), so
// that a reader taking even a 512-byte prefix of what it refuses shows.
constexpr uint64_t kProcSelfIoSlack = 256;

std::string Opened(const fs::path& path) {
  uint64_t size = 0;
  std::string error;
  const int fd = OpenInputFile(path, size, error);
  if (fd >= 0) ::close(fd);
  return error;
}

std::string JobFile(const fs::path& path) {
  std::string error;
  return ReadInputFile(path, kMaxJobFileSize, error) ? "" : error;
}

std::string LayoutFile(const fs::path& path) {
  IniFile ini;
  std::string error;
  return LoadIniFile(path, kMaxLayoutFileSize, ini, error) ? "" : error;
}

std::string Whole(const fs::path& path) { return ReadWholeFile(path) ? "" : "refused"; }
std::string Prefix(const fs::path& path) { return ReadFilePrefix(path, 512) ? "" : "refused"; }
std::string Chunked(const fs::path& path) { return FileReader().Open(path) ? "" : "refused"; }
std::string Hash(const fs::path& path) {
  std::string hex;
  return Md5HexOfFile(path, hex) == kMd5Ok ? "" : "refused";
}

TEST(InputFile, EveryReaderRefusesWhatIsNotARegularFileAtOnce) {
  test::TempDir dir;
  struct NamedReader {
    const char* name;
    Reader read;
    bool messages;  // gives the refusal's text
  };
  const NamedReader readers[] = {
      {"OpenInputFile", Opened, true},  {"job file", JobFile, true}, {"layout file", LayoutFile, true},
      {"ReadWholeFile", Whole, false}, {"ReadFilePrefix", Prefix, false}, {"FileReader", Chunked, false},
      {"Md5HexOfFile", Hash, false},
  };
  const std::pair<Hostile, const char*> kinds[] = {
      {Hostile::kFifo, " is a FIFO"}, {Hostile::kDevZero, " is a device"}, {Hostile::kFolder, " is a folder"}};
  const int64_t peakBefore = test::PeakResidentKiB();
  int made = 0;
  for (const auto& [kind, what] : kinds) {
    const fs::path path = test::MakeHostile(dir / ("input" + std::to_string(made++)), kind);
    ASSERT_FALSE(path.empty()) << test::HostileName(kind);
    for (const NamedReader& reader : readers) {
      const std::string label = std::string(reader.name) + " on a " + test::HostileName(kind);
      SCOPED_TRACE(label);
      const uint64_t readBefore = test::BytesReadSoFar();
      std::string message;
      {
        const test::HangGuard guard(label);  // a FIFO without a writer must not block the open
        message = reader.read(path);
      }
      EXPECT_EQ(message, reader.messages ? path.string() + what : "refused");
      // Refused before a byte was read from it.
      EXPECT_LT(test::BytesReadSoFar() - readBefore, kProcSelfIoSlack);
    }
  }
  // Nothing was read into memory on the way.
  EXPECT_LT(test::PeakResidentKiB() - peakBefore, 64 * 1024);
}

TEST(InputFile, SizeLimitsAreKeptBeforeAnythingIsRead) {
  test::TempDir dir;
  const fs::path sparse = test::MakeSparseFile(dir / "huge.json", test::kSparseSize, "{");
  const fs::path job = test::MakeSparseFile(dir / "job.json", kMaxJobFileSize + 1, "{");
  const fs::path layout = test::MakeSparseFile(dir / "layout.ini", kMaxLayoutFileSize + 1, "[Property]\n");
  ASSERT_FALSE(job.empty());
  ASSERT_FALSE(layout.empty());
  struct Case {
    const char* label;
    fs::path path;
    Reader read;
    std::string message;  // "" when it is read
    uint64_t mostRead;    // bytes the reader may take from the file
  };
  const uint64_t layoutSize = kMaxLayoutFileSize + 1;
  std::vector<Case> cases = {
      {"job over 16 MiB", job, JobFile, job.string() + " is larger than 16 MiB", 0},
      {"layout over 1 MiB", layout, LayoutFile, layout.string() + " is larger than 1 MiB", 0},
      {"job file as a layout", job, LayoutFile, job.string() + " is larger than 1 MiB", 0},
      {"layout file as a job", layout, JobFile, "", layoutSize},
  };
  if (!sparse.empty()) {
    cases.push_back({"4.5 GiB job", sparse, JobFile, sparse.string() + " is larger than 16 MiB", 0});
    cases.push_back({"4.5 GiB layout", sparse, LayoutFile, sparse.string() + " is larger than 1 MiB", 0});
    cases.push_back({"4.5 GiB opened", sparse, Opened, "", 0});  // opening reads nothing yet
  }
  const int64_t peakBefore = test::PeakResidentKiB();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const uint64_t readBefore = test::BytesReadSoFar();
    std::string message;
    {
      const test::HangGuard guard(c.label);
      message = c.read(c.path);
    }
    EXPECT_EQ(message, c.message);
    EXPECT_LT(test::BytesReadSoFar() - readBefore, c.mostRead + kProcSelfIoSlack);
  }
  EXPECT_LT(test::PeakResidentKiB() - peakBefore, 64 * 1024);
}

// A limit with words (the flash an image must go into) is kept by every
// reader from the size alone, and its refusal names the file, its size and
// the limit; a file of exactly the limit is read.
TEST(InputFile, LimitsInWordsAreKeptByEveryReaderBeforeAByteIsRead) {
  test::TempDir dir;
  const InputLimit flash{.bytes = 4096, .what = "the flash of the layout"};
  struct NamedReader {
    const char* name;
    std::function<std::string(const fs::path&, const InputLimit&)> read;  // the refusal, "" when read
  };
  const NamedReader readers[] = {
      {"OpenInputFile",
       [](const fs::path& p, const InputLimit& l) {
         uint64_t size = 0;
         std::string error;
         const UniqueFd fd(OpenInputFile(p, size, error, l));
         return error;
       }},
      {"InputFileSize",
       [](const fs::path& p, const InputLimit& l) {
         std::string error;
         return InputFileSize(p, error, l) ? "" : error;
       }},
      {"ReadInputFile",
       [](const fs::path& p, const InputLimit& l) {
         std::string error;
         return ReadInputFile(p, l, error) ? "" : error;
       }},
      {"ReadWholeFile",
       [](const fs::path& p, const InputLimit& l) {
         ClearFailure();
         return ReadWholeFile(p, l) ? "" : TakeFailure();
       }},
      {"FileReader",
       [](const fs::path& p, const InputLimit& l) {
         ClearFailure();
         return FileReader().Open(p, l) ? "" : TakeFailure();
       }},
      {"Md5HexOfFile",
       [](const fs::path& p, const InputLimit& l) {
         ClearFailure();
         std::string hex;
         return Md5HexOfFile(p, hex, l) == kMd5Ok ? "" : TakeFailure();
       }},
  };
  const fs::path over = test::MakeSparseFile(dir / "over.bin", flash.bytes + 1, "x");
  const fs::path exact = test::MakeSparseFile(dir / "exact.bin", flash.bytes, "x");
  const fs::path huge = test::MakeSparseFile(dir / "huge.bin", test::kSparseSize, "x");
  ASSERT_FALSE(over.empty());
  ASSERT_FALSE(exact.empty());
  std::vector<std::pair<fs::path, std::string>> cases = {
      {over, over.string() + " is 4097 bytes, larger than the flash of the layout (4 KiB)"},
      {exact, ""},
  };
  if (!huge.empty()) {
    cases.push_back(
        {huge, huge.string() + " is 4831838208 bytes, larger than the flash of the layout (4 KiB)"});
  }
  const int64_t peakBefore = test::PeakResidentKiB();
  for (const NamedReader& reader : readers) {
    for (const auto& [path, message] : cases) {
      SCOPED_TRACE(std::string(reader.name) + " on " + path.filename().string());
      const uint64_t readBefore = test::BytesReadSoFar();
      EXPECT_EQ(reader.read(path, flash), message);
      if (!message.empty()) {
        EXPECT_LT(test::BytesReadSoFar() - readBefore, kProcSelfIoSlack);
      }
    }
  }
  EXPECT_LT(test::PeakResidentKiB() - peakBefore, 64 * 1024);
  // Without words the refusal reads as the job file's and the layout's do.
  std::string error;
  EXPECT_FALSE(InputFileSize(over, error, InputLimit{.bytes = 4096, .what = ""}));
  EXPECT_EQ(error, over.string() + " is larger than 4 KiB");
}

TEST(InputFile, BrokenLinksAndDescriptorsAreToldApart) {
  test::TempDir dir;
  fs::create_symlink(dir / "missing.bin", dir / "dangling.bin");
  EXPECT_EQ(Opened(dir / "dangling.bin"),
            (dir / "dangling.bin").string() + " is a link to nothing: No such file or directory");
  fs::create_symlink("self.bin", dir / "self.bin");
  EXPECT_EQ(Opened(dir / "self.bin"),
            (dir / "self.bin").string() + " cannot be opened: Too many levels of symbolic links");

  // A descriptor is closed once: when its owner goes, or when another takes
  // its place; one handed over stays open.
  const fs::path file = dir.WriteText("a.bin", "abc");
  uint64_t size = 0;
  std::string error;
  int first = -1;
  int released = -1;
  {
    UniqueFd fd(OpenInputFile(file, size, error));
    first = fd.get();
    ASSERT_GE(first, 0);
    UniqueFd moved(std::move(fd));
    EXPECT_FALSE(fd);
    EXPECT_EQ(moved.get(), first);
    moved.reset(OpenInputFile(file, size, error));
    EXPECT_EQ(::fcntl(first, F_GETFD), -1);  // closed by the reset
    released = moved.release();
    EXPECT_FALSE(moved);
  }
  EXPECT_NE(::fcntl(released, F_GETFD), -1);  // handed over, still open
  ::close(released);
}

TEST(InputFile, ReadsRegularFilesAndLinksToThem) {
  test::TempDir dir;
  const fs::path file = dir.WriteText("a.json", "{\"IC Type\": \"6093C\"}");
  fs::create_symlink(file, dir / "link.json");
  for (const fs::path& path : {file, dir / "link.json"}) {
    std::string error = "unset";
    const auto bytes = ReadInputFile(path, kMaxJobFileSize, error);
    ASSERT_TRUE(bytes) << error;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "{\"IC Type\": \"6093C\"}");
    // A file of exactly the limit is read.
    EXPECT_TRUE(ReadInputFile(path, bytes->size(), error)) << error;
    EXPECT_EQ(ReadInputFile(path, bytes->size() - 1, error), std::nullopt);
    EXPECT_EQ(error, path.string() + " is larger than " + std::to_string(bytes->size() - 1) + " bytes");
  }
  // The descriptor reads blocking again and is closed on exec.
  uint64_t size = 0;
  std::string error;
  const int fd = OpenInputFile(file, size, error);
  ASSERT_GE(fd, 0) << error;
  EXPECT_EQ(size, 20u);
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  ::close(fd);
  EXPECT_EQ(Opened(dir / "missing"), (dir / "missing").string() + " cannot be opened: No such file or directory");
}

// A file there is no memory for is no file that cannot be read: the reader
// throws, with the bytes it needed and what for, on to the run's one catch.
TEST(InputFile, AFileWithoutMemoryForItThrowsWithHowManyBytes) {
  test::TempDir dir;
  const fs::path file = dir.Write("big.bin", std::vector<uint8_t>(70000, 0x5A));
  std::string error;
  {
    test::AllocationLimit limit(65536);
    try {
      (void)ReadInputFile(file, kMaxJobFileSize, error);
      ADD_FAILURE() << "read without the memory for it";
    } catch (const OutOfMemoryError& e) {
      EXPECT_EQ(e.bytes(), 70000u);
      EXPECT_EQ(OutOfMemoryCauseOf(e), "out of memory: could not allocate 70000 bytes for reading " + file.string());
    }
  }
  ASSERT_TRUE(ReadInputFile(file, kMaxJobFileSize, error)) << error;
}

}  // namespace
}  // namespace tessaly
