#include "platform/md5.h"

#include <mbedtls/md5.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/failure.h"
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

// Files are read for their digest in pieces of this size: larger pieces
// save no measurable time.
constexpr size_t kFileHashPiece = size_t{64} << 10;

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

std::string Md5Hex(BytePieces pieces) {
  Md5Stream md5;
  for (const auto piece : pieces) md5.Update(piece);
  return md5.Finish().value_or(std::string());
}

struct Md5Stream::Context : Md5Context {};

Md5Stream::Md5Stream() : context_(std::make_unique<Context>()) {
  ok_ = mbedtls_md5_starts_ret(&context_->ctx) == 0;
}

Md5Stream::~Md5Stream() = default;

bool Md5Stream::Update(std::span<const uint8_t> piece) {
  if (ok_ && !piece.empty()) ok_ = mbedtls_md5_update_ret(&context_->ctx, piece.data(), piece.size()) == 0;
  return ok_;
}

std::optional<std::string> Md5Stream::Finish() {
  unsigned char digest[16];
  if (!ok_ || mbedtls_md5_finish_ret(&context_->ctx, digest) != 0) return std::nullopt;
  ok_ = false;  // a stream is finished once
  return ToHex(digest);
}

// No worker to spare (none left in the share, or it could not start, for
// want of memory say): Add() hashes on the caller's thread.
BackgroundMd5::BackgroundMd5() { working_ = worker_.Start([this] { Work(); }); }

BackgroundMd5::~BackgroundMd5() {
  if (working_) Drain();
}

void BackgroundMd5::Add(std::span<const uint8_t> piece) {
  if (working_) {
    try {
      const std::lock_guard lock(mutex_);
      pending_.push_back(piece);
      changed_.notify_all();
      return;
    } catch (...) {
      // No room to queue the piece: the worker is done with what it has
      // first, so the pieces are hashed in order, then the rest here.
      Drain();
    }
  }
  md5_.Update(piece);
}

void BackgroundMd5::Drain() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
  worker_.Wait();
  working_ = false;
}

void BackgroundMd5::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return closed_ || !pending_.empty(); });
    if (pending_.empty()) return;  // closed and drained
    const std::span<const uint8_t> piece = pending_.front();
    pending_.pop_front();
    lock.unlock();
    md5_.Update(piece);
    lock.lock();
  }
}

std::optional<std::string> BackgroundMd5::Finish() {
  if (working_) Drain();
  return md5_.Finish();
}

int Md5HexOfFile(const std::filesystem::path& path, std::string& hex, const InputLimit& limit) {
  uint64_t size = 0;
  std::string refused;
  const UniqueFd fd(OpenInputFile(path, size, refused, limit));
  if (!fd) {
    NoteFailure(refused);
    return kMd5OpenFailed;
  }
  Md5Context md5;
  if (mbedtls_md5_starts_ret(&md5.ctx) != 0) return kMd5HashFailed;
  // A buffer on the call's stack: hashing a file allocates nothing. (A
  // thread_local buffer with a destructor makes the C library allocate on
  // its thread's first use, and abort when it cannot.)
  unsigned char buf[kFileHashPiece];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      // A file that cannot be read has no digest to compare: say why.
      NoteFailure(path.string() + " cannot be read: " + std::strerror(errno));
      return kMd5ReadFailed;
    }
    if (got == 0) break;
    if (mbedtls_md5_update_ret(&md5.ctx, buf, static_cast<size_t>(got)) != 0) return kMd5HashFailed;
  }
  unsigned char digest[16];
  if (mbedtls_md5_finish_ret(&md5.ctx, digest) != 0) return kMd5HashFailed;
  hex = ToHex(digest);
  return kMd5Ok;
}

}  // namespace tessaly
