#pragma once
// Large buffers that are written once, right after they are made: their
// pages are asked to be backed by huge pages, so the first touch costs a
// few faults instead of one per 4 KiB, and what is no longer needed goes
// back to the system at once. Every request is a hint: where the system
// declines it nothing changes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tessaly {

// Reserves `size` bytes in `buffer` and asks for huge pages for them (the
// reserve is not filled). Throws as reserve() does.
void ReserveFreshBuffer(std::vector<uint8_t>& buffer, size_t size);

struct FreeFreshBytes {
  void operator()(uint8_t* bytes) const;
};
using FreshBytes = std::unique_ptr<uint8_t[], FreeFreshBytes>;

// `size` bytes that are never filled; from 2 MiB up aligned to 2 MiB, so all
// of them can be backed by huge pages. Null when there is no memory.
FreshBytes AllocateFreshBytes(size_t size);

// Appends `bytes`, which lie in a buffer about to be freed, to `out` (whose
// capacity suffices) piece by piece, and hands each whole page of `bytes`
// back to the system once it is copied: the two copies of a large image are
// never resident together.
void AppendReleasing(std::vector<uint8_t>& out, std::span<uint8_t> bytes);

}  // namespace tessaly
