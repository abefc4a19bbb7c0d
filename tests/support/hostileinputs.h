#pragma once
// Inputs that must not hang or swamp a reader: a FIFO with no writer, a link
// to /dev/zero, a folder, and large sparse files (no disk space used). Each
// maker returns the path, or an empty path when the file system refuses
// (a sparse file of several GiB on a small tmpfs, say); tests skip those.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace tessaly::test {

enum class Hostile { kFifo, kDevZero, kFolder, kSparse };

inline constexpr uint64_t kSparseSize = uint64_t{9} << 29;  // 4.5 GiB

inline const char* HostileName(Hostile kind) {
  switch (kind) {
    case Hostile::kFifo: return "FIFO";
    case Hostile::kDevZero: return "link to /dev/zero";
    case Hostile::kFolder: return "folder";
    case Hostile::kSparse: return "4.5 GiB sparse file";
  }
  return "";
}

// A regular file that opens but whose first read fails with EIO: the
// reading process's own memory, /proc/self/mem, at offset 0, where no
// process has anything mapped. fstat gives it 0 bytes, as a file that
// states no length, so it also shows a reader that trusts the size. A link
// to it at `path` (named as a test needs) is read by whichever process
// opens it. Empty when this machine has no such file or its read does not
// fail so; tests skip then.
inline std::filesystem::path MakeUnreadableFile(const std::filesystem::path& path) {
  constexpr const char* kMemory = "/proc/self/mem";
  const int fd = ::open(kMemory, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char byte = 0;
  const ssize_t n = ::read(fd, &byte, 1);
  const int error = errno;
  ::close(fd);
  if (n >= 0 || error != EIO) return {};
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (::symlink(kMemory, path.c_str()) != 0) return {};
  return path;
}

// A sparse file of `size` bytes that starts with `head`.
inline std::filesystem::path MakeSparseFile(const std::filesystem::path& path, uint64_t size,
                                            const std::string& head = "") {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return {};
  bool ok = head.empty() || ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size());
  ok = ok && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  ::close(fd);
  if (!ok) {
    ::unlink(path.c_str());
    return {};
  }
  return path;
}

// `path` made as the hostile kind of input (a sparse file starts with `head`).
inline std::filesystem::path MakeHostile(const std::filesystem::path& path, Hostile kind, const std::string& head = "") {
  std::error_code ec;
  switch (kind) {
    case Hostile::kFifo:
      return ::mkfifo(path.c_str(), 0644) == 0 ? path : std::filesystem::path();
    case Hostile::kDevZero:
      std::filesystem::create_symlink("/dev/zero", path, ec);
      return ec ? std::filesystem::path() : path;
    case Hostile::kFolder:
      std::filesystem::create_directory(path, ec);
      return ec ? std::filesystem::path() : path;
    case Hostile::kSparse:
      return MakeSparseFile(path, kSparseSize, head);
  }
  return {};
}

// The most resident memory this process has had, in KiB.
inline int64_t PeakResidentKiB() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// How long a reader may take before it counts as hung. Only a hang is
// caught: how fast the work is done is not the point, and a loaded machine
// running sanitized builds may be slow by far.
inline constexpr std::chrono::seconds kHangLimit{60};

// Ends the test process with a message when the scope it guards has not
// ended within `limit`: a reader that blocks on a FIFO without a writer, or
// reads /dev/zero without end, fails the test instead of stalling it until
// CTest gives up. Dismissed when it goes out of scope.
class HangGuard {
 public:
  explicit HangGuard(std::string what, std::chrono::seconds limit = kHangLimit)
      : what_(std::move(what)), limit_(limit), thread_([this] { Watch(); }) {}
  ~HangGuard() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    changed_.notify_one();
    thread_.join();
  }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;

 private:
  void Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (changed_.wait_for(lock, limit_, [this] { return ended_; })) return;
    std::fprintf(stderr, "FAILED: %s has not returned after %lld s (hung?)\n", what_.c_str(),
                 static_cast<long long>(limit_.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }

  const std::string what_;
  const std::chrono::seconds limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
  std::thread thread_;  // last: it starts once the members above exist
};

// Seconds since `start`, for loose "it ended at once" checks.
inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace tessaly::test
