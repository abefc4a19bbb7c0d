// File helpers of Corbelle: whole-file reads of regular files, exact reads
// from a descriptor, output collected through a pipe, and replacing a file
// through a temporary so a failure never leaves it half written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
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

// What a name stands for, told without opening it for reading (a FIFO
// with no writer would block that open, a device may never end).
enum class FileKind { kMissing, kRegular, kFolder, kFifo, kDevice, kOther };

// `size` (when given) receives the size the file's status states.
FileKind KindOfFile(const char* path, uint64_t* size = nullptr);
// "a folder", "a FIFO", "a device", "not a regular file"; empty for a
// regular or missing file.
const char* FileKindText(FileKind kind);

// The whole content of a regular file, opened without blocking; nothing
// when it cannot be opened or read to its end, or is no regular file. `kind`
// (when given) tells what was found.
std::optional<std::vector<uint8_t>> ReadWholeFile(const char* path, FileKind* kind = nullptr);

// What ReadFileUpTo found.
struct FileFacts {
  FileKind kind = FileKind::kMissing;
  uint64_t size = 0;      // the size its status states, for a regular file
  bool tooLarge = false;  // larger than the limit: not read
};

// ReadWholeFile for a file of at most `limit` bytes. A larger file is refused
// from the size its status states, before a byte of it is read, so a huge or
// sparse file costs neither time nor memory; one that grows past the limit
// while it is read is refused once the limit is passed.
std::optional<std::vector<uint8_t>> ReadFileUpTo(const char* path, uint64_t limit, FileFacts& facts);

// Runs `write` with the name of a pipe whose other end is drained on a
// thread of its own into `out`, so that what is written there can be cut
// short by neither a file-size limit nor a full disk. The writer must open
// the name, write and close it. `out` keeps at most `limit` bytes; `total`
// counts all of them. False when the pipe cannot be made or read, or
// `write` returns false.
bool CollectWrites(const std::function<bool(const std::string& path)>& write, std::size_t limit,
                   std::vector<uint8_t>& out, uint64_t& total);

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
// `path` is left as it was, and `cause` (when given) receives what failed in
// plain words: the file or folder and the system's error text.
ReplaceResult ReplaceFileContents(const std::string& path, std::span<const uint8_t> bytes,
                                  std::string* cause = nullptr);

}  // namespace corbelle
