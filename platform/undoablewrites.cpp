/*
 * Records the folders and files a run makes or replaces so that they can be rolled back. Claim
 * keeps an earlier file under a second name, and Named, called by the writer on the constructing
 * thread, records the identity of the run's new file at a claimed name. Then either Keep drops the
 * second names, or Undo (also run by the destructor) restores them newest first and removes the
 * folders made. A thread-local pointer chains nested instances, so Named reaches the most recently
 * constructed one still alive on its thread.
 */
#include "platform/undoablewrites.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "platform/files.h"
#include "platform/showntext.h"

namespace tessaly {

namespace fs = std::filesystem;

namespace {

// The newest live instance on this thread; each constructor puts itself here and its destructor
// restores outer_, so instances nest like a stack.
thread_local UndoableWrites* activeWrites = nullptr;

std::function<void(UndoableStep, const fs::path&)>& TestHook() {
  static std::function<void(UndoableStep, const fs::path&)> hook;
  return hook;
}

void AtStep(UndoableStep step, const fs::path& path) {
  if (TestHook()) TestHook()(step, path);
}

std::string SystemText(int error) { return std::generic_category().message(error); }

// Where a file cannot have a second name (no hard links on its file system),
// a copy of its bytes and permissions under a temporary name beside it:
// `second` on success, else false with `cause` and nothing left.
bool CopyUnderTemporaryName(const fs::path& path, const struct stat& st, fs::path& second, std::string& cause) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    cause = ShownName(path.string()) + " cannot be read to be kept until it is replaced: " + SystemText(errno);
    return false;
  }
  CheckedFileWriter copy;
  bool ok = copy.OpenIn(path.has_parent_path() ? path.parent_path() : fs::path("."));
  // A 64 KiB buffer on the stack, so the copy loop itself allocates nothing for the data.
  uint8_t buffer[1 << 16];
  while (ok) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried rather than taken for a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      cause = ShownName(path.string()) + " cannot be read to be kept until it is replaced: " + SystemText(errno);
      ok = false;
      break;
    }
    if (n == 0) break;
    ok = copy.Write(std::span<const uint8_t>(buffer, static_cast<size_t>(n)));
  }
  ::close(fd);
  if (ok) ok = copy.SetMode(st.st_mode);
  if (ok) second = copy.Release();
  // An empty released path also counts as failure; the writer's cause is used only when reading
  // left cause empty, and the writer is then abandoned.
  if (!ok || second.empty()) {
    if (cause.empty()) cause = copy.cause();
    copy.Abandon();
    return false;
  }
  return true;
}

}  // namespace

// Links this instance in front of whatever instance was active on this thread.
UndoableWrites::UndoableWrites() : outer_(activeWrites) { activeWrites = this; }

// A run that was neither kept nor undone is undone here, before the thread's active instance goes
// back to the outer one.
UndoableWrites::~UndoableWrites() {
  Undo();
  activeWrites = outer_;
}

bool UndoableWrites::MakeFolder(const fs::path& folder, std::string& cause) {
  // Reserving before mkdir means the push_back afterwards needs no allocation, so a folder that
  // was made gets recorded.
  madeFolders_.reserve(madeFolders_.size() + 1);
  fs::path made = folder;
  struct stat st {};
  // lstat rather than stat, so a symlink at the name is seen as itself and refused instead of
  // followed.
  if (::lstat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    // A link would send the files wherever it points.
    cause = ShownName(folder.string()) + (S_ISLNK(st.st_mode) ? " is a link, not a folder" : " is a file, not a folder");
    return false;
  }
  if (::mkdir(folder.c_str(), 0777) != 0) {
    cause = "the folder " + ShownName(folder.string()) + " cannot be made: " + SystemText(errno);
    return false;
  }
  madeFolders_.push_back(std::move(made));
  return true;
}

