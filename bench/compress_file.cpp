// Compresses one file into the block format, as a packet builder compresses
// an image's payload, or expands such a file: for timing the compressor and
// the expansion from the command line against other tools on the same bytes
// (bench/pack_bench.sh).
//   compress_file INPUT OUTPUT       compress; blocks are encoded while the
//                                    rest of INPUT is still being read
//   compress_file -d INPUT OUTPUT    expand
// Threads as MPTESSALY_THREADS says (the hardware's count when unset).
// OUTPUT is written as a shell redirect writes a tool's output (no
// temporary, no sync), so the timing is that of the coding, as xz's is.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/blockcompress.h"
#include "platform/freshmemory.h"

namespace {

// A file read into memory on a thread of its own, in order; readers wait
// for the bytes they need.
class ArrivingFile {
 public:
  bool Open(const char* path) {
    fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > UINT32_MAX) return false;
    size_ = static_cast<size_t>(st.st_size);
    bytes_ = tessaly::AllocateFreshBytes(size_);
    if (!bytes_) return false;
    reader_ = std::jthread([this] { Read(); });
    return true;
  }
  ~ArrivingFile() {
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  std::span<const uint8_t> bytes() const { return {bytes_.get(), size_}; }
  // True once bytes [0, end) are there; false when the read failed first.
  bool Await(size_t end) {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return failed_ || there_ >= end; });
    return there_ >= end;
  }

 private:
  void Read() {
    constexpr size_t kPiece = size_t{1} << 20;
    size_t at = 0;
    while (at < size_) {
      const ssize_t n = ::read(fd_, bytes_.get() + at, std::min(kPiece, size_ - at));
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard lock(mutex_);
      if (n <= 0) {
        failed_ = true;
        arrived_.notify_all();
        return;
      }
      there_ = at += static_cast<size_t>(n);
      arrived_.notify_all();
    }
  }

  int fd_ = -1;
  size_t size_ = 0;
  tessaly::FreshBytes bytes_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  size_t there_ = 0;
  bool failed_ = false;
  std::jthread reader_;
};

// An output file written as a shell redirect writes a tool's output: created
// or truncated, no temporary, no sync.
class PlainOutput {
 public:
  explicit PlainOutput(const char* path) : fd_(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {}
  ~PlainOutput() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Appends `data`; once a write fails, the rest is dropped and Close fails.
  void Append(std::span<const uint8_t> data) {
    while (fd_ >= 0 && ok_ && !data.empty()) {
      const ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      ok_ = n > 0;
      if (ok_) data = data.subspan(static_cast<size_t>(n));
    }
  }
  bool Close() {
    const bool closed = fd_ >= 0 && ::close(fd_) == 0;
    fd_ = -1;
    return closed && ok_;
  }

 private:
  int fd_;
  bool ok_ = true;
};

// Writes `data` to `path`, created or truncated; false when that fails.
bool WritePlain(const char* path, std::span<const uint8_t> data) {
  PlainOutput out(path);
  out.Append(data);
  return out.Close();
}

int Compress(const char* from, const char* to) {
  ArrivingFile in;
  if (!in.Open(from)) {
    std::fprintf(stderr, "compress_file: cannot read %s\n", from);
    return 1;
  }
  const size_t bound = tessaly::CompressedImageBound(static_cast<uint32_t>(in.bytes().size()));
  const tessaly::FreshBytes out = tessaly::AllocateFreshBytes(bound);
  if (!out) {
    std::fprintf(stderr, "compress_file: out of memory\n");
    return 1;
  }
  uint32_t length = 0;
  tessaly::CompressOptions options;
  options.awaitInput = [&in](size_t end) { return in.Await(end); };
  if (const int r = tessaly::CompressImage(in.bytes(), {out.get(), bound}, length, options);
      r != tessaly::kCompressOk) {
    std::fprintf(stderr, "compress_file: compression failed (%d)\n", r);
    return 1;
  }
  if (!WritePlain(to, std::span<const uint8_t>(out.get(), length))) {
    std::fprintf(stderr, "compress_file: cannot write %s\n", to);
    return 1;
  }
  return 0;
}

int Expand(const char* from, const char* to) {
  // The expansion needs the whole image: it is read into storage that is
  // never zero-filled first.
  ArrivingFile in;
  if (!in.Open(from) || !in.Await(in.bytes().size())) {
    std::fprintf(stderr, "compress_file: cannot read %s\n", from);
    return 1;
  }
  // The output is written in pieces as the blocks expand in order, so most
  // of it is out by the time the last block is done.
  constexpr size_t kPiece = size_t{1} << 20;
  PlainOutput file(to);
  size_t written = 0;
  const auto write = [&](std::span<const uint8_t> expanded) {
    if (expanded.size() - written < kPiece) return;
    file.Append(expanded.subspan(written));
    written = expanded.size();
  };
  tessaly::ExpandedBytes out;
  if (const int r = tessaly::ExpandImage(in.bytes(), UINT32_MAX, out, 0, write);
      r != 0 || (out.empty() && !in.bytes().empty())) {
    std::fprintf(stderr, "compress_file: %s does not expand (%d)\n", from, r);
    return 1;
  }
  file.Append(std::span<const uint8_t>(out).subspan(written));
  if (!file.Close()) {
    std::fprintf(stderr, "compress_file: cannot write %s\n", to);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3) return Compress(argv[1], argv[2]);
  if (argc == 4 && std::string(argv[1]) == "-d") return Expand(argv[2], argv[3]);
  std::fputs("usage: compress_file [-d] INPUT OUTPUT\n", stderr);
  return 2;
}
