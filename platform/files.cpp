#include "platform/files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "platform/failure.h"
#include "platform/inputfile.h"
#include "platform/showntext.h"
#include "platform/trace.h"
#include "platform/undoablewrites.h"

namespace tessaly {
namespace {

// Only regular files are read (platform/inputfile.h); the reason for a
// refusal is noted as the cause of the step that reads.
int OpenInputTraced(const std::filesystem::path& path, uint64_t& size, const InputLimit& limit = {}) {
  std::string error;
  const int fd = OpenInputFile(path, size, error, limit);
  if (fd < 0) NoteFailure(error);
  return fd;
}

}  // namespace

std::optional<std::vector<uint8_t>> ReadWholeFile(const std::filesystem::path& path, const InputLimit& limit) {
  std::string error;
  std::optional<std::vector<uint8_t>> data = ReadInputFile(path, limit, error);
  if (!data) NoteFailure(error);
  return data;
}

bool FileReader::Open(const std::filesystem::path& path, const InputLimit& limit) {
  std::string cause;
  if (Open(path, limit, cause)) return true;
  NoteFailure(cause);
  return false;
}

bool FileReader::Open(const std::filesystem::path& path, const InputLimit& limit, std::string& cause) {
  size_.reset();
  uint64_t size = 0;
  fd_.reset(OpenInputFile(path, size, cause, limit));
  if (!fd_) return false;
  size_ = size;
  return true;
}

namespace {

// Fills `out` whole through `readPiece(into, got)`, which reads as read(2)
// does into `into`, `got` bytes in: false when the file ends first or a
// read fails.
template <typename ReadPiece>
bool ReadWhole(std::span<uint8_t> out, ReadPiece&& readPiece) {
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = readPiece(out.subspan(got, std::min(out.size() - got, kMaxReadPiece)), got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

namespace {
std::function<void(size_t)>& BeforeRead() {
  static std::function<void(size_t)> hook;
  return hook;
}
}  // namespace

void SetBeforeReadForTesting(std::function<void(size_t bytes)> hook) { BeforeRead() = std::move(hook); }

bool FileReader::ReadExact(std::span<uint8_t> out) {
  if (fd_ && BeforeRead()) BeforeRead()(out.size());
  if (!fd_) return false;
  return ReadWhole(out, [this](std::span<uint8_t> into, size_t) { return ::read(fd_.get(), into.data(), into.size()); });
}

bool FileReader::ReadAt(uint64_t offset, std::span<uint8_t> out) {
  if (!fd_) return false;
  if (BeforeRead()) BeforeRead()(out.size());
  return ReadWhole(out, [this, offset](std::span<uint8_t> into, size_t got) -> ssize_t {
    if (offset + got > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
      errno = EOVERFLOW;
      return -1;
    }
    return ::pread(fd_.get(), into.data(), into.size(), static_cast<off_t>(offset + got));
  });
}

bool FileReader::AtEnd() {
  uint8_t probe;
  for (;;) {
    if (!fd_) return false;
    const ssize_t n = ::read(fd_.get(), &probe, 1);
    if (n < 0 && errno == EINTR) continue;
    return n == 0;
  }
}

std::optional<std::string> WhyEmptyFileCannotBeRead(const std::filesystem::path& path, const InputLimit& limit) {
  uint64_t size = 0;
  std::string refused;
  const UniqueFd fd(OpenInputFile(path, size, refused, limit));
  if (!fd) return refused;
  uint8_t probe;
  for (;;) {
    const ssize_t n = ::read(fd.get(), &probe, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return path.string() + " cannot be read: " + std::strerror(errno);
    return std::nullopt;
  }
}

std::optional<std::vector<uint8_t>> ReadFilePrefix(const std::filesystem::path& path, size_t size) {
  uint64_t known = 0;
  const UniqueFd fd(OpenInputTraced(path, known));
  if (!fd) return std::nullopt;
  std::vector<uint8_t> data(size, 0);
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd.get(), data.data() + got, std::min(size - got, kMaxReadPiece));
    if (n < 0) {
      if (errno == EINTR) continue;
      NoteFailure(path.string() + " cannot be read: " + std::strerror(errno));
      return std::nullopt;
    }
    if (n == 0) break;  // a shorter file leaves zeros
    got += static_cast<size_t>(n);
  }
  return data;
}

bool WriteFileChecked(const std::filesystem::path& path, std::span<const uint8_t> data) {
  std::string cause;
  return WriteFileChecked(path, data, cause);
}

bool WriteFileChecked(const std::filesystem::path& path, std::span<const uint8_t> data, std::string& cause) {
  CheckedFileWriter w;
  if (w.Open(path) && w.Write(data) && w.Commit()) return true;
  cause = w.cause();
  return false;
}

namespace {

// Twelve characters that make a temporary name unique with all but
// certainty; O_EXCL settles the rest.
std::string RandomSuffix() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<uint64_t> counter{0};
  uint8_t random[kTemporaryNameLen - 6] = {};
  if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    // No entropy to spare: the clock, the process and a counter still differ.
    uint64_t mix = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                   (static_cast<uint64_t>(::getpid()) << 40) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    for (uint8_t& b : random) {
      mix = mix * 6364136223846793005ull + 1442695040888963407ull;
      b = static_cast<uint8_t>(mix >> 56);
    }
  }
  std::string suffix;
  for (const uint8_t b : random) suffix += kAlphabet[b % (sizeof kAlphabet - 1)];
  return suffix;
}

// A folder as a message names it; "." reads better as what it is.
std::string FolderText(const std::filesystem::path& folder) {
  return folder.empty() || folder == "." ? "the working folder" : ShownName(folder.string());
}

bool IsFolder(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A new file of a unique temporary name in `folder`, never following a link.
// The name carries nothing of the final name: a name with an MD5 in it
// promises whole content, which a temporary left by a killed process does
// not have. -1 with errno set when none can be created.
int CreateTemporaryIn(const std::filesystem::path& folder, std::filesystem::path& temp) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    temp = folder / (".part-" + RandomSuffix());  // kTemporaryNameLen bytes
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

std::atomic<bool> noHardLinks{false};

}  // namespace

int LinkUnderTemporaryName(const std::filesystem::path& path, std::filesystem::path& second) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  for (int attempt = 0; attempt < 64; ++attempt) {
    second = folder / (".part-" + RandomSuffix());  // kTemporaryNameLen bytes
    if (noHardLinks.load(std::memory_order_relaxed)) {
      errno = EPERM;
      return -1;
    }
    // Without AT_SYMLINK_FOLLOW a link at `path` gets a second name itself.
    if (::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, second.c_str(), 0) == 0) return 0;
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

void SetNoHardLinksForTesting(bool on) { noHardLinks.store(on, std::memory_order_relaxed); }

UniqueFd CreateReplacingFile(const std::filesystem::path& path) {
  std::filesystem::path temp;
  UniqueFd fd(CreateTemporaryIn(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."), temp));
  if (!fd) return fd;
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    return UniqueFd();
  }
  return fd;
}

CheckedFileWriter::~CheckedFileWriter() {
  if (!temp_.empty()) Abandon();
}

void CheckedFileWriter::Failed(const std::string& what) {
  const int saved = errno;
  if (cause_.empty()) {
    cause_ = what + ": " + std::generic_category().message(saved);
    NoteFailure(cause_);
  }
  errno = saved;
}

bool CheckedFileWriter::Open(const std::filesystem::path& path) {
  if (path.filename().empty() || IsFolder(path)) {
    if (!temp_.empty()) Abandon();
    ok_ = false;
    errno = EISDIR;
    cause_ = ShownName(path.string()) + " is a folder, not a file name";
    NoteFailure(cause_);
    return false;
  }
  if (!OpenIn(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."))) return false;
  path_ = path;
  return true;
}

bool CheckedFileWriter::OpenIn(const std::filesystem::path& folder) {
  if (!temp_.empty()) Abandon();
  path_.clear();
  ok_ = false;
  cause_.clear();
  folder_ = folder;
  std::filesystem::path temp;
  const int fd = CreateTemporaryIn(folder, temp);
  if (fd >= 0) file_ = ::fdopen(fd, "wb");
  if (!file_) {
    const int saved = errno;
    if (fd >= 0) {
      ::close(fd);
      ::unlink(temp.c_str());
    }
    // The stream's own memory: a lack of it is no fault of the folder.
    if (saved == ENOMEM) throw std::bad_alloc();
    errno = saved;
    Failed("no file can be created in " + FolderText(folder));
    return false;
  }
  // Moved, not copied: nothing may fail for want of memory between making
  // the file and taking charge of it, or it would stay behind.
  temp_ = std::move(temp);
  ok_ = true;
  return true;
}

bool CheckedFileWriter::Write(std::span<const uint8_t> data) {
  if (!file_ || !ok_) return false;
  // The file goes out in parts, counted over all pieces written, and the
  // disk is asked to start writing each part back at once: the sync at the
  // end then waits only for the last ones instead of for the whole file
  // (also when the file is written as many pieces smaller than a part). A
  // failed request changes nothing; the sync reports what did not reach
  // the disk.
  constexpr size_t kWritebackPart = size_t{4} << 20;
  while (ok_ && !data.empty()) {
    const size_t n = std::min(data.size(), kWritebackPart - unrequested_);
    if (std::fwrite(data.data(), 1, n, file_) != n) {
      ok_ = false;
      break;
    }
    data = data.subspan(n);
    unrequested_ += n;
    if (unrequested_ < kWritebackPart) continue;
    if (std::fflush(file_) != 0) {
      ok_ = false;
      break;
    }
    ::sync_file_range(::fileno(file_), 0, 0, SYNC_FILE_RANGE_WRITE);
    unrequested_ = 0;
  }
  if (!ok_) Failed("writing into " + FolderText(folder_) + " failed");
  return ok_;
}

bool CheckedFileWriter::WriteZeros(size_t count) {
  static const uint8_t zeros[4096] = {};
  while (count > 0 && ok_) {
    const size_t n = count < sizeof zeros ? count : sizeof zeros;
    Write(std::span<const uint8_t>(zeros, n));
    count -= n;
  }
  return ok_;
}

bool CheckedFileWriter::SetMode(unsigned mode) {
  if (!file_ || !ok_) return false;
  if (::fchmod(::fileno(file_), static_cast<mode_t>(mode & 07777)) != 0) {
    ok_ = false;
    Failed("the new file in " + FolderText(folder_) + " cannot take its permissions");
  }
  return ok_;
}

bool CheckedFileWriter::Finish() {
  if (!file_) return ok_ && !temp_.empty();
  const std::string writing = "writing into " + FolderText(folder_) + " failed";
  if (std::fflush(file_) != 0) {
    ok_ = false;
    Failed(writing);
  }
  // A file system that cannot sync (EINVAL) has nothing more to write out.
  if (ok_ && ::fsync(::fileno(file_)) != 0 && errno != EINVAL) {
    ok_ = false;
    Failed(writing);
  }
  struct stat st {};
  if (ok_ && ::fstat(::fileno(file_), &st) == 0) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
  if (std::fclose(file_) != 0) {
    ok_ = false;
    Failed(writing);
  }
  file_ = nullptr;
  if (!ok_) Abandon();
  return ok_;
}

bool CheckedFileWriter::Commit() {
  if (path_.empty()) {
    Abandon();  // opened for a name still to come, which was never given
    if (cause_.empty()) {
      cause_ = "the new file in " + FolderText(folder_) + " was given no name";
      NoteFailure(cause_);
    }
    return false;
  }
  return Commit(path_);
}

bool CheckedFileWriter::Commit(const std::filesystem::path& finalPath) {
  if (temp_.empty() || !Finish()) return false;
  // rename() replaces a file or a symlink of the final name in one step and
  // refuses a folder.
  if (::rename(temp_.c_str(), finalPath.c_str()) != 0) {
    Failed("the file cannot be named " + ShownName(finalPath.string()));
    const int saved = errno;
    Abandon();
    errno = saved;
    return false;
  }
  temp_.clear();
  UndoableWrites::Named(finalPath, device_, inode_);
  return true;
}

void CheckedFileWriter::Abandon() {
  const int saved = errno;
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  ok_ = false;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  errno = saved;
}

std::filesystem::path CheckedFileWriter::Release() {
  if (temp_.empty() || !Finish()) return {};
  std::filesystem::path temp = std::move(temp_);
  temp_.clear();
  return temp;
}

namespace {

// A test seam, not a run's state: the point to fail (0: none) and the
// points passed so far, for the whole process.
std::atomic<uint64_t>& PreparedFailureAt() {
  static std::atomic<uint64_t> at{TestSeamFromEnvironment("MPTESSALY_TEST_FAIL_PREPARED")};
  return at;
}
std::atomic<uint64_t> preparedPoints{0};

void PreparationPoint() {
  const uint64_t at = PreparedFailureAt().load(std::memory_order_relaxed);
  if (at != 0 && preparedPoints.fetch_add(1) + 1 == at) throw std::bad_alloc();
}

}  // namespace

void SetPreparedFailureForTesting(uint64_t n) {
  preparedPoints.store(0);
  PreparedFailureAt().store(n, std::memory_order_relaxed);
}

namespace {

std::atomic<uint64_t>& FolderAtCommit() {
  static std::atomic<uint64_t> at{TestSeamFromEnvironment("MPTESSALY_TEST_FOLDER_AT_COMMIT")};
  return at;
}

// The system's text for `error` without allocating (untranslated), or
// nullptr for an error it has no text for.
const char* ErrorText(int error) noexcept { return ::strerrordesc_np(error); }

// The longest text ErrorText() gives, with room to spare.
constexpr size_t kErrorTextRoom = 64;

}  // namespace

void SetFolderAtCommitForTesting(uint64_t n) { FolderAtCommit().store(n, std::memory_order_relaxed); }

std::string OutputNameRefusal(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  long nameMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  if (nameMax <= 0) nameMax = NAME_MAX;  // a folder still to be made, or one that cannot say
  const size_t name = path.filename().native().size();
  if (name > static_cast<size_t>(nameMax)) {
    return ShownName(path.string()) + " cannot be named: its name is " + std::to_string(name) +
           " bytes, more than the " + std::to_string(nameMax) + " bytes (NAME_MAX) a name in its folder may have";
  }
  if (path.native().size() >= PATH_MAX) {
    return ShownName(path.string()) + " cannot be named: its path is " + std::to_string(path.native().size()) +
           " bytes, more than the " + std::to_string(PATH_MAX - 1) + " bytes (PATH_MAX) a path may have";
  }
  // Every file is first written under a temporary name beside its own: a
  // short name in a deep folder fits, its temporary may not.
  const size_t temporary = (folder / std::string(kTemporaryNameLen, 'X')).native().size();
  if (temporary >= PATH_MAX) {
    return ShownName(path.string()) + " cannot be written: the temporary file it is first written as has a path of " +
           std::to_string(temporary) + " bytes, more than the " + std::to_string(PATH_MAX - 1) +
           " bytes (PATH_MAX) a path may have";
  }
  return {};
}

OutputCommit::~OutputCommit() { Abandon(); }

bool OutputCommit::Add(CheckedFileWriter& writer, const std::filesystem::path& finalPath) {
  // Room first: once the temporary is taken, it is only ever named or removed.
  temps_.reserve(temps_.size() + 1);
  names_.reserve(names_.size() + 1);
  shownNames_.reserve(shownNames_.size() + 1);
  std::filesystem::path name = finalPath;
  std::string shown = ShownName(finalPath.string());
  if (const std::string refusal = OutputNameRefusal(finalPath); !refusal.empty()) {
    writer.Abandon();
    cause_.assign(refusal);
    return false;
  }
  std::filesystem::path temp = writer.Release();
  if (temp.empty()) return false;
  temps_.push_back(std::move(temp));
  names_.push_back(std::move(name));
  shownNames_.push_back(std::move(shown));
  ReserveCause();
  PreparationPoint();
  return true;
}

void OutputCommit::RemoveFirst(const std::filesystem::path& path) {
  removals_.reserve(removals_.size() + 1);
  shownRemovals_.reserve(shownRemovals_.size() + 1);
  removed_.reserve(removed_.size() + 1);
  std::string shown = ShownName(path.string());
  removals_.push_back(path);
  shownRemovals_.push_back(std::move(shown));
  removed_.push_back(0);
  ReserveCause();
}

void OutputCommit::ReserveCause() {
  // The longest cause: one name with the words around it and the system's
  // text, then every name and removal of the set, each with its separator.
  size_t longest = 0;
  size_t all = 0;
  for (const std::string& shown : shownNames_) {
    longest = std::max(longest, shown.size());
    all += shown.size() + 2;
  }
  for (const std::string& shown : shownRemovals_) all += shown.size() + 2;
  cause_.reserve(longest + all + kErrorTextRoom + 160);
}

void OutputCommit::PutCause(std::string_view text) noexcept {
  // Never past the room reserved: a cause cut short beats an allocation.
  cause_.append(text.data(), std::min(text.size(), cause_.capacity() - cause_.size()));
}

void OutputCommit::BeforeCommit() { PreparationPoint(); }

void OutputCommit::AfterCommit() {
  if (committed_) PreparationPoint();
}

bool OutputCommit::Commit() noexcept {
  // Every cause is written into the room reserved for it (see ReserveCause):
  // a commit that fails after it changed the folder still names what it left.
  cause_.clear();
  for (size_t i = named_; i < names_.size(); ++i) {
    if (IsFolder(names_[i])) {
      PutCause(shownNames_[i]);
      PutCause(" is a folder, not a file name");
      Abandon();
      return false;
    }
  }
  for (size_t i = 0; i < removals_.size(); ++i) removed_[i] = ::unlink(removals_[i].c_str()) == 0;
  const size_t first = named_;
  const uint64_t folderAt = FolderAtCommit().load(std::memory_order_relaxed);
  for (; named_ < names_.size(); ++named_) {
    if (folderAt != 0 && named_ - first + 1 == folderAt) ::mkdir(names_[named_].c_str(), 0777);
    if (::rename(temps_[named_].c_str(), names_[named_].c_str()) != 0) {
      const int error = errno;
      PutCause("the file cannot be named ");
      PutCause(shownNames_[named_]);
      PutCause(": ");
      if (const char* text = ErrorText(error)) {
        PutCause(text);
      } else {
        char number[24];
        const auto end = std::to_chars(number, number + sizeof number, error).ptr;
        PutCause("error ");
        PutCause(std::string_view(number, static_cast<size_t>(end - number)));
      }
      // What the folder holds now that it did not before, and what it lost:
      // a file removed and then named again is among those it holds.
      for (size_t i = 0; i < removals_.size(); ++i) {
        for (size_t j = first; j < named_ && removed_[i] != 0; ++j)
          if (removals_[i].native() == names_[j].native()) removed_[i] = 0;
      }
      bool anyRemoved = false;
      for (const char removed : removed_) anyRemoved = anyRemoved || removed != 0;
      if (named_ > first || anyRemoved) {
        PutCause("\r\nthe run stopped part way; it ");
        if (named_ > first) PutCause("left ");
        for (size_t i = first; i < named_; ++i) {
          if (i > first) PutCause(", ");
          PutCause(shownNames_[i]);
        }
        if (anyRemoved) PutCause(named_ > first ? " and removed " : "removed ");
        bool separate = false;
        for (size_t i = 0; i < removals_.size(); ++i) {
          if (removed_[i] == 0) continue;
          if (separate) PutCause(", ");
          PutCause(shownRemovals_[i]);
          separate = true;
        }
      }
      Abandon();
      errno = error;
      return false;
    }
  }
  committed_ = true;
  return true;
}

void OutputCommit::Abandon() noexcept {
  const int saved = errno;
  for (size_t i = named_; i < temps_.size(); ++i) ::unlink(temps_[i].c_str());
  named_ = temps_.size();
  errno = saved;
}

}  // namespace tessaly
