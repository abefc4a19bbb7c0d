#include "corbelle/avlfiles.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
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

std::optional<std::vector<uint8_t>> ReadWholeFile(const char* path) {
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::vector<uint8_t> content;
  std::array<uint8_t, 65536> chunk{};
  for (;;) {
    const ssize_t got = ::read(fd.get(), chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    content.insert(content.end(), chunk.begin(), chunk.begin() + got);
  }
  return content;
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
    if (put == 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

ReplaceResult ReplaceFileContents(const std::string& path, std::span<const uint8_t> bytes) {
  std::string temporaryPath = path + ".XXXXXX";
  UniqueFd fd(::mkostemp(temporaryPath.data(), O_CLOEXEC));
  if (!fd.valid()) return ReplaceResult::kOpenFailed;
  TemporaryFile temporary(temporaryPath);

  // mkstemp creates the file with mode 0600; the table is an ordinary output file.
  if (::fchmod(fd.get(), 0666 & ~CurrentUmask()) != 0) return ReplaceResult::kWriteFailed;
  if (!WriteAll(fd.get(), bytes)) return ReplaceResult::kWriteFailed;
  if (::fsync(fd.get()) != 0) return ReplaceResult::kWriteFailed;
  if (!fd.Close()) return ReplaceResult::kWriteFailed;
  if (::rename(temporaryPath.c_str(), path.c_str()) != 0) return ReplaceResult::kWriteFailed;
  temporary.Keep();
  return ReplaceResult::kReplaced;
}

}  // namespace corbelle
