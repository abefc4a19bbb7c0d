#pragma once
// Runs the blocks of a compressed image on a few threads and hands their
// results over in block order.
//
// Blocks are claimed one at a time in order (the claim may read the next
// block header, which only the previous one locates), worked on by whichever
// thread claimed them, and committed strictly in claim order, one at a time.
// A thread holds one block at a time, so the memory in flight is one block
// per thread whatever the image claims. The result is the first failure in
// block order, exactly what a single thread walking the blocks would meet:
// a claim that fails at block k, a work or commit failure at block k, with
// nothing of blocks after k committed.
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace tessaly {

// The number of threads block compression and expansion use: the value of
// MPTESSALY_THREADS when it is a whole number from 1 to 256 (1 forces the
// sequential path), otherwise the hardware's thread count.
unsigned BlockThreadCount();

// `threads` when it is not 0, BlockThreadCount() otherwise, capped by
// `maxUseful` and at least 1.
unsigned ResolveBlockThreads(unsigned threads, size_t maxUseful);

// Claim results beside 0 (a block claimed) and a failure code.
inline constexpr int kClaimNoMore = 0x7FFF'FFFF;

// `Job` is what a claim fills in; `Worker` is each thread's own state
// (scratch, an encoder), made on that thread. `claim(job)` runs under the
// lock in block order and returns 0, kClaimNoMore or a failure code;
// `work(job, worker)` runs unlocked and returns 0 or a failure code;
// `commit(job, worker)` runs under the lock in block order and returns 0 or
// a failure code. A thread that throws (no memory for its state or its
// output) fails its block with `noMemory`. Returns 0 or the first failure.
template <typename Job, typename Worker, typename Claim, typename Work, typename Commit>
int RunOrderedBlocks(unsigned threads, int noMemory, Claim claim, Work work, Commit commit) {
  std::mutex mutex;
  std::condition_variable turn;
  size_t claimed = 0;      // blocks handed out
  size_t committed = 0;    // blocks committed, in order
  bool claimsDone = false;
  std::optional<size_t> failAt;  // a claim failed here; reported when its turn comes
  int failCode = 0;
  bool stop = false;
  int result = 0;

  const auto finish = [&](int code) {
    if (!stop) {
      stop = true;
      result = code;
    }
    turn.notify_all();
  };
  const auto run = [&]() noexcept {
    std::optional<Worker> worker;
    for (;;) {
      Job job{};
      size_t k = 0;
      {
        std::unique_lock lock(mutex);
        if (stop || claimsDone) return;
        k = claimed;
        int c = 0;
        try {
          c = claim(job);
        } catch (...) {
          c = noMemory;
        }
        if (c == kClaimNoMore) {
          claimsDone = true;
          if (committed == claimed) turn.notify_all();
          return;
        }
        if (c != 0) {
          claimsDone = true;
          if (committed == k) {
            finish(c);
          } else {
            failAt = k;
            failCode = c;
          }
          return;
        }
        ++claimed;
      }
      int r = 0;
      try {
        if (!worker) worker.emplace();
        r = work(job, *worker);
      } catch (...) {
        r = noMemory;
      }
      std::unique_lock lock(mutex);
      turn.wait(lock, [&] { return stop || committed == k; });
      if (stop) return;
      if (r == 0) {
        try {
          r = commit(job, *worker);
        } catch (...) {
          r = noMemory;
        }
      }
      if (r != 0) {
        finish(r);
        return;
      }
      ++committed;
      if (failAt && *failAt == committed) {
        finish(failCode);
        return;
      }
      turn.notify_all();
    }
  };

  {
    std::vector<std::jthread> helpers;
    try {
      helpers.reserve(threads > 0 ? threads - 1 : 0);
      for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(run);
    } catch (const std::exception&) {
      // Fewer threads give the same bytes: carry on with those running.
    }
    run();
  }  // the helpers are joined here
  return result;
}

}  // namespace tessaly
