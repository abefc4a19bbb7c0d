#pragma once
// Checked file helpers. Inputs are opened read-only; every write is checked
// through to the close, and a failed write removes the partial file.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessaly {

// The whole file, or nullopt when it cannot be opened or read.
std::optional<std::vector<uint8_t>> ReadWholeFile(const std::filesystem::path& path);

// Reserves room for `size` bytes in an empty buffer that is about to be
// filled. A fresh buffer of several MiB costs one page fault per 4 KiB page
// as it is first written, which is much of what filling it costs; such a
// buffer is asked to be backed by huge pages instead. The request is a hint:
// where the system declines it nothing changes. Throws as reserve() does.
void ReserveFreshBuffer(std::vector<uint8_t>& buffer, size_t size);

// An input file read in consecutive parts, each straight into the buffer it
// belongs in, so that nothing is read twice or copied after the read. The
// size is the one fstat gave when the file was opened; a file that grows or
// shrinks afterwards shows as a short read or as bytes left at the end, and
// the caller then falls back to reading it whole.
class FileReader {
 public:
  FileReader() = default;
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Opens a regular file read-only (platform/inputfile.h): false when it
  // cannot be opened or is anything else (a FIFO, a device, a folder).
  bool Open(const std::filesystem::path& path);
  // The size at Open(); nullopt when nothing is open.
  std::optional<uint64_t> size() const { return size_; }
  // Reads exactly `out.size()` bytes: false when the file ends first or a
  // read fails.
  bool ReadExact(std::span<uint8_t> out);
  // True when nothing follows what was read; false as well when the check
  // cannot read.
  bool AtEnd();

 private:
  int fd_ = -1;
  std::optional<uint64_t> size_;
};

// Exactly `size` bytes: the start of the file, zero-padded when the file is
// shorter. nullopt when the file cannot be opened or a read fails.
std::optional<std::vector<uint8_t>> ReadFilePrefix(const std::filesystem::path& path, size_t size);

// Writes `data` as the whole content of `path`. On any failure the partial
// file is removed and false is returned.
bool WriteFileChecked(const std::filesystem::path& path, std::span<const uint8_t> data);

// A file written in pieces. Nothing is kept unless Commit() succeeds: the
// destructor removes a file that was opened but not committed.
class CheckedFileWriter {
 public:
  CheckedFileWriter() = default;
  ~CheckedFileWriter();
  CheckedFileWriter(const CheckedFileWriter&) = delete;
  CheckedFileWriter& operator=(const CheckedFileWriter&) = delete;

  bool Open(const std::filesystem::path& path);
  bool Write(std::span<const uint8_t> data);
  bool WriteZeros(size_t count);
  // Flushes and closes; false (and the file removed) when any step failed.
  bool Commit();
  // Closes and removes the file.
  void Abandon();
  bool ok() const { return ok_; }

 private:
  std::FILE* file_ = nullptr;
  std::filesystem::path path_;
  bool ok_ = false;
};

}  // namespace tessaly
