#include "corbelle/avlfiles.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace corbelle {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

UniqueFd::~UniqueFd() { Close(); }

int UniqueFd::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

bool UniqueFd::Close() {
  if (fd_ < 0) return true;
  // Linux releases the descriptor even when close reports an error, so it is
  // never retried.
  const int result = ::close(Release());
  return result == 0;
}

namespace {

FileKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kFolder;
  if (S_ISFIFO(mode)) return FileKind::kFifo;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return FileKind::kDevice;
  return FileKind::kOther;
}

}  // namespace

FileKind KindOfFile(const char* path, uint64_t* size) {
  struct stat status {};
  if (::stat(path, &status) != 0) return FileKind::kMissing;
  if (size != nullptr) *size = static_cast<uint64_t>(status.st_size);
  return KindOfMode(status.st_mode);
}

const char* FileKindText(FileKind kind) {
  switch (kind) {
    case FileKind::kMissing:
    case FileKind::kRegular:
      return "";
    case FileKind::kFolder:
      return "a folder";
    case FileKind::kFifo:
      return "a FIFO";
    case FileKind::kDevice:
      return "a device";
    case FileKind::kOther:
      break;
  }
  return "not a regular file";
}

std::optional<std::vector<uint8_t>> ReadWholeFile(const char* path, FileKind* kind) {
  FileFacts facts;
  std::optional<std::vector<uint8_t>> content = ReadFileUpTo(path, UINT64_MAX, facts);
  if (kind != nullptr) *kind = facts.kind;
  return content;
}

std::optional<std::vector<uint8_t>> ReadFileUpTo(const char* path, uint64_t limit, FileFacts& facts) {
  facts = FileFacts{};
  // O_NONBLOCK: opening a FIFO that has no writer returns at once.
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) {
    if (errno != ENOENT) facts.kind = KindOfFile(path);
    return std::nullopt;
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return std::nullopt;
  facts.kind = KindOfMode(status.st_mode);
  if (facts.kind != FileKind::kRegular) return std::nullopt;
  facts.size = static_cast<uint64_t>(status.st_size);
  if (facts.size > limit) {
    facts.tooLarge = true;
    return std::nullopt;
  }
  std::vector<uint8_t> content;
  content.reserve(static_cast<std::size_t>(facts.size));
  std::array<uint8_t, 65536> chunk{};
  for (;;) {
    const ssize_t got = ::read(fd.get(), chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    if (static_cast<uint64_t>(got) > limit - content.size()) {
      // The file grew past the limit since its status was read.
      facts.size = content.size() + static_cast<uint64_t>(got);
      facts.tooLarge = true;
      return std::nullopt;
    }
    content.insert(content.end(), chunk.begin(), chunk.begin() + got);
  }
  facts.size = content.size();
  return content;
}

namespace {

// Reads the pipe to its end, keeping at most `limit` bytes and counting all.
bool DrainPipe(int fd, std::size_t limit, std::vector<uint8_t>& out, uint64_t& total) {
  std::array<uint8_t, 65536> chunk{};
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    total += static_cast<uint64_t>(got);
    const std::size_t keep = std::min(limit - std::min(out.size(), limit), static_cast<std::size_t>(got));
    out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(keep));
  }
}

}  // namespace

bool CollectWrites(const std::function<bool(const std::string& path)>& write, std::size_t limit,
                   std::vector<uint8_t>& out, uint64_t& total) {
  out.clear();
  total = 0;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  UniqueFd readEnd(ends[0]);
  UniqueFd writeEnd(ends[1]);
  bool readOk = false;
  std::thread drain;
  try {
    drain = std::thread([&] { readOk = DrainPipe(readEnd.get(), limit, out, total); });
  } catch (const std::system_error&) {
    return false;
  }
  // The writer opens a name of its own for the pipe; the end held here is
  // closed afterwards so that the drain sees the end of the data.
  const bool written = write("/proc/self/fd/" + std::to_string(writeEnd.get()));
  writeEnd.Close();
  drain.join();
  return written && readOk;
}

bool ReadExactlyFromStart(int fd, std::span<uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

std::optional<std::filesystem::path> ExecutableFolder() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

namespace {

// Removes the temporary file unless it was renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!kept_) ::unlink(path_.c_str());
  }
  void Keep() { kept_ = true; }

 private:
  std::string path_;
  bool kept_ = false;
};

bool WriteAll(int fd, std::span<const uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (put == 0) {
      errno = EIO;  // no progress and no error of its own
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  return true;
}

mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Fills in `cause` (when asked for) as "<what>: <system error text>" and
// passes `result` on.
ReplaceResult Fail(ReplaceResult result, std::string* cause, const std::string& what, int error) {
  if (cause != nullptr) *cause = what + ": " + std::system_category().message(error);
  return result;
}

std::string FolderOf(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

}  // namespace

ReplaceResult ReplaceFileContents(const std::string& path, std::span<const uint8_t> bytes, std::string* cause) {
  std::string temporaryPath = path + ".XXXXXX";
  UniqueFd fd(::mkostemp(temporaryPath.data(), O_CLOEXEC));
  if (!fd.valid()) {
    const int error = errno;
    return Fail(ReplaceResult::kOpenFailed, cause, "no file can be created in " + FolderOf(path), error);
  }
  TemporaryFile temporary(temporaryPath);

  // mkstemp creates the file with mode 0600; the table is an ordinary output file.
  const bool written = ::fchmod(fd.get(), 0666 & ~CurrentUmask()) == 0 && WriteAll(fd.get(), bytes) &&
                       ::fsync(fd.get()) == 0 && fd.Close();
  if (!written) {
    // The temporary file is removed, so the cause names the table it was to become.
    const int error = errno;
    return Fail(ReplaceResult::kWriteFailed, cause, "writing " + path + " failed", error);
  }
  if (::rename(temporaryPath.c_str(), path.c_str()) != 0) {
    const int error = errno;
    return Fail(ReplaceResult::kWriteFailed, cause, path + " cannot be replaced", error);
  }
  temporary.Keep();
  return ReplaceResult::kReplaced;
}

}  // namespace corbelle
