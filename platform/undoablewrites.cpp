#include "platform/undoablewrites.h"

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

bool UndoableWrites::MakeFolder(const fs::path& folder, std::string& cause) {
  madeFolders_.reserve(madeFolders_.size() + 1);
  fs::path made = folder;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    // A link would send the files wherever it points.
    cause = ShownName(folder.string()) + (S_ISLNK(st.st_mode) ? " is a link, not a folder" : " is a file, not a folder");
    return false;
  }
  if (::mkdir(folder.c_str(), 0777) != 0) {
    cause = "the folder " + ShownName(folder.string()) + " cannot be made: " + std::generic_category().message(errno);
    return false;
  }
  madeFolders_.push_back(std::move(made));
  return true;
}

bool UndoableWrites::Claim(const fs::path& path, std::string& cause) {
  claimed_.reserve(claimed_.size() + 1);
  Claimed entry{.path = path, .aside = {}};
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      cause = ShownName(path.string()) + " is a folder, not a file name";
      return false;
    }
    // A name of its own beside it, made as any temporary is, which the
    // rename then takes over.
    CheckedFileWriter reserve;
    if (!reserve.OpenIn(path.has_parent_path() ? path.parent_path() : fs::path("."))) {
      cause = reserve.cause();
      return false;
    }
    fs::path aside = reserve.Release();
    if (aside.empty()) {
      cause = reserve.cause();
      return false;
    }
    if (::rename(path.c_str(), aside.c_str()) != 0) {
      const int error = errno;
      ::unlink(aside.c_str());
      cause = ShownName(path.string()) + " cannot be moved aside to be replaced: " + std::generic_category().message(error);
      return false;
    }
    entry.aside = std::move(aside);
  }
  claimed_.push_back(std::move(entry));
  return true;
}

void UndoableWrites::Keep() noexcept {
  for (const Claimed& c : claimed_)
    if (!c.aside.empty()) ::unlink(c.aside.c_str());
  claimed_.clear();
  madeFolders_.clear();
}

void UndoableWrites::Undo() noexcept {
  for (auto it = claimed_.rbegin(); it != claimed_.rend(); ++it) {
    if (it->aside.empty()) {
      ::unlink(it->path.c_str());
    } else {
      // The rename replaces whatever the run wrote there.
      ::rename(it->aside.c_str(), it->path.c_str());
    }
  }
  for (auto it = madeFolders_.rbegin(); it != madeFolders_.rend(); ++it) ::rmdir(it->c_str());
  claimed_.clear();
  madeFolders_.clear();
}

}  // namespace tessaly
