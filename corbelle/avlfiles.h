// File helpers of Corbelle: whole-file reads, exact reads from a descriptor,
// and replacing a file through a temporary so a failure never leaves it half
// written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corbelle {

// Owns a file descriptor and closes it once.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release();
  // Closes now and reports whether the close succeeded.
  bool Close();

 private:
  int fd_ = -1;
};

// The whole content of a file, or nothing when it cannot be opened or read to its end.
std::optional<std::vector<uint8_t>> ReadWholeFile(const char* path);

// Reads exactly `out.size()` bytes from offset 0 of `fd`.
bool ReadExactlyFromStart(int fd, std::span<uint8_t> out);

// The folder of the running executable, links resolved.
std::optional<std::filesystem::path> ExecutableFolder();

enum class ReplaceResult {
  kReplaced,
  kOpenFailed,   // no temporary file could be created beside the target
  kWriteFailed,  // writing, flushing, closing or renaming failed
};

// Writes `bytes` to a temporary file beside `path` (mode 0666 less the umask)
// and renames it over `path`. On any failure the temporary is removed and
// `path` is left as it was.
ReplaceResult ReplaceFileContents(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace corbelle
