#include "platform/freshmemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/failure.h"
#include "platform/sidebyside.h"

namespace tessaly {
namespace {

constexpr uintptr_t kHugePage = uintptr_t{2} << 20;

uintptr_t PageSize() { return static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE)); }

// A test seam, not a run's state: one limit for the whole process, as the
// environment sets it for a program under test (0, none, otherwise).
std::atomic<uint64_t>& AllocationLimit() {
  static std::atomic<uint64_t> limit{TestSeamFromEnvironment("MPTESSALY_TEST_ALLOC_LIMIT")};
  return limit;
}

// Backs the whole pages of [start, start + size) with memory before they are
// written: the kernel zeroes them without a fault per page, and a large range
// is split among several threads, which zero their parts side by side. The
// writes that follow (a read into the buffer, a copy) then touch memory that
// is already there. A hint like the others: where the kernel declines, or
// no helper thread or memory for the split is left, the first writes fault
// the pages in as before. The threads come from the process's share.
void Populate(uintptr_t start, size_t size) noexcept try {
#ifdef MADV_POPULATE_WRITE
  constexpr size_t kPerThread = size_t{4} << 20;
  const uintptr_t page = PageSize();
  const uintptr_t first = (start + page - 1) / page * page;
  const uintptr_t last = (start + size) / page * page;
  if (last <= first) return;
  const size_t threads = HelperShare() + 1;
  const size_t parts = std::clamp<size_t>((last - first) / kPerThread, 1, threads);
  // Parts end on 2 MiB boundaries, so no huge page is split between two.
  const uintptr_t step = (last - first) / parts;
  std::vector<uintptr_t> bounds{first};
  for (size_t i = 1; i < parts; ++i) {
    const uintptr_t end = (first + step * i) / kHugePage * kHugePage;
    if (end > bounds.back() && end < last) bounds.push_back(end);
  }
  bounds.push_back(last);
  ForEachSideBySide(bounds.size() - 1, threads, [&](size_t k) {
    ::madvise(reinterpret_cast<void*>(bounds[k]), bounds[k + 1] - bounds[k], MADV_POPULATE_WRITE);
  });
#else
  (void)start;
  (void)size;
#endif
} catch (...) {
  // What is not backed now is backed as it is written.
}

}  // namespace

uint64_t TestSeamFromEnvironment(const char* variable) {
  const char* text = std::getenv(variable);
  if (text == nullptr || *text < '0' || *text > '9') return 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  return *end == '\0' ? static_cast<uint64_t>(value) : 0;
}

bool RunAllocationRefused(uint64_t bytes) {
  const uint64_t limit = AllocationLimit().load(std::memory_order_relaxed);
  return (limit != 0 && bytes >= limit) || bytes > static_cast<uint64_t>(PTRDIFF_MAX);
}

OutOfMemoryError::OutOfMemoryError(uint64_t bytes, std::string_view purpose) noexcept : bytes_(bytes) {
  purposeSize_ = CopyKeepingEnd(purpose, purpose_);
}

std::string OutOfMemoryCauseOf(const std::bad_alloc& error) {
  char text[kOutOfMemoryCauseSize];
  return WriteOutOfMemoryCause(error, text);
}

const char* WriteOutOfMemoryCause(const std::bad_alloc& error, std::span<char, kOutOfMemoryCauseSize> text) noexcept {
  const auto* sized = dynamic_cast<const OutOfMemoryError*>(&error);
  if (sized != nullptr && !sized->purpose().empty()) {
    const std::string_view purpose = sized->purpose();
    std::snprintf(text.data(), text.size(), "out of memory: could not allocate %llu bytes for %.*s",
                  static_cast<unsigned long long>(sized->bytes()), static_cast<int>(purpose.size()), purpose.data());
  } else {
    std::snprintf(text.data(), text.size(), "out of memory: the run could not have the memory it needed");
  }
  return text.data();
}

void SetAllocationLimitForTesting(uint64_t bytes) { AllocationLimit().store(bytes, std::memory_order_relaxed); }

void ReserveFreshBuffer(std::vector<uint8_t>& buffer, size_t size, std::string_view what) {
  AllocateForRun(size, what, [&] { buffer.reserve(size); });
  if (buffer.capacity() < 2 * kHugePage) return;
  // Whole pages inside the allocation; the kernel backs the 2 MiB spans
  // among them with huge pages as they are first touched.
  const uintptr_t page = PageSize();
  const auto start = reinterpret_cast<uintptr_t>(buffer.data());
  const uintptr_t first = (start + page - 1) / page * page;
  const uintptr_t last = (start + buffer.capacity()) / page * page;
  ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  Populate(start, buffer.capacity());
}

void FreeFreshBytes::operator()(uint8_t* bytes) const { std::free(bytes); }

FreshBytes AllocateFreshBytes(size_t size) {
  // An unaligned buffer would leave its first and last 2 MiB, often most of
  // a buffer of a few MiB, in small pages. posix_memalign, unlike
  // aligned_alloc, takes any size.
  if (RunAllocationRefused(size)) return nullptr;
  void* bytes = nullptr;
  if (size < kHugePage) {
    bytes = std::malloc(std::max<size_t>(size, 1));
  } else if (::posix_memalign(&bytes, kHugePage, size) != 0) {
    bytes = nullptr;
  }
  if (bytes != nullptr && size >= kHugePage) ::madvise(bytes, size / kHugePage * kHugePage, MADV_HUGEPAGE);
  return FreshBytes(static_cast<uint8_t*>(bytes));
}

void AppendReleasing(std::vector<uint8_t>& out, std::span<uint8_t> bytes) {
  constexpr size_t kPiece = size_t{8} << 20;
  const uintptr_t page = PageSize();
  const auto start = reinterpret_cast<uintptr_t>(bytes.data());
  uintptr_t released = (start + page - 1) / page * page;  // the first whole page
  for (size_t at = 0; at < bytes.size(); at += kPiece) {
    const auto piece = bytes.subspan(at, std::min(kPiece, bytes.size() - at));
    out.insert(out.end(), piece.begin(), piece.end());
    const uintptr_t copied = (start + at + piece.size()) / page * page;
    if (copied <= released) continue;
    ::madvise(reinterpret_cast<void*>(released), copied - released, MADV_DONTNEED);
    released = copied;
  }
}

}  // namespace tessaly
