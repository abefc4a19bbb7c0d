#include "platform/files.h"

#include <memory>
#include <system_error>

namespace tessaly {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

FilePtr OpenRead(const std::filesystem::path& path) {
  return FilePtr(std::fopen(path.c_str(), "rb"));
}

}  // namespace

std::optional<std::vector<uint8_t>> ReadWholeFile(const std::filesystem::path& path) {
  FilePtr f = OpenRead(path);
  if (!f) return std::nullopt;
  std::vector<uint8_t> data;
  uint8_t chunk[65536];
  for (;;) {
    const size_t got = std::fread(chunk, 1, sizeof chunk, f.get());
    data.insert(data.end(), chunk, chunk + got);
    if (got < sizeof chunk) {
      if (std::ferror(f.get())) return std::nullopt;
      break;
    }
  }
  return data;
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
