/*
 * Wraps malloc, posix_memalign, open and rename, and replaces every form of operator new, so that
 * while the hook is armed each allocation is counted and the K-th one fails. Every allocation path
 * goes through FailsNow, which raises the shared counter and compares it with the target.
 * Read-only opens and renames record the current count as a mark. ArmAllocationFailure resets the
 * state, DisarmAllocationFailure stops counting, and AllocationMarks copies the marks out. All
 * bookkeeping uses atomics and a fixed array, so the hook never allocates.
 */
#include "tests/support/failingallocation.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

extern "C" {
// Our own code's C allocations, opens and renames, renamed at link time
// (-Wl,--wrap) in the programs that carry this hook.
void* __real_malloc(size_t size);
int __real_posix_memalign(void** out, size_t alignment, size_t size);
}

namespace tessaly::test {
namespace {

// Counting and marking happen only while this is set. ArmAllocationFailure clears it before
// resetting the others and sets it again last.
std::atomic<bool> g_armed{false};
std::atomic<uint64_t> g_count{0};
// This is the K of the allocation to fail. A value of 0 never matches, because counts start at 1.
std::atomic<uint64_t> g_failAt{0};
std::atomic<bool> g_failed{false};
std::atomic<bool> g_report{false};

// The marks (failingallocation.h), kept without allocating.
constexpr size_t kMaxMarks = 4096;
std::atomic<size_t> g_markCount{0};
// A fixed array because storing a mark must not allocate from inside the hook. Marks past
// kMaxMarks are dropped, while g_markCount keeps rising.
uint64_t g_marks[kMaxMarks];

void Mark() {
  if (!g_armed.load(std::memory_order_relaxed)) return;
  // fetch_add gives each mark its own slot even when threads mark at the same time.
  const size_t at = g_markCount.fetch_add(1);
  if (at < kMaxMarks) g_marks[at] = g_count.load(std::memory_order_relaxed);
}

// True for the one allocation that is to fail.
bool FailsNow() {
  if (!g_armed.load(std::memory_order_relaxed)) return false;
  // Counts are 1-based: the first allocation after arming is n = 1, so K = 3 fails the third.
  const uint64_t n = g_count.fetch_add(1, std::memory_order_relaxed) + 1;
  if (n != g_failAt.load(std::memory_order_relaxed)) return false;
  g_failed.store(true, std::memory_order_relaxed);
  // gettid equals getpid only on the process's first thread.
  if (g_report.load(std::memory_order_relaxed) && ::gettid() != ::getpid()) {
    // Said without allocating, on standard error.
    static constexpr char kLine[] = "failing allocation: on a helper thread\n";
    (void)!::write(2, kLine, sizeof kLine - 1);
  }
  return true;
}

void* Allocate(size_t size) {
  if (FailsNow()) return nullptr;
  // Size 0 is raised to 1 so that a successful zero-byte new still gets a distinct non-null block.
  return __real_malloc(size == 0 ? 1 : size);
}

void* AllocateAligned(size_t size, size_t alignment) {
  if (FailsNow()) return nullptr;
  void* bytes = nullptr;
  // posix_memalign needs an alignment of at least sizeof(void*), so a smaller request such as 4 is
  // raised to it.
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  return __real_posix_memalign(&bytes, alignment, size == 0 ? 1 : size) == 0 ? bytes : nullptr;
}

}  // namespace

void ArmAllocationFailure(uint64_t k) {
  g_armed.store(false);
  g_count.store(0);
  g_markCount.store(0);
  g_failed.store(false);
  g_failAt.store(k);
  g_armed.store(true);
}

void ReportHelperThreadFailure() { g_report.store(true); }

uint64_t DisarmAllocationFailure() {
  g_armed.store(false);
  return g_count.load();
}

bool AllocationFailureHappened() { return g_failed.load(); }

std::vector<uint64_t> AllocationMarks() {
  // Clamped because g_markCount can run past the array's end.
  return std::vector<uint64_t>(g_marks, g_marks + std::min(g_markCount.load(), kMaxMarks));
}

}  // namespace tessaly::test

using tessaly::test::Allocate;
using tessaly::test::AllocateAligned;
using tessaly::test::Mark;

extern "C" {
int __real_open(const char* path, int flags, ...);
int __real_rename(const char* from, const char* to);

int __wrap_open(const char* path, int flags, ...) {
  mode_t mode = 0;
  // The mode argument is present only with O_CREAT or O_TMPFILE. O_TMPFILE is compared with its
  // full value because it shares bits with another flag.
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  // Only read-only opens are marked, which are the reads of inputs. Renames are marked as commits.
  if ((flags & O_ACCMODE) == O_RDONLY) Mark();
  return __real_open(path, flags, mode);
}

int __wrap_rename(const char* from, const char* to) {
  Mark();
  return __real_rename(from, to);
}

void* __wrap_malloc(size_t size) { return Allocate(size); }
int __wrap_posix_memalign(void** out, size_t alignment, size_t size) {
  void* bytes = AllocateAligned(size, alignment);
  // Failure is reported through the return value, and *out is left untouched.
  if (bytes == nullptr) return ENOMEM;
  *out = bytes;
  return 0;
}
}

// The throwing forms turn null into std::bad_alloc, while the nothrow forms return null as it is.
void* operator new(size_t size) {
  if (void* bytes = Allocate(size)) return bytes;
  throw std::bad_alloc();
}
// The array forms go through the scalar path, so each allocation is counted once.
void* operator new[](size_t size) { return ::operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new(size_t size, std::align_val_t alignment) {
  if (void* bytes = AllocateAligned(size, static_cast<size_t>(alignment))) return bytes;
  throw std::bad_alloc();
}
void* operator new[](size_t size, std::align_val_t alignment) { return ::operator new(size, alignment); }
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return AllocateAligned(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return AllocateAligned(size, static_cast<size_t>(alignment));
}

// std::free fits every form, because each new above takes its memory from malloc or
// posix_memalign.
void operator delete(void* bytes) noexcept { std::free(bytes); }
void operator delete[](void* bytes) noexcept { std::free(bytes); }
void operator delete(void* bytes, size_t) noexcept { std::free(bytes); }
void operator delete[](void* bytes, size_t) noexcept { std::free(bytes); }
void operator delete(void* bytes, const std::nothrow_t&) noexcept { std::free(bytes); }
void operator delete[](void* bytes, const std::nothrow_t&) noexcept { std::free(bytes); }
void operator delete(void* bytes, std::align_val_t) noexcept { std::free(bytes); }
void operator delete[](void* bytes, std::align_val_t) noexcept { std::free(bytes); }
void operator delete(void* bytes, size_t, std::align_val_t) noexcept { std::free(bytes); }
void operator delete[](void* bytes, size_t, std::align_val_t) noexcept { std::free(bytes); }
void operator delete(void* bytes, std::align_val_t, const std::nothrow_t&) noexcept { std::free(bytes); }
void operator delete[](void* bytes, std::align_val_t, const std::nothrow_t&) noexcept { std::free(bytes); }
