#pragma once
// Slot bitmaps for tests: built from a list of slots, and read back as the
// sorted list of the slots they hold.
#include <initializer_list>
#include <vector>

#include "core/packrecords.h"

namespace tessaly::test {

template <typename Slots>
ImageBitmap SelectionOfSlots(const Slots& slots) {
  ImageBitmap bits{};
  for (auto s : slots) bits.Set(static_cast<int64_t>(s));
  return bits;
}

template <typename Int>
ImageBitmap SelectionOf(std::initializer_list<Int> slots) {
  return SelectionOfSlots(slots);
}

template <typename Int>
ImageBitmap SelectionOf(const std::vector<Int>& slots) {
  return SelectionOfSlots(slots);
}

inline std::vector<int> SetSlots(const ImageBitmap& bits) {
  std::vector<int> out;
  for (int s = 0; s < static_cast<int>(kImageSlotCount); ++s) {
    if (bits.Test(s)) out.push_back(s);
  }
  return out;
}

}  // namespace tessaly::test
