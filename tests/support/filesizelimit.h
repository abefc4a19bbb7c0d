#pragma once
// A full disk on any machine: while a FileSizeLimit lives, no file of this
// process can grow past `bytes` (setrlimit(RLIMIT_FSIZE) on the soft limit),
// and SIGXFSZ is ignored, so a write past the limit fails with EFBIG instead
// of ending the process. Both are restored when it goes out of scope. The
// limit is process-wide: tests that use it run it around one call on the
// test's own thread (CTest runs each test in its own process).
#include <sys/resource.h>

#include <csignal>
#include <cstdint>

namespace tessaly::test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t bytes) {
    ok_ = ::getrlimit(RLIMIT_FSIZE, &saved_) == 0;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ok_ = ok_ && ::sigaction(SIGXFSZ, &ignore, &savedAction_) == 0;
    if (!ok_) return;
    struct rlimit limit = saved_;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    if (saved_.rlim_max != RLIM_INFINITY && limit.rlim_cur > saved_.rlim_max) limit.rlim_cur = saved_.rlim_max;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::sigaction(SIGXFSZ, &savedAction_, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  // False when the limit could not be set (the test should fail, not skip).
  bool ok() const { return ok_; }

 private:
  struct rlimit saved_ {};
  struct sigaction savedAction_ {};
  bool ok_ = false;
};

}  // namespace tessaly::test
