#pragma once
// The files and folders of a run that writes straight to its final names
// (an unpack, whose later steps read what it wrote), kept so that a run
// that stops puts the folder back as it was: the folders it made are
// removed, the files it wrote are removed and the ones they replaced are
// put back.
//
// Every path is claimed before the run's first write: a file already at a
// claimed name is moved aside to a temporary name beside it, and put back
// when the run is undone, or removed when it is kept. Undoing and keeping
// allocate nothing, so a run that stops for want of memory is undone from
// its destructor as it unwinds.
#include <filesystem>
#include <string>
#include <vector>

namespace tessaly {

class UndoableWrites {
 public:
  UndoableWrites() = default;
  ~UndoableWrites() { Undo(); }
  UndoableWrites(const UndoableWrites&) = delete;
  UndoableWrites& operator=(const UndoableWrites&) = delete;

  // `folder` exists afterwards: made (one level deep) when it is missing,
  // and then removed by Undo(). false with `cause` when a link or a file is
  // in its place, or it cannot be made.
  bool MakeFolder(const std::filesystem::path& folder, std::string& cause);
  // `path` is to be written by the run: a file there (or a link) is moved
  // aside now, and what the run leaves at `path` is removed by Undo(). false
  // with `cause` (nothing changed) when a folder is there or the file cannot
  // be moved aside.
  bool Claim(const std::filesystem::path& path, std::string& cause);
  // The run is done: the files moved aside are removed, and nothing is
  // undone any more.
  void Keep() noexcept;
  // Puts back what the run changed since the first claim, newest first. A
  // step that the disk refuses is skipped; the rest is still undone.
  void Undo() noexcept;

 private:
  struct Claimed {
    std::filesystem::path path;
    std::filesystem::path aside;  // empty when nothing was there
  };
  std::vector<Claimed> claimed_;
  std::vector<std::filesystem::path> madeFolders_;
};

}  // namespace tessaly
