#include "core/md5check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>

#include "platform/inputfile.h"
#include "platform/md5.h"

namespace tessaly {
namespace {

// What tells one state of a file from another without reading it.
struct FileIdentity {
  dev_t device;
  ino_t inode;
  off_t size;
  int64_t modified;  // nanoseconds since the epoch
  int64_t changed;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

int64_t Nanoseconds(const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

// Taken from an opened file: opening makes a network file system fetch the
// file's current times rather than answer from its cache.
std::optional<FileIdentity> IdentityOf(const std::string& path) {
  uint64_t size = 0;
  std::string refused;
  const int fd = OpenInputFile(path, size, refused);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!ok) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};
}

int64_t NowNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return Nanoseconds(now);
}

// Digests of files already hashed, so that a file tried against several
// image types is read once. A digest is kept only for a file whose last
// change lies three seconds or more before the hash began: file times advance
// in coarse steps (two seconds on FAT media), so a file changed just now
// could change again, at the same size, without its times telling.
class DigestMemo {
 public:
  int Hash(const std::string& path, std::string& hex) {
    const std::optional<FileIdentity> before = IdentityOf(path);
    if (before) {
      const std::lock_guard lock(mutex_);
      auto it = digests_.find(path);
      if (it != digests_.end() && it->second.identity == *before) {
        hex = it->second.hex;
        return kMd5Ok;
      }
    }
    const int64_t started = NowNanoseconds();
    const int rc = Md5HexOfFile(path, hex);
    if (rc != kMd5Ok || !before) return rc;
    constexpr int64_t kSettled = 3'000'000'000;
    const bool settled = std::max(before->modified, before->changed) <= started - kSettled;
    if (settled && IdentityOf(path) == before) {
      const std::lock_guard lock(mutex_);
      if (digests_.size() >= kMaxEntries) digests_.clear();
      digests_[path] = Entry{*before, hex};
    }
    return rc;
  }

 private:
  static constexpr size_t kMaxEntries = 256;
  struct Entry {
    FileIdentity identity;
    std::string hex;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> digests_;
};

}  // namespace

std::string GetFileNameFromPath(std::string_view path) {
  const size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

int VerifyFileMD5(const std::string& path, const std::string& expected) {
  static DigestMemo memo;
  std::string hex;
  const int rc = memo.Hash(path, hex);
  if (rc != kMd5Ok) return rc;
  return hex == expected ? 0 : -8;
}

int CheckMd5FileName(bool checkMd5, const std::string& path) {
  if (path.empty()) return 0;
  const std::string name = GetFileNameFromPath(path);
  if (!checkMd5) return 0;
  const size_t dash = name.rfind('-');
  if (dash == std::string::npos) return kResultNameFormatError;
  if (name.size() - dash - 1 < 32) return kResultNameFormatError;
  const int rc = VerifyFileMD5(path, name.substr(dash + 1, 32));
  if (rc == 0) return 0;
  return rc == kMd5OpenFailed ? kResultCannotOpen : kResultMd5Error;
}

}  // namespace tessaly
