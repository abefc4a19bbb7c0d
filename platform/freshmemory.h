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
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/failure.h"

namespace tessaly {

// A buffer of a run's size (an image, a raw flash image, a compressed
// image, a file read whole) that could not be had. It is a std::bad_alloc
// that keeps how many bytes were asked for and what for ("reading <path>"),
// so that the run's one catch can say so. The words are kept in the error
// itself: making, copying or throwing it allocates nothing beyond the
// exception's own room, so the purpose is never lost for want of the memory
// the error reports. A purpose longer than kPurposeCapacity bytes keeps its
// end, where a path names its file: "[...] " and the end, which starts at a
// whole character and never within an escape ("\n", "\x1b") of a shown name.
class OutOfMemoryError : public std::bad_alloc {
 public:
  static constexpr size_t kPurposeCapacity = 1024;

  OutOfMemoryError(uint64_t bytes, std::string_view purpose) noexcept;
  OutOfMemoryError(const OutOfMemoryError&) noexcept = default;
  OutOfMemoryError& operator=(const OutOfMemoryError&) noexcept = default;
  uint64_t bytes() const noexcept { return bytes_; }
  // What the bytes were for; empty when not known.
  std::string_view purpose() const noexcept { return {purpose_, purposeSize_}; }
  const char* what() const noexcept override { return "out of memory"; }

 private:
  uint64_t bytes_;
  size_t purposeSize_ = 0;
  char purpose_[kPurposeCapacity] = {};
};

// The cause line of a run that an allocation ended: "out of memory: could
// not allocate <bytes> bytes for <what>" for an OutOfMemoryError that knows
// what its bytes were for, and "out of memory: the run could not have the
// memory it needed" for any other std::bad_alloc. A run that runs out of
// memory fails with this cause under its step's first line, never aborts.
std::string OutOfMemoryCauseOf(const std::bad_alloc& error);
// The same line written into `text` without allocating, for the last net
// of a process that may have no memory left for a string; returns `text`.
// Room for the longest line: the words, a 20-digit count and a whole
// purpose.
inline constexpr size_t kOutOfMemoryCauseSize = 96 + OutOfMemoryError::kPurposeCapacity;
const char* WriteOutOfMemoryCause(const std::bad_alloc& error, std::span<char, kOutOfMemoryCauseSize> text) noexcept;

// True when an allocation of `bytes` cannot succeed without being tried:
// more than the address space holds, or refused by the test limit below.
bool RunAllocationRefused(uint64_t bytes);

// The one guard of an allocation of a run's size (an image, a raw flash
// image, a compressed image, a file read whole, an output assembled in
// memory): runs `allocate` unless RunAllocationRefused(bytes), and turns
// that refusal, its std::bad_alloc or a std::length_error of a size too
// large into OutOfMemoryError(bytes, what), on to the run's one catch. A
// lack of memory is the run's, never its input's.
template <typename Allocate>
void AllocateForRun(uint64_t bytes, std::string_view what, Allocate&& allocate) {
  if (RunAllocationRefused(bytes)) throw OutOfMemoryError(bytes, what);
  try {
    allocate();
  } catch (const std::bad_alloc&) {
    throw OutOfMemoryError(bytes, what);
  } catch (const std::length_error&) {
    throw OutOfMemoryError(bytes, what);
  }
}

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
// reserve is not filled), through AllocateForRun: throws
// OutOfMemoryError(size, what) when the room cannot be had.
void ReserveFreshBuffer(std::vector<uint8_t>& buffer, size_t size, std::string_view what);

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
