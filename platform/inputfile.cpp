/*
 * Opens and reads inputs named by outside paths, refusing anything that is not a regular file or
 * is over its size limit. OpenInputFile is the single gate: it opens without blocking, checks kind
 * and size with fstat on the opened descriptor, makes reads blocking again and hands the
 * descriptor over. InputFileSize and ReadInputFile both go through it and hold the result in a
 * UniqueFd, so every early return closes it. Refusal texts come from KindOf and
 * InputTooLargeMessage, which writes limits through AmountText.
 */
#include "platform/inputfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/freshmemory.h"
#include "platform/showntext.h"

namespace tessaly {
namespace {

// The words appended to the shown path; a socket or any other kind falls to the last line.
const char* KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return " is a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return " is a device";
  if (S_ISDIR(mode)) return " is a folder";
  return " is not a regular file";
}

// Whole MiB are tried before whole KiB, else plain bytes: 3145728 gives "3 MiB", 2048 gives "2
// KiB", 1536 gives "1536 bytes".
std::string AmountText(uint64_t bytes) {
  if (bytes >= (uint64_t{1} << 20) && bytes % (uint64_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) {
    // Callers set errno before a UniqueFd goes out of scope (EISDIR, EFBIG), so close() must not
    // overwrite it.
    const int saved = errno;
    ::close(fd_);
    errno = saved;
  }
  fd_ = fd;
}

int OpenInputFile(const std::filesystem::path& path, uint64_t& size, std::string& error, const InputLimit& limit) {
  size = 0;
  // O_NONBLOCK: a FIFO without a writer would block the open itself.
  int opened;
  // Retried on EINTR.
  do {
    opened = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) {
    const int cause = errno;
    // A socket cannot be opened at all; say what it is rather than ENXIO.
    struct stat st {};
    // ENXIO hides what the path is, so stat tells a socket or other non-regular file apart from a
    // real open failure.
    if (cause == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      error = ShownName(path.string()) + KindOf(st.st_mode);
    } else if (cause == ENOENT && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      error = ShownName(path.string()) + " is a link to nothing: " + std::strerror(cause);
    } else {
      error = ShownName(path.string()) + " cannot be opened: " + std::strerror(cause);
    }
    // stat, lstat and the message building may change errno, so the open's cause is put back.
    errno = cause;
    return -1;
  }
  UniqueFd fd(opened);
  struct stat st {};
  // fstat on the descriptor checks the file actually opened, not whatever the path names by now.
  if (::fstat(fd.get(), &st) != 0) {
    error = ShownName(path.string()) + " cannot be opened: " + std::strerror(errno);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    error = ShownName(path.string()) + KindOf(st.st_mode);
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  // A negative st_size counts as 0.
  const uint64_t known = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  // FileBytes includes any header allowance, so an image may exceed `bytes` by its header.
  if (known > limit.FileBytes()) {
    error = InputTooLargeMessage(path, known, limit);
    errno = EFBIG;
    return -1;
  }
  // O_NONBLOCK was only for the open; clearing it makes later reads wait for data as usual.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    error = ShownName(path.string()) + " cannot be opened: " + std::strerror(errno);
    return -1;
  }
  size = known;
  error.clear();
  // Released so the UniqueFd destructor does not close what the caller now owns.
  return fd.release();
}

std::string InputTooLargeMessage(const std::filesystem::path& path, uint64_t limit) {
  return ShownName(path.string()) + " is larger than " + AmountText(limit);
}

std::string InputTooLargeMessage(const std::filesystem::path& path, uint64_t size, const InputLimit& limit) {
  if (limit.what.empty()) return InputTooLargeMessage(path, limit.FileBytes());
  // Only when the size covers the header, so `size - headerBytes` cannot wrap.
  if (limit.headerBytes != 0 && size >= limit.headerBytes) {
    return ShownName(path.string()) + " holds a payload of " + std::to_string(size - limit.headerBytes) + " bytes (" +
           std::to_string(size) + " bytes less its " + std::to_string(limit.headerBytes) + "-byte header), larger than " +
           limit.what + " (" + AmountText(limit.bytes) + ")";
  }
  return ShownName(path.string()) + " is " + std::to_string(size) + " bytes, larger than " + limit.what + " (" +
         AmountText(limit.bytes) + ")";
}

std::optional<uint64_t> InputFileSize(const std::filesystem::path& path, std::string& error, const InputLimit& limit) {
  uint64_t size = 0;
  // Opened only for its checks; the descriptor closes when this returns.
  const UniqueFd fd(OpenInputFile(path, size, error, limit));
  if (!fd) return std::nullopt;
  return size;
}

std::optional<std::vector<uint8_t>> ReadInputFile(const std::filesystem::path& path, uint64_t maxSize,
                                                  std::string& error) {
  return ReadInputFile(path, InputLimit{.bytes = maxSize, .what = {}}, error);
}

std::optional<std::vector<uint8_t>> ReadInputFile(const std::filesystem::path& path, const InputLimit& limit,
                                                  std::string& error) {
  uint64_t size = 0;
  const UniqueFd fd(OpenInputFile(path, size, error, limit));
  if (!fd) return std::nullopt;
  std::vector<uint8_t> data;
  const auto reading = [&] { return "reading " + ShownName(path.string()); };
  AllocateForRun(size, reading(), [&] { data.resize(static_cast<size_t>(size)); });
  // Read straight into a buffer of the size fstat gave, then on to the end,
  // but never far past the limit: a file that grows while it is read is
  // refused like one that was too large to begin with. Once the buffer is
  // full a small read tells the end from more bytes, so a file of the size
  // fstat gave is never copied to a larger buffer.
  size_t got = 0;
  uint8_t probe[4096];
  for (;;) {
    const bool full = got == data.size();
    uint8_t* to = full ? probe : data.data() + got;
    // Each read is capped at kMaxReadPiece even for a larger buffer.
    const size_t want = full ? sizeof probe : std::min(data.size() - got, kMaxReadPiece);
    const ssize_t n = ::read(fd.get(), to, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = ShownName(path.string()) + " cannot be read: " + std::strerror(errno);
      return std::nullopt;
    }
    if (n == 0) break;
    if (full) {
      // With a limit of 100 bytes and 100 already read, a probe that returns 1 byte makes 101 and
      // the file is refused.
      if (data.size() + static_cast<uint64_t>(n) > limit.FileBytes()) {
        error = InputTooLargeMessage(path, data.size() + static_cast<uint64_t>(n), limit);
        return std::nullopt;
      }
      const uint64_t grown = data.size() + static_cast<uint64_t>(n);
      AllocateForRun(grown, reading(), [&] { data.insert(data.end(), probe, probe + n); });
    }
    got += static_cast<size_t>(n);
  }
  // A file that shrank after fstat leaves the buffer longer than the bytes read; this cuts it to
  // them.
  data.resize(got);
  error.clear();
  return data;
}

}  // namespace tessaly
