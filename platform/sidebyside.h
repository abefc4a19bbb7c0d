#pragma once
// Work spread over a few threads. The calling thread and up to `threads` - 1
// helpers run the same function side by side; where a helper cannot be
// started, those that run do its share, so fewer threads give the same
// result, only later. The helpers are joined before the call returns. The
// function must not throw: a helper has no one to hand an exception to.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <thread>
#include <vector>

namespace tessaly {

template <typename Run>
void RunSideBySide(size_t threads, Run&& run) {
  std::vector<std::jthread> helpers;
  try {
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back(std::ref(run));
  } catch (const std::exception&) {
    // No thread to spare: those running take the rest.
  }
  run();
}

// Calls `each(k)` once for every k below `count`, on up to `threads`
// threads, each taking the next k that no one has taken.
template <typename Each>
void ForEachSideBySide(size_t count, size_t threads, Each&& each) {
  std::atomic<size_t> next{0};
  RunSideBySide(std::min(threads, count), [&] {
    for (size_t k = next++; k < count; k = next++) each(k);
  });
}

}  // namespace tessaly
