#include "platform/md5.h"

#include <mbedtls/md5.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/inputfile.h"

namespace tessaly {
namespace {

std::string ToHex(const unsigned char (&digest)[16]) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (unsigned char b : digest) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

// Files are hashed in pieces of this size.
constexpr size_t kHashPiece = size_t{1} << 20;

struct Md5Context {
  mbedtls_md5_context ctx;
  Md5Context() { mbedtls_md5_init(&ctx); }
  ~Md5Context() { mbedtls_md5_free(&ctx); }
};

}  // namespace

std::string Md5Hex(std::span<const uint8_t> data) {
  unsigned char digest[16];
  mbedtls_md5_ret(data.data(), data.size(), digest);
  return ToHex(digest);
}

int Md5HexOfFile(const std::filesystem::path& path, std::string& hex) {
  uint64_t size = 0;
  std::string refused;
  const int fd = OpenInputFile(path, size, refused);
  if (fd < 0) return kMd5OpenFailed;
  const struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  Md5Context md5;
  if (mbedtls_md5_starts_ret(&md5.ctx) != 0) return kMd5HashFailed;
  // One buffer per thread, kept between calls: hashing a set of image files
  // allocates it once.
  thread_local std::vector<unsigned char> buf;
  if (buf.empty()) buf.resize(kHashPiece);
  for (;;) {
    const ssize_t got = ::read(fd, buf.data(), buf.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return kMd5ReadFailed;
    }
    if (got == 0) break;
    if (mbedtls_md5_update_ret(&md5.ctx, buf.data(), static_cast<size_t>(got)) != 0) return kMd5HashFailed;
  }
  unsigned char digest[16];
  if (mbedtls_md5_finish_ret(&md5.ctx, digest) != 0) return kMd5HashFailed;
  hex = ToHex(digest);
  return kMd5Ok;
}

}  // namespace tessaly
