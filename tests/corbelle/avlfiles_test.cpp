#include "corbelle/avlfiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corbelle {
namespace {

namespace fs = std::filesystem;

class CorbelleFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "corbelle_files_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string PathOf(const char* name) const { return (dir_ / name).string(); }

  static std::vector<uint8_t> Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void Put(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

TEST_F(CorbelleFilesTest, ReadWholeFileReadsPastOneChunkAndRefusesWhatIsNoFile) {
  std::vector<uint8_t> big(200000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 13);
  Put(PathOf("big"), big);
  EXPECT_EQ(ReadWholeFile(PathOf("big").c_str()), big);

  Put(PathOf("empty"), {});
  ASSERT_TRUE(ReadWholeFile(PathOf("empty").c_str()).has_value());
  EXPECT_TRUE(ReadWholeFile(PathOf("empty").c_str())->empty());

  EXPECT_FALSE(ReadWholeFile(PathOf("missing").c_str()).has_value());
  fs::create_directory(PathOf("folder"));
  EXPECT_FALSE(ReadWholeFile(PathOf("folder").c_str()).has_value());
}

// A file-size limit on this process with SIGXFSZ ignored, as Corbelle runs
// under `ulimit -f`; both are put back when it goes, whatever failed.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : handler_(::signal(SIGXFSZ, SIG_IGN)) {
    if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0) return;
    struct rlimit limit = saved_;
    limit.rlim_cur = bytes;
    set_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    if (set_) ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool set() const { return set_; }

 private:
  void (*handler_)(int);
  struct rlimit saved_ {};
  bool set_ = false;
};

// The bytes this process has read so far, all files and pipes together.
uint64_t BytesReadByThisProcess() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// A file over the limit is refused from its size alone: a sparse file of
// 4.5 GiB is neither read nor held, and the size it states is reported.
TEST_F(CorbelleFilesTest, ReadFileUpToRefusesAFileOverTheLimitBeforeReadingIt) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  const struct {
    const char* name;
    uint64_t size;
    uint64_t limit;
    bool read;
  } cases[] = {
      {"empty, limit 0", 0, 0, true},
      {"at the limit", 1000, 1000, true},
      {"one byte over", 1001, 1000, false},
      {"4.5 GiB sparse, limit 16 MiB", 4608 * kMiB, 16 * kMiB, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = PathOf("source");
    Put(path, {'/', '*'});
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.size)), 0);
    FileFacts facts;
    facts.tooLarge = !c.read;  // must be reset by the call
    const uint64_t readBefore = BytesReadByThisProcess();
    const auto content = ReadFileUpTo(path.c_str(), c.limit, facts);
    const uint64_t readDuring = BytesReadByThisProcess() - readBefore;
    EXPECT_EQ(facts.kind, FileKind::kRegular);
    EXPECT_EQ(facts.size, c.size);
    EXPECT_EQ(facts.tooLarge, !c.read);
    ASSERT_EQ(content.has_value(), c.read);
    if (c.read) {
      EXPECT_EQ(content->size(), c.size);
      if (c.size >= 2) {
        EXPECT_EQ((*content)[1], '*');
      }
    } else {
      // Only the few hundred bytes of /proc/self/io itself.
      EXPECT_LT(readDuring, 64 * 1024U);
    }
  }

  FileFacts facts;
  EXPECT_FALSE(ReadFileUpTo(PathOf("missing").c_str(), 10, facts).has_value());
  EXPECT_EQ(facts.kind, FileKind::kMissing);
  EXPECT_FALSE(facts.tooLarge);
  uint64_t size = 0;
  EXPECT_EQ(KindOfFile(PathOf("source").c_str(), &size), FileKind::kRegular);
  EXPECT_EQ(size, 4608 * kMiB);
}

TEST_F(CorbelleFilesTest, ReadExactlyFromStartNeedsEveryByte) {
  Put(PathOf("ten"), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  UniqueFd fd(::open(PathOf("ten").c_str(), O_RDONLY));
  ASSERT_TRUE(fd.valid());
  std::vector<uint8_t> out(10);
  EXPECT_TRUE(ReadExactlyFromStart(fd.get(), out));
  EXPECT_EQ(out[9], 9);
  std::vector<uint8_t> tooMany(11);
  EXPECT_FALSE(ReadExactlyFromStart(fd.get(), tooMany));
}

TEST_F(CorbelleFilesTest, ReplaceWritesWithUmaskModeAndLeavesNoTemporary) {
  const mode_t saved = ::umask(027);
  const std::string target = PathOf("flash_avl.bin");
  Put(target, {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9});
  const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5};
  const ReplaceResult result = ReplaceFileContents(target, bytes);
  ::umask(saved);

  ASSERT_EQ(result, ReplaceResult::kReplaced);
  EXPECT_EQ(Content(target), bytes);
  struct stat status {};
  ASSERT_EQ(::stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640U);
  EXPECT_EQ(Entries(), std::vector<std::string>{"flash_avl.bin"});
}

TEST_F(CorbelleFilesTest, FailedReplaceKeepsTargetAndRemovesTemporary) {
  // A non-empty folder cannot be replaced by a file.
  const std::string target = PathOf("flash_avl.bin");
  fs::create_directory(target);
  Put((fs::path(target) / "keep").string(), {7});
  EXPECT_EQ(ReplaceFileContents(target, std::vector<uint8_t>{1, 2, 3}), ReplaceResult::kWriteFailed);
  EXPECT_EQ(Entries(), std::vector<std::string>{"flash_avl.bin"});
  EXPECT_EQ(Content((fs::path(target) / "keep").string()), std::vector<uint8_t>{7});

  // No folder to create the temporary in.
  EXPECT_EQ(ReplaceFileContents(PathOf("absent/flash_avl.bin"), std::vector<uint8_t>{1}), ReplaceResult::kOpenFailed);
}

