#include "platform/md5.h"

#include <mbedtls/md5.h>

#include <cstdio>
#include <memory>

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
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return kMd5OpenFailed;
  Md5Context md5;
  if (mbedtls_md5_starts_ret(&md5.ctx) != 0) return kMd5HashFailed;
  unsigned char buf[1024];
  for (;;) {
    const size_t got = std::fread(buf, 1, sizeof buf, f.get());
    if (got == 0) {
      if (std::ferror(f.get())) return kMd5ReadFailed;
      break;
    }
    if (mbedtls_md5_update_ret(&md5.ctx, buf, got) != 0) return kMd5HashFailed;
  }
  unsigned char digest[16];
  if (mbedtls_md5_finish_ret(&md5.ctx, digest) != 0) return kMd5HashFailed;
  hex = ToHex(digest);
  return kMd5Ok;
}

}  // namespace tessaly
