#pragma once
// Large buffers that are written once, right after they are made: their
// pages are asked to be backed by huge pages, so the first touch costs a
// few faults instead of one per 4 KiB, and what is no longer needed goes
// back to the system at once. Every request is a hint: where the system
// declines it nothing changes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/failure.h"

namespace tessaly {

// A buffer of a run's size (an image, a raw flash image, a compressed
// image, a file read whole) that could not be had. It is a std::bad_alloc
// that keeps how many bytes were asked for, and what for when it was given
// ("reading <path>") and there was the memory to keep it, so that the run's
// one catch can say so. Copies share the words: a copy never allocates.
class OutOfMemoryError : public std::bad_alloc {
 public:
  explicit OutOfMemoryError(uint64_t bytes) noexcept : bytes_(bytes) {}
  OutOfMemoryError(uint64_t bytes, std::string_view purpose) noexcept;
  uint64_t bytes() const noexcept { return bytes_; }
  // What the bytes were for; empty when not known.
  std::string_view purpose() const noexcept { return purpose_ ? std::string_view(*purpose_) : std::string_view(); }
  const char* what() const noexcept override { return "out of memory"; }

 private:
  uint64_t bytes_;
  std::shared_ptr<const std::string> purpose_;
};

// The cause line of a run that an allocation ended: OutOfMemoryCause
// (platform/failure.h) with the bytes and the purpose the error keeps, or
// "out of memory" and what it means for a plain std::bad_alloc.
std::string OutOfMemoryCauseOf(const std::bad_alloc& error);
// The same line written into `text` without allocating, for the last net
// of a process that may have no memory left for a string; returns `text`.
inline constexpr size_t kOutOfMemoryCauseSize = 96;
const char* WriteOutOfMemoryCause(const std::bad_alloc& error, std::span<char, kOutOfMemoryCauseSize> text) noexcept;

// An allocation of a run's size that could not be had: how many bytes, and
// the cause line the run reports ("out of memory: could not allocate
// <bytes> bytes for <what>", platform/failure.h).
struct MemoryShortfall {
  uint64_t bytes = 0;
  std::string cause;
};

// True when an allocation of `bytes` cannot succeed without being tried:
// more than the address space holds, or refused by the test limit below.
bool RunAllocationRefused(uint64_t bytes);

// The one guard of an allocation of a run's size (an image, a raw flash
// image, a compressed image, a file read whole, an output assembled in
// memory): runs `allocate` unless RunAllocationRefused(bytes), and turns its
// std::bad_alloc (or a std::length_error of a size too large) into the
// shortfall. nullopt when the memory was had. A lack of memory is the run's,
// never its input's: the caller fails the run with the cause as it is.
template <typename Allocate>
[[nodiscard]] std::optional<MemoryShortfall> AllocateForRun(uint64_t bytes, std::string_view what,
                                                            Allocate&& allocate) {
  const auto shortfall = [&] { return MemoryShortfall{bytes, OutOfMemoryCause(bytes, what)}; };
  if (RunAllocationRefused(bytes)) return shortfall();
  try {
    allocate();
  } catch (const std::bad_alloc&) {
    return shortfall();
  } catch (const std::length_error&) {
    return shortfall();
  }
  return std::nullopt;
}

// AllocateForRun for a step that has no result to say it with: the
// shortfall is thrown as OutOfMemoryError(bytes, what), on to the run's one
// catch.
template <typename Allocate>
void AllocateForRunOrThrow(uint64_t bytes, std::string_view what, Allocate&& allocate) {
  if (RunAllocationRefused(bytes)) throw OutOfMemoryError(bytes, what);
  try {
    allocate();
  } catch (const std::bad_alloc&) {
    throw OutOfMemoryError(bytes, what);
  } catch (const std::length_error&) {
    throw OutOfMemoryError(bytes, what);
  }
}

// The check alone, for an allocation that is not made here (the coder's
// own allocator, which ends its run by exception): throws
// OutOfMemoryError(bytes) when RunAllocationRefused(bytes).
void CheckRunAllocation(uint64_t bytes);

// Test seam: from now on every allocation of a run's size of at least
// `bytes` fails as if the system had no memory left; 0 turns it off. A
// process starts with the value of MPTESSALY_TEST_ALLOC_LIMIT (a decimal
// byte count) when that is set, so that a test can run the program itself
// out of memory without running the machine out of it.
void SetAllocationLimitForTesting(uint64_t bytes);

// The count a test seam's environment variable gives a program under test:
// its plain decimal value, 0 when it is unset or anything else.
uint64_t TestSeamFromEnvironment(const char* variable);

// Reserves `size` bytes in `buffer` and asks for huge pages for them (the
// reserve is not filled), through AllocateForRun: the shortfall when the
// room cannot be had.
[[nodiscard]] std::optional<MemoryShortfall> ReserveFreshBuffer(std::vector<uint8_t>& buffer, size_t size,
                                                                std::string_view what);

struct FreeFreshBytes {
  void operator()(uint8_t* bytes) const;
};
using FreshBytes = std::unique_ptr<uint8_t[], FreeFreshBytes>;

// `size` bytes that are never filled; from 2 MiB up aligned to 2 MiB, so all
// of them can be backed by huge pages. Null when there is no memory (or the
// test limit refuses it).
FreshBytes AllocateFreshBytes(size_t size);

// Appends `bytes`, which lie in a buffer about to be freed, to `out` (whose
// capacity suffices) piece by piece, and hands each whole page of `bytes`
// back to the system once it is copied: the two copies of a large image are
// never resident together.
void AppendReleasing(std::vector<uint8_t>& out, std::span<uint8_t> bytes);

}  // namespace tessaly
