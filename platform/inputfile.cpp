#include "platform/inputfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace tessaly {
namespace {

// The most one read() is asked for.
constexpr size_t kMaxReadPiece = size_t{1} << 30;

const char* KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return " is a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return " is a device";
  if (S_ISDIR(mode)) return " is a folder";
  return " is not a regular file";
}

}  // namespace

int OpenInputFile(const std::filesystem::path& path, uint64_t& size, std::string& error) {
  size = 0;
  // O_NONBLOCK: a FIFO without a writer would block the open itself.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int cause = errno;
    // A socket cannot be opened at all; say what it is rather than ENXIO.
    struct stat st {};
    if (cause == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      error = path.string() + KindOf(st.st_mode);
    } else {
      error = path.string() + " cannot be opened: " + std::strerror(cause);
    }
    errno = cause;
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = path.string() + " cannot be opened: " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    error = path.string() + KindOf(st.st_mode);
    ::close(fd);
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    error = path.string() + " cannot be opened: " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  error.clear();
  return fd;
}

std::string InputTooLargeMessage(const std::filesystem::path& path, uint64_t limit) {
  std::string amount;
  if (limit >= (uint64_t{1} << 20) && limit % (uint64_t{1} << 20) == 0) {
    amount = std::to_string(limit >> 20) + " MiB";
  } else if (limit >= 1024 && limit % 1024 == 0) {
    amount = std::to_string(limit >> 10) + " KiB";
  } else {
    amount = std::to_string(limit) + " bytes";
  }
  return path.string() + " is larger than " + amount;
}

std::optional<std::vector<uint8_t>> ReadInputFile(const std::filesystem::path& path, uint64_t maxSize,
                                                  std::string& error) {
  uint64_t size = 0;
  const int fd = OpenInputFile(path, size, error);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (size > maxSize) {
    error = InputTooLargeMessage(path, maxSize);
    return std::nullopt;
  }
  std::vector<uint8_t> data;
  try {
    data.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    error = path.string() + " cannot be read: out of memory";
    return std::nullopt;
  }
  // Read to the end, but never past the limit: a file that grows while it
  // is read is refused like one that was too large to begin with. Once the
  // buffer is full a one-byte read tells the end from more bytes, so a file
  // of the size fstat gave is never copied to a larger buffer.
  size_t got = 0;
  for (;;) {
    const bool full = got == data.size();
    uint8_t probe;
    uint8_t* to = full ? &probe : data.data() + got;
    const ssize_t n = ::read(fd, to, full ? 1 : std::min(data.size() - got, kMaxReadPiece));
    if (n < 0) {
      if (errno == EINTR) continue;
      error = path.string() + " cannot be read: " + std::strerror(errno);
      return std::nullopt;
    }
    if (n == 0) break;
    if (full) {
      if (data.size() >= maxSize) {
        error = InputTooLargeMessage(path, maxSize);
        return std::nullopt;
      }
      data.push_back(probe);
    }
    got += static_cast<size_t>(n);
  }
  data.resize(got);
  return data;
}

}  // namespace tessaly
