#include "platform/files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <system_error>

#include "platform/inputfile.h"
#include "platform/trace.h"

namespace tessaly {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

// The most one read() is asked for.
constexpr size_t kMaxReadPiece = size_t{1} << 30;

// Only regular files are read (platform/inputfile.h); the reason for a
// refusal goes to the trace.
int OpenInputTraced(const std::filesystem::path& path, uint64_t& size) {
  std::string error;
  const int fd = OpenInputFile(path, size, error);
  if (fd < 0) TESSALY_TRACE("input refused: " + error + "\n");
  return fd;
}

FilePtr OpenRead(const std::filesystem::path& path) {
  uint64_t size = 0;
  const int fd = OpenInputTraced(path, size);
  if (fd < 0) return nullptr;
  FilePtr file(::fdopen(fd, "rb"));
  if (!file) ::close(fd);
  return file;
}

}  // namespace

std::optional<std::vector<uint8_t>> ReadWholeFile(const std::filesystem::path& path) {
  uint64_t known = 0;
  const int fd = OpenInputTraced(path, known);
  if (fd < 0) return std::nullopt;
  const FdCloser closer{fd};
  // Read straight into a buffer of the size fstat gave; a file that grows
  // meanwhile is read on to its end.
  if (known > SIZE_MAX / 2) return std::nullopt;
  std::vector<uint8_t> data;
  try {
    data.resize(static_cast<size_t>(known));
    size_t got = 0;
    uint8_t probe[4096];
    for (;;) {
      // Once the buffer is full a small read tells the end from more bytes,
      // so a file of the size fstat gave is never copied to a larger buffer.
      const bool full = got == data.size();
      uint8_t* to = full ? probe : data.data() + got;
      const size_t want = full ? sizeof probe : std::min<size_t>(data.size() - got, kMaxReadPiece);
      const ssize_t n = ::read(fd, to, want);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      if (n == 0) break;
      if (full) data.insert(data.end(), probe, probe + n);
      got += static_cast<size_t>(n);
    }
    data.resize(got);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  return data;
}

void ReserveFreshBuffer(std::vector<uint8_t>& buffer, size_t size) {
  buffer.reserve(size);
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  if (buffer.capacity() < 2 * kHugePage) return;
  // Whole pages inside the allocation; the kernel backs the 2 MiB spans
  // among them with huge pages as they are first touched.
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<uintptr_t>(buffer.data());
  const uintptr_t first = (start + page - 1) / page * page;
  const uintptr_t last = (start + buffer.capacity()) / page * page;
  ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileReader::Open(const std::filesystem::path& path) {
  if (fd_ >= 0) ::close(fd_);
  size_.reset();
  uint64_t size = 0;
  fd_ = OpenInputTraced(path, size);
  if (fd_ < 0) return false;
  size_ = size;
  return true;
}

bool FileReader::ReadExact(std::span<uint8_t> out) {
  if (fd_ < 0) return false;
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd_, out.data() + got, std::min(out.size() - got, kMaxReadPiece));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool FileReader::AtEnd() {
  uint8_t probe;
  for (;;) {
    if (fd_ < 0) return false;
    const ssize_t n = ::read(fd_, &probe, 1);
    if (n < 0 && errno == EINTR) continue;
    return n == 0;
  }
}

std::optional<std::vector<uint8_t>> ReadFilePrefix(const std::filesystem::path& path, size_t size) {
  FilePtr f = OpenRead(path);
  if (!f) return std::nullopt;
  std::vector<uint8_t> data(size, 0);
  const size_t got = std::fread(data.data(), 1, size, f.get());
  if (got < size && std::ferror(f.get())) return std::nullopt;
  return data;
}

bool WriteFileChecked(const std::filesystem::path& path, std::span<const uint8_t> data) {
  CheckedFileWriter w;
  return w.Open(path) && w.Write(data) && w.Commit();
}

CheckedFileWriter::~CheckedFileWriter() {
  if (file_) Abandon();
}

bool CheckedFileWriter::Open(const std::filesystem::path& path) {
  if (file_) Abandon();
  path_ = path;
  file_ = std::fopen(path.c_str(), "wb");
  ok_ = file_ != nullptr;
  return ok_;
}

bool CheckedFileWriter::Write(std::span<const uint8_t> data) {
  if (!file_ || !ok_) return false;
  if (!data.empty() && std::fwrite(data.data(), 1, data.size(), file_) != data.size()) ok_ = false;
  return ok_;
}

bool CheckedFileWriter::WriteZeros(size_t count) {
  static const uint8_t zeros[4096] = {};
  while (count > 0 && ok_) {
    const size_t n = count < sizeof zeros ? count : sizeof zeros;
    Write(std::span<const uint8_t>(zeros, n));
    count -= n;
  }
  return ok_;
}

bool CheckedFileWriter::Commit() {
  if (!file_) return false;
  if (std::fflush(file_) != 0) ok_ = false;
  if (std::fclose(file_) != 0) ok_ = false;
  file_ = nullptr;
  if (!ok_) {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  return ok_;
}

void CheckedFileWriter::Abandon() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  ok_ = false;
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

}  // namespace tessaly
