// A preloaded allocator for the memory sweeps of a build without sanitizers
// (LD_PRELOAD=libtessaly_failing_malloc.so): it stands in for the C
// library's malloc, calloc, realloc, posix_memalign, aligned_alloc, memalign,
// valloc and pvalloc for the whole process (every thread, operator new, and
// the C library's own allocations, which the link-time hook of
// failingallocation.h cannot reach: a FILE of fdopen, a folder listing, the
// record of a thread_local's destructor) and forwards each to the next
// definition (the C library's). Built with the tests, never installed.
//
// MPTESSALY_TEST_FAIL_MALLOC=<K> makes the K-th allocation of the run fail
// (null, errno ENOMEM); only that one, those after it succeed again.
// MPTESSALY_TEST_COUNT_MALLOCS=<file> writes the number of allocations of the
// run into <file> when the process exits, and on the next line the number of
// thread_local destructors the C library recorded. The failing allocation,
// when it is made on a thread other than the process's first, writes
// "failing allocation: on a helper thread" to standard error, and its stack
// as well with MPTESSALY_TEST_FAIL_MALLOC_BACKTRACE=1.
//
// A run is counted from the process's first allocation, before main: the
// loader uses an allocator of its own until the C library is up, so what is
// counted before main is the C++ runtime's start-up (one allocation in this
// program, its emergency pool for exceptions), and failing that one leaves
// the run whole (the pool is only smaller). Counting from the start lets the
// sweep fail every allocation the process makes through the C library.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <execinfo.h>
#include <errno.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

extern char** environ;

#define EXPORT __attribute__((visibility("default")))

typedef void* MallocFn(size_t);
typedef void* CallocFn(size_t, size_t);
typedef void* ReallocFn(void*, size_t);
typedef void FreeFn(void*);
typedef int PosixMemalignFn(void**, size_t, size_t);
typedef void* AlignedFn(size_t, size_t);
typedef void* VallocFn(size_t);

static MallocFn* real_malloc;
static CallocFn* real_calloc;
static ReallocFn* real_realloc;
static FreeFn* real_free;
static PosixMemalignFn* real_posix_memalign;
static AlignedFn* real_aligned_alloc;
static AlignedFn* real_memalign;
static VallocFn* real_valloc;
static VallocFn* real_pvalloc;

// What dlsym allocates while the functions above are being looked up (its
// error buffer, through calloc) comes from here and is never given back.
static _Alignas(64) unsigned char bootstrap[16384];
static size_t bootstrapUsed;
static atomic_int resolving;

static int FromBootstrap(const void* bytes) {
  return (const unsigned char*)bytes >= bootstrap && (const unsigned char*)bytes < bootstrap + sizeof bootstrap;
}

static void* BootstrapAllocate(size_t size) {
  size = (size + 63) & ~(size_t)63;
  if (size > sizeof bootstrap - bootstrapUsed) return NULL;
  void* bytes = bootstrap + bootstrapUsed;
  bootstrapUsed += size;
  return bytes;
}

static void Resolve(void) {
  if (real_free != NULL) return;
  atomic_store(&resolving, 1);
  real_malloc = (MallocFn*)dlsym(RTLD_NEXT, "malloc");
  real_calloc = (CallocFn*)dlsym(RTLD_NEXT, "calloc");
  real_realloc = (ReallocFn*)dlsym(RTLD_NEXT, "realloc");
  real_posix_memalign = (PosixMemalignFn*)dlsym(RTLD_NEXT, "posix_memalign");
  real_aligned_alloc = (AlignedFn*)dlsym(RTLD_NEXT, "aligned_alloc");
  real_memalign = (AlignedFn*)dlsym(RTLD_NEXT, "memalign");
  real_valloc = (VallocFn*)dlsym(RTLD_NEXT, "valloc");
  real_pvalloc = (VallocFn*)dlsym(RTLD_NEXT, "pvalloc");
  real_free = (FreeFn*)dlsym(RTLD_NEXT, "free");
  atomic_store(&resolving, 0);
}

static atomic_uint_fast64_t count;  // allocations so far
static uint64_t failAt;             // 0: none fails
static const char* countFile;       // where the count goes at exit
static int backtraceWanted;         // the failing allocation writes its stack
static atomic_int configured;       // the environment has been read