// Every failed replace names its cause with the system's error text, keeps
// the previous content byte for byte and leaves no temporary file behind. A
// file-size limit (SIGXFSZ ignored, as Corbelle does) fails the write like a
// full disk.
TEST_F(CorbelleFilesTest, FailedReplaceNamesItsCause) {
  const std::string table = PathOf("flash_avl.bin");
  const std::vector<uint8_t> previous = {5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  const std::vector<uint8_t> bytes(5000, 0xA5);

  Put(table, previous);
  std::string cause;
  ReplaceResult limited = ReplaceResult::kReplaced;
  {
    const FileSizeLimit limit(1000);
    ASSERT_TRUE(limit.set());
    limited = ReplaceFileContents(table, bytes, &cause);
  }
  EXPECT_EQ(limited, ReplaceResult::kWriteFailed);
  EXPECT_EQ(cause, "writing " + table + " failed: File too large");
  EXPECT_EQ(Content(table), previous);
  EXPECT_EQ(Entries(), std::vector<std::string>{"flash_avl.bin"});

  const std::string folder = PathOf("folder.bin");
  fs::create_directory(folder);
  Put((fs::path(folder) / "keep").string(), {7});
  EXPECT_EQ(ReplaceFileContents(folder, bytes, &cause), ReplaceResult::kWriteFailed);
  EXPECT_EQ(cause, folder + " cannot be replaced: Is a directory");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"flash_avl.bin", "folder.bin"}));

  EXPECT_EQ(ReplaceFileContents(PathOf("absent/flash_avl.bin"), bytes, &cause), ReplaceResult::kOpenFailed);
  EXPECT_EQ(cause, "no file can be created in " + PathOf("absent") + ": No such file or directory");

  // A replace that works leaves the cause alone.
  cause = "untouched";
  EXPECT_EQ(ReplaceFileContents(table, bytes, &cause), ReplaceResult::kReplaced);
  EXPECT_EQ(cause, "untouched");
  EXPECT_EQ(Content(table), bytes);
}

// What is no regular file is named, not read: a FIFO without a writer is
// found without blocking, a device without reading it.
TEST_F(CorbelleFilesTest, FilesThatAreNoRegularFilesAreNamedWithoutBlocking) {
  Put(PathOf("plain"), {1});
  ASSERT_EQ(::mkfifo(PathOf("fifo").c_str(), 0600), 0);
  fs::create_directory(PathOf("folder"));
  fs::create_symlink("/dev/zero", PathOf("device"));
  const struct {
    const char* name;
    FileKind kind;
    const char* text;
  } cases[] = {
      {"plain", FileKind::kRegular, ""},      {"missing", FileKind::kMissing, ""},
      {"fifo", FileKind::kFifo, "a FIFO"},    {"folder", FileKind::kFolder, "a folder"},
      {"device", FileKind::kDevice, "a device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KindOfFile(PathOf(c.name).c_str()), c.kind);
    EXPECT_STREQ(FileKindText(c.kind), c.text);
    FileKind found = FileKind::kOther;
    const auto content = ReadWholeFile(PathOf(c.name).c_str(), &found);
    EXPECT_EQ(found, c.kind);
    EXPECT_EQ(content.has_value(), c.kind == FileKind::kRegular);
  }
}

// What a writer puts through the pipe arrives whole, even under a file-size
// limit that would cut a file short; past the kept part only the count goes on.
TEST(CorbelleCollectWrites, TakesEveryByteAndCountsWhatItDoesNotKeep) {
  std::vector<uint8_t> sent(200000);
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i * 7);
  const auto writer = [&sent](const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666));
    if (!fd.valid()) return false;
    std::size_t done = 0;
    while (done < sent.size()) {
      const ssize_t put = ::write(fd.get(), sent.data() + done, sent.size() - done);
      if (put <= 0) return false;
      done += static_cast<std::size_t>(put);
    }
    return fd.Close();
  };
  std::vector<uint8_t> whole;
  uint64_t total = 0;
  std::vector<uint8_t> kept;
  uint64_t counted = 0;
  bool collected = false, collectedPart = false;
  {
    const FileSizeLimit limit(1000);
    ASSERT_TRUE(limit.set());
    collected = CollectWrites(writer, sent.size(), whole, total);
    collectedPart = CollectWrites(writer, 100, kept, counted);
  }

  EXPECT_TRUE(collected);
  EXPECT_EQ(whole, sent);
  EXPECT_EQ(total, sent.size());
  EXPECT_TRUE(collectedPart);
  EXPECT_EQ(kept, std::vector<uint8_t>(sent.begin(), sent.begin() + 100));
  EXPECT_EQ(counted, sent.size());
  EXPECT_FALSE(CollectWrites([](const std::string&) { return false; }, 10, kept, counted));
}

TEST(CorbelleExecutableFolder, IsTheFolderOfThisTestProgram) {
  const std::optional<fs::path> folder = ExecutableFolder();
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(fs::exists(*folder / "corbelle_tests"));
}

}  // namespace
}  // namespace corbelle
