#pragma once
// Helpers for tests of how inputs are read: a change to a file behind the
// program's back, and the bytes this process has read.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

namespace tessaly::test {

// Bytes read() and its kin have delivered to this process so far, from the
// page cache or not.
inline uint64_t BytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// Flips one byte in the middle of the file, in place at the same length,
// and moves its modification time on, as a tool rewriting the file would
// (so the change shows even within one step of the file clock).
inline void ChangeInPlace(const std::filesystem::path& path) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekg(0, std::ios::end);
  const std::streamoff middle = file.tellg() / 2;
  char byte = 0;
  file.seekg(middle);
  file.get(byte);
  file.seekp(middle);
  file.put(static_cast<char>(byte ^ 0x5A));
  file.close();
  const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 10, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace tessaly::test