bool UndoableWrites::Claim(const fs::path& path, std::string& cause) {
  // Reserved before any disk change, so the push_back after a second name exists needs no
  // allocation.
  claimed_.reserve(claimed_.size() + 1);
  Claimed entry;
  entry.path = path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      cause = ShownName(path.string()) + " is a folder, not a file name";
      return false;
    }
    fs::path second;
    if (LinkUnderTemporaryName(path, second) != 0) {
      const int error = errno;
      // These errors are taken to mean the file system refuses hard links; only then, and only for
      // a regular file, is a byte copy made instead.
      const bool noLinks = error == EPERM || error == EOPNOTSUPP || error == EMLINK;
      if (!noLinks || !S_ISREG(st.st_mode)) {
        cause = ShownName(path.string()) + " cannot be kept under a second name until it is replaced: " +
                SystemText(error);
        return false;
      }
      if (!CopyUnderTemporaryName(path, st, second, cause)) return false;
    }
    // Stays empty when nothing existed at path; Undo then removes the run's file instead of
    // putting an earlier one back.
    entry.second = std::move(second);
  }
  claimed_.push_back(std::move(entry));
  AtStep(UndoableStep::kClaimed, path);
  return true;
}

void UndoableWrites::Named(const fs::path& path, uint64_t device, uint64_t inode) noexcept {
  UndoableWrites* writes = activeWrites;
  // Nothing is recorded without an active instance or once it is kept or undone. Only the first
  // not-yet-named claim with an equal native path is updated, so a path claimed once and named
  // twice keeps the identity from the first call.
  if (!writes || writes->settled_) return;
  for (Claimed& c : writes->claimed_) {
    if (c.named || c.path.native() != path.native()) continue;
    c.device = device;
    c.inode = inode;
    c.named = true;
    AtStep(UndoableStep::kNamed, path);
    return;
  }
}

void UndoableWrites::Keep() noexcept {
  if (settled_) return;
  settled_ = true;
  // Only the second names go; the run's files stay at their names.
  for (const Claimed& c : claimed_)
    if (!c.second.empty()) ::unlink(c.second.c_str());
}

void UndoableWrites::Undo() noexcept {
  if (settled_) return;
  settled_ = true;
  AtStep(UndoableStep::kUndoing, {});
  for (auto it = claimed_.rbegin(); it != claimed_.rend(); ++it) {
    struct stat st {};
    // The name counts as the run's only if it still holds the device and inode recorded by Named;
    // any other file there is left untouched.
    const bool ours = it->named && ::lstat(it->path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_dev) == it->device &&
                      static_cast<uint64_t>(st.st_ino) == it->inode;
    if (!ours) {
      // Never written, or another writer's since: the name stays as it is.
      if (!it->second.empty()) ::unlink(it->second.c_str());
    } else if (it->second.empty()) {
      // No earlier file, so the run's file is just removed; an error is stored for UndoFailures
      // and the loop goes on.
      if (::unlink(it->path.c_str()) != 0) it->error = errno;
    } else if (::rename(it->second.c_str(), it->path.c_str()) != 0) {
      // The earlier bytes stay under the second name, which the box names.
      it->error = errno;
    }
  }
  // Folders go newest first, so a nested folder goes before its parent; rmdir fails on a folder
  // that is not empty, which leaves it in place, and its errors are not recorded.
  for (auto it = madeFolders_.rbegin(); it != madeFolders_.rend(); ++it) ::rmdir(it->c_str());
}

// One line per claim with a stored error, in claim order; a claim without a second name can only
// have failed to be removed.
std::string UndoableWrites::UndoFailures() const {
  std::string lines;
  for (const Claimed& c : claimed_) {
    if (c.error == 0) continue;
    if (c.second.empty()) {
      lines += ShownName(c.path.string()) + " could not be removed: " + SystemText(c.error) + "\r\n";
    } else {
      lines += ShownName(c.path.string()) + " could not be put back: " + SystemText(c.error) +
               "; its earlier bytes are in " + ShownName(c.second.string()) + "\r\n";
    }
  }
  return lines;
}

void SetUndoableWritesHookForTesting(std::function<void(UndoableStep, const fs::path&)> hook) {
  TestHook() = std::move(hook);
}

}  // namespace tessaly
