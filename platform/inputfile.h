#pragma once
// Inputs named by a path that came from outside: a job file, a layout, an
// image, a user-data file, a packet to unpack, a key file. What is not a
// regular file (a FIFO, a device, a folder, a socket) is refused before a
// byte is read, so no input can block the open, feed endless bytes or be
// read as a file it is not. A symbolic link to a regular file is fine. A
// file larger than its limit is refused from its size alone.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaly {

// Size limits of inputs that state no length of their own.
inline constexpr uint64_t kMaxJobFileSize = uint64_t{16} << 20;    // a JSON job file
inline constexpr uint64_t kMaxLayoutFileSize = uint64_t{1} << 20;  // a flash layout file

// The most one read() is asked for.
inline constexpr size_t kMaxReadPiece = size_t{1} << 30;

// The most bytes an input may have, and what that limit is in words ("the
// flash of the layout"), for the refusal; no limit by default.
struct InputLimit {
  uint64_t bytes = std::numeric_limits<uint64_t>::max();
  std::string what;
  // Leading bytes of each file that are not weighed: an image's header,
  // which never goes into the flash. The file may be this much larger.
  uint64_t headerBytes = 0;

  // The most bytes the file itself may have.
  uint64_t FileBytes() const { return bytes > UINT64_MAX - headerBytes ? UINT64_MAX : bytes + headerBytes; }
};

// Owns a file descriptor and closes it once, when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes the descriptor held (errno kept) and holds `fd` instead.
  void reset(int fd = -1);
  // Hands the descriptor over without closing it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Opens `path` read-only without waiting and without making it the
// controlling terminal, checks that it is a regular file of at most
// `limit.bytes`, and makes later reads blocking again. On success returns
// the descriptor (close-on-exec, owned by the caller) and sets `size` from
// fstat. On failure returns -1 and sets `error` to the path and what it is:
// "<path> is a FIFO", "<path> is a device", "<path> is a folder", "<path> is
// not a regular file", "<path> cannot be opened: <reason>", or the
// InputTooLargeMessage; errno is then the open's cause, EISDIR for a
// folder, EFBIG for a file over the limit or EINVAL for any other kind of
// file.
int OpenInputFile(const std::filesystem::path& path, uint64_t& size, std::string& error,
                  const InputLimit& limit = {});

// "<path> is larger than <limit>" (the limit in MiB or KiB when whole).
std::string InputTooLargeMessage(const std::filesystem::path& path, uint64_t limit);
// The refusal of a file of `size` bytes over `limit`: as above when the
// limit has no words, else "<path> is <size> bytes, larger than <what>
// (<limit>)", or, for a limit with a header allowance, "<path> holds a
// payload of <size - header> bytes (<size> bytes less its <header>-byte
// header), larger than <what> (<limit>)".
std::string InputTooLargeMessage(const std::filesystem::path& path, uint64_t size, const InputLimit& limit);

// The size of a regular file that can be opened for reading and is within
// `limit`, found without reading a byte of it; nullopt with `error` set as
// OpenInputFile sets it.
std::optional<uint64_t> InputFileSize(const std::filesystem::path& path, std::string& error,
                                      const InputLimit& limit = {});

// The whole of a regular file of at most `maxSize` bytes. nullopt with
// `error` set when it cannot be opened (as OpenInputFile), is larger than
// `maxSize` (InputTooLargeMessage, nothing read), or a read fails. There
// not being the memory to hold it is no such failure: that throws
// OutOfMemoryError (platform/freshmemory.h), its purpose "reading <path>".
std::optional<std::vector<uint8_t>> ReadInputFile(const std::filesystem::path& path, uint64_t maxSize,
                                                  std::string& error);
// The same with a limit in words; a file that grows past the limit while
// it is read is refused like one that was too large to begin with.
std::optional<std::vector<uint8_t>> ReadInputFile(const std::filesystem::path& path, const InputLimit& limit,
                                                  std::string& error);

}  // namespace tessaly
