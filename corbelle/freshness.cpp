/*
 * Reads modification times with stat and decides whether the binary must be rebuilt. A missing or
 * unreadable binary settles the answer at once; otherwise its time is compared with the later of
 * the two source times.
 */
#include "corbelle/freshness.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace corbelle {
namespace {

int64_t SourceSeconds(const FileTime& time) {
  return time.state == FileTimeState::kPresent ? time.seconds : 0;
}

}  // namespace

FileTime ReadFileTime(const char* path) {
  struct stat status {};
  if (stat(path, &status) != 0) {
    return {errno == ENOENT ? FileTimeState::kMissing : FileTimeState::kUnreadable, 0};
  }
  return {FileTimeState::kPresent, static_cast<int64_t>(status.st_mtim.tv_sec)};
}

Freshness DecideFreshness(const FileTime& source, const FileTime& header, const FileTime& binary) {
  switch (binary.state) {
    case FileTimeState::kMissing:
      return Freshness::kFirstRun;
    case FileTimeState::kUnreadable:
      return Freshness::kRebuild;
    case FileTimeState::kPresent:
      break;
  }
  const int64_t newestSource = std::max(SourceSeconds(source), SourceSeconds(header));
  // Equal seconds mean a rebuild, so a source saved in the same second as the binary is not
  // missed.
  return binary.seconds > newestSource ? Freshness::kUpToDate : Freshness::kRebuild;
}

}  // namespace corbelle
