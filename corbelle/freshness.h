// Deciding whether flash_avl.bin must be rebuilt from its sources.
#pragma once

#include <cstdint>

namespace corbelle {

enum class FileTimeState {
  kPresent,     // the time was read
  kMissing,     // the file does not exist
  kUnreadable,  // its status could not be read for another reason
};

struct FileTime {
  FileTimeState state = FileTimeState::kMissing;
  int64_t seconds = 0;  // whole seconds of the modification time when present
};

// The modification time of `path` in whole seconds.
FileTime ReadFileTime(const char* path);

enum class Freshness {
  kFirstRun,  // no binary yet: build it
  kRebuild,   // a source is not older than the binary, or its time is unknown
  kUpToDate,  // the binary is strictly later than both sources
};

// A source that does not exist (or whose time cannot be read) counts as time 0.
Freshness DecideFreshness(const FileTime& source, const FileTime& header, const FileTime& binary);

}  // namespace corbelle
