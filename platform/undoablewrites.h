#pragma once
// The files and folders of a run that writes straight to its final names
// (an unpack, whose later steps read what it wrote), kept so that a run
// that stops puts the folder back as it was: the folders it made are
// removed, the files it wrote are removed and the ones they replaced are
// put back.
//
// No name is ever without its file. Every path is claimed before the run's
// first write: a file already at a claimed name gets a second name beside
// it (a hard link under a temporary name), and stays at its own until the
// run's new file is renamed over it. So a run killed at any moment leaves
// each name its earlier bytes or its new ones, and at worst a temporary
// name that holds earlier bytes. Where the file system has no hard links,
// the second name holds a copy instead.
//
// An undo touches only a name that still holds the file this run wrote
// there: one that another writer has replaced since, or that was never
// written, stays as it is. The run's files are known by their identity
// (device and inode), which CheckedFileWriter reports as it names each file
// on the thread that made the UndoableWrites. Undoing and keeping allocate
// nothing, so a run that stops for want of memory is undone from its
// destructor as it unwinds.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tessaly {

class UndoableWrites {
 public:
  // From now on until it is destroyed, the files CheckedFileWriter names on
  // this thread are noted against its claims.
  UndoableWrites();
  ~UndoableWrites();
  UndoableWrites(const UndoableWrites&) = delete;
  UndoableWrites& operator=(const UndoableWrites&) = delete;

  // `folder` exists afterwards: made (one level deep) when it is missing,
  // and then removed by Undo() if it is empty by then. false with `cause`
  // when a link or a file is in its place, or it cannot be made.
  bool MakeFolder(const std::filesystem::path& folder, std::string& cause);
  // `path` is to be written by the run: a file there (or a link) gets its
  // second name now, and what the run then writes at `path` is removed by
  // Undo(). false with `cause` (nothing changed) when a folder is there or
  // no second name can be made.
  bool Claim(const std::filesystem::path& path, std::string& cause);
  // The run is done: the second names are removed, and nothing is undone
  // any more.
  void Keep() noexcept;
  // Puts back what the run changed since the first claim, newest first. A
  // step that the disk refuses is skipped (UndoFailures() names it); the
  // rest is still undone. Only the first call does anything.
  void Undo() noexcept;
  // After Undo(): a line for each name the disk did not let it put back
  // ("<path> could not be put back: <why>; its earlier bytes are in
  // <second name>") or rid of the run's file; empty when it put back all.
  std::string UndoFailures() const;

  // Called by CheckedFileWriter once `path` holds the file of that device
  // and inode.
  static void Named(const std::filesystem::path& path, uint64_t device, uint64_t inode) noexcept;

 private:
  struct Claimed {
    std::filesystem::path path;
    std::filesystem::path second;  // a second name of what was there; empty when nothing was
    uint64_t device = 0;           // the file the run named at `path`, when `named`
    uint64_t inode = 0;
    bool named = false;
    int error = 0;  // why undoing it failed
  };
  std::vector<Claimed> claimed_;
  std::vector<std::filesystem::path> madeFolders_;
  UndoableWrites* outer_ = nullptr;
  bool settled_ = false;  // kept or undone
};

// Test seam: `hook` runs after each claim and after each claimed name takes
// the run's file (with that path), and as an undo begins (with an empty
// path), so that a test can act there as another process could, or stop
// the process; empty turns it off.
enum class UndoableStep { kClaimed, kNamed, kUndoing };
void SetUndoableWritesHookForTesting(std::function<void(UndoableStep, const std::filesystem::path&)> hook);

}  // namespace tessaly
