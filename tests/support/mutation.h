#pragma once
// Seeded mutations of valid inputs for the robustness tests of the readers
// of outside bytes, and a watch on the largest single allocation a reader
// makes (active when the tests run under AddressSanitizer).
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define TESSALY_TEST_ALLOCATION_HOOKS 1
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
#endif

namespace tessaly::test {

// The values a length field is set to.
inline constexpr uint64_t kLengthValues[] = {0, 0xFFFF, 0xFFFFFFFF};

// Stores the low `width` bytes of `value` little-endian at `at`, cut at the
// end of `bytes`.
inline void PutLe(std::vector<uint8_t>& bytes, size_t at, uint64_t value, size_t width) {
  for (size_t i = 0; i < width && at + i < bytes.size(); ++i) {
    bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// Offsets of the record heads {type, length} of a 512-byte header, walked
// as the readers walk them, up to the first end marker ({0, 0} or
// {0xFFFF, 0xFF}) included.
inline std::vector<size_t> HeaderRecordHeads(std::span<const uint8_t> header) {
  std::vector<size_t> heads;
  for (size_t off = 0; off + 3 <= std::min<size_t>(header.size(), 512); off += 3u + header[off + 2]) {
    heads.push_back(off);
    const unsigned type = header[off] | (header[off + 1] << 8);
    if ((type == 0 && header[off + 2] == 0) || (type == 0xFFFF && header[off + 2] == 0xFF)) break;
  }
  return heads;
}

inline size_t Below(std::mt19937& rng, size_t n) {
  return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng);
}

// Applies one random mutation to `bytes` and appends what it did to `what`:
// a flip of 1 to 4 bytes, a cut, an insertion or deletion of 1 to 8 bytes,
// a length value over 2 or 4 bytes, or a repeated slice. `tokens` (may be
// empty) are inserted as whole pieces as well, for texts with a syntax.
inline void MutateOnce(std::vector<uint8_t>& bytes, std::mt19937& rng, std::string& what,
                       std::span<const std::string> tokens = {}) {
  const size_t kinds = tokens.empty() ? 6 : 7;
  const size_t at = Below(rng, bytes.size() + 1);
  switch (Below(rng, kinds)) {
    case 0: {
      const size_t n = 1 + Below(rng, 4);
      for (size_t i = 0; i < n && !bytes.empty(); ++i) {
        const size_t p = Below(rng, bytes.size());
        const auto mask = static_cast<uint8_t>(1 + Below(rng, 255));
        bytes[p] ^= mask;
        what += " flip@" + std::to_string(p) + "^" + std::to_string(mask);
      }
      break;
    }
    case 1:
      bytes.resize(at);
      what += " cut@" + std::to_string(at);
      break;
    case 2: {
      const size_t n = 1 + Below(rng, 8);
      std::vector<uint8_t> more(n);
      for (auto& b : more) b = static_cast<uint8_t>(Below(rng, 256));
      bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), more.begin(), more.end());
      what += " insert" + std::to_string(n) + "@" + std::to_string(at);
      break;
    }
    case 3: {
      const size_t n = std::min(1 + Below(rng, 8), bytes.size() - std::min(at, bytes.size()));
      bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                  bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
      what += " delete" + std::to_string(n) + "@" + std::to_string(at);
      break;
    }
    case 4: {
      const size_t width = Below(rng, 2) ? 4 : 2;
      const uint64_t value = kLengthValues[Below(rng, std::size(kLengthValues))];
      PutLe(bytes, at, value, width);
      what += " set" + std::to_string(width) + "@" + std::to_string(at) + "=" + std::to_string(value);
      break;
    }
    case 5: {
      const size_t from = Below(rng, bytes.size() + 1);
      const size_t n = std::min<size_t>(1 + Below(rng, 64), bytes.size() - from);
      const std::vector<uint8_t> slice(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                       bytes.begin() + static_cast<std::ptrdiff_t>(from + n));
      bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), slice.begin(), slice.end());
      what += " repeat" + std::to_string(n) + "@" + std::to_string(from) + "->" + std::to_string(at);
      break;
    }
    default: {
      const std::string& token = tokens[Below(rng, tokens.size())];
      bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), token.begin(), token.end());
      what += " token@" + std::to_string(at);
      break;
    }
  }
}

// The largest single allocation made since the watch was created or
// reset; always 0 where the allocator offers no hook.
class AllocationWatch {
 public:
  AllocationWatch() {
#ifdef TESSALY_TEST_ALLOCATION_HOOKS
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0;
    active_ = installed;
#endif
    Reset();
  }
  void Reset() { Largest().store(0, std::memory_order_relaxed); }
  size_t largest() const { return Largest().load(std::memory_order_relaxed); }
  bool active() const { return active_; }

 private:
  static std::atomic<size_t>& Largest() {
    static std::atomic<size_t> largest{0};
    return largest;
  }
  static void OnMalloc(const volatile void*, size_t size) {
    size_t seen = Largest().load(std::memory_order_relaxed);
    while (size > seen && !Largest().compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
  }
  static void OnFree(const volatile void*) {}

  bool active_ = false;
};

}  // namespace tessaly::test