// The environment is read at the first allocation that sees it (the first of
// all, in practice): the loader has set it up before the C library
// allocates.
static void Configure(void) {
  if (atomic_load_explicit(&configured, memory_order_acquire) || environ == NULL) return;
  const char* k = getenv("MPTESSALY_TEST_FAIL_MALLOC");
  failAt = k != NULL ? strtoull(k, NULL, 10) : 0;
  countFile = getenv("MPTESSALY_TEST_COUNT_MALLOCS");
  backtraceWanted = getenv("MPTESSALY_TEST_FAIL_MALLOC_BACKTRACE") != NULL;
  atomic_store_explicit(&configured, 1, memory_order_release);
}

// True for the one allocation that is to fail.
static int FailsNow(void) {
  Configure();
  const uint64_t n = atomic_fetch_add_explicit(&count, 1, memory_order_relaxed) + 1;
  if (n != failAt) return 0;
  if (syscall(SYS_gettid) != getpid()) {
    // Said without allocating.
    static const char kLine[] = "failing allocation: on a helper thread\n";
    ssize_t written = write(2, kLine, sizeof kLine - 1);
    (void)written;
  }
  if (backtraceWanted) {
    // For finding the code behind a K: the stack of the failing allocation
    // (symbols of exported functions; addr2line gives the rest).
    void* frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), 2);
  }
  errno = ENOMEM;
  return 1;
}

EXPORT void* malloc(size_t size) {
  if (atomic_load(&resolving)) return BootstrapAllocate(size);
  Resolve();
  return FailsNow() ? NULL : real_malloc(size);
}

EXPORT void* calloc(size_t n, size_t size) {
  if (atomic_load(&resolving)) {
    if (size != 0 && n > SIZE_MAX / size) return NULL;
    return BootstrapAllocate(n * size);  // static storage: already zero
  }
  Resolve();
  return FailsNow() ? NULL : real_calloc(n, size);
}

EXPORT void* realloc(void* bytes, size_t size) {
  Resolve();
  if (FromBootstrap(bytes)) {
    // Never handed out once the lookups are done; moved to the real heap.
    void* moved = malloc(size);
    const size_t held = (size_t)(bootstrap + sizeof bootstrap - (unsigned char*)bytes);
    if (moved != NULL) memcpy(moved, bytes, size < held ? size : held);
    return moved;
  }
  return FailsNow() ? NULL : real_realloc(bytes, size);
}

EXPORT void free(void* bytes) {
  if (bytes == NULL || FromBootstrap(bytes)) return;
  Resolve();
  real_free(bytes);
}

EXPORT int posix_memalign(void** out, size_t alignment, size_t size) {
  Resolve();
  return FailsNow() ? ENOMEM : real_posix_memalign(out, alignment, size);
}

EXPORT void* aligned_alloc(size_t alignment, size_t size) {
  Resolve();
  return FailsNow() ? NULL : real_aligned_alloc(alignment, size);
}

EXPORT void* memalign(size_t alignment, size_t size) {
  Resolve();
  return FailsNow() ? NULL : real_memalign(alignment, size);
}

EXPORT void* valloc(size_t size) {
  Resolve();
  return FailsNow() ? NULL : real_valloc(size);
}

EXPORT void* pvalloc(size_t size) {
  Resolve();
  return FailsNow() ? NULL : real_pvalloc(size);
}

// A thread_local with a destructor makes the C library record that
// destructor, with an allocation, on the thread's first use of it; when that
// allocation fails, the C library aborts the process. Each such record is
// counted: a run that makes one has a place where a lack of memory aborts,
// whether or not the sweep's K falls on it.
static atomic_uint_fast64_t threadDestructors;

typedef int ThreadAtexitFn(void (*)(void*), void*, void*);

EXPORT int __cxa_thread_atexit_impl(void (*destructor)(void*), void* object, void* dso) {
  static ThreadAtexitFn* next;
  if (next == NULL) next = (ThreadAtexitFn*)dlsym(RTLD_NEXT, "__cxa_thread_atexit_impl");
  atomic_fetch_add(&threadDestructors, 1);
  return next(destructor, object, dso);
}

static char* WriteNumber(char* end, uint64_t n) {
  do {
    *--end = (char)('0' + n % 10);
    n /= 10;
  } while (n != 0);
  return end;
}

// The count of the run, written at exit without allocating: the number of
// allocations, then on a line of its own the number of thread_local
// destructors recorded.
static void WriteCount(void) {
  if (countFile == NULL) return;
  char digits[48];
  char* end = digits + sizeof digits;
  char* first = end;
  *--first = '\n';
  first = WriteNumber(first, atomic_load(&threadDestructors));
  *--first = '\n';
  first = WriteNumber(first, atomic_load(&count));
  const int fd = open(countFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t written = write(fd, first, (size_t)(end - first));
  (void)written;
  close(fd);
}

__attribute__((destructor)) static void AtExit(void) { WriteCount(); }
