#pragma once
// Runs the blocks of a compressed image on a few threads and hands their
// results over in block order.
//
// Blocks are claimed one at a time in order (the claim may read the next
// block header, which only the previous one locates) and worked on by
// whichever thread claimed them, without waiting for any other block. Their
// commits run strictly in block order, one at a time, on whichever thread
// finds the next block done: no thread ever waits for its turn to commit.
// A claimed block's Job stays in its slot of a ring of `lookahead` slots
// until it is committed, so a block is claimed only while fewer than
// `lookahead` blocks wait for their commit: the memory in flight is that
// many jobs whatever the image claims. The result is the first failure in
// block order, exactly what a single thread walking the blocks would meet:
// a claim that fails at block k, a work or commit failure at block k, with
// nothing of blocks after k committed.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/freshmemory.h"
#include "platform/sidebyside.h"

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

// `Job` is what a claim fills in and what its work and commit read (its
// slot is reused once it is committed, so it may keep buffers between
// blocks); `Worker` is each thread's own state (scratch, an encoder), made
// on that thread. `claim(job)` runs under the lock in block order and
// returns 0, kClaimNoMore or a failure code; `work(job, worker)` runs
// unlocked and returns 0 or a failure code; `commit(job)` runs unlocked but
// never beside another commit, in block order, and returns 0 or a failure
// code. An exception (std::bad_alloc from a thread's state, a claim, a
// work or a commit among them) fails its block, and when that block is the
// first failure it is rethrown to the caller once every thread has ended: a
// lack of memory on any thread reaches the caller as the std::bad_alloc it
// was. The ring of jobs that cannot be had throws OutOfMemoryError with its
// bytes, for `what`. Returns 0 or the first failure.
template <typename Job, typename Worker, typename Claim, typename Work, typename Commit>
int RunOrderedBlocks(unsigned threads, size_t lookahead, std::string_view what, Claim claim, Work work,
                     Commit commit) {
  enum class State : uint8_t { kFree, kWorking, kDone };
  struct Slot {
    Job job{};
    State state = State::kFree;
    int result = 0;
    std::exception_ptr error;  // what its work threw
  };
  // The failure of a block that threw: never returned, its exception is
  // rethrown in its place.
  constexpr int kThrew = -0x7FFF'FFFF;
  threads = threads == 0 ? 1 : threads;
  const size_t ringSize = lookahead > threads ? lookahead : threads;
  std::vector<Slot> ring;
  AllocateForRun(uint64_t{ringSize} * sizeof(Slot), what, [&] { ring.resize(ringSize); });

  std::mutex mutex;
  std::condition_variable changed;
  size_t claimed = 0;     // blocks handed out
  size_t committed = 0;   // blocks committed, in order
  bool claimsDone = false;
  bool committing = false;
  size_t failAt = SIZE_MAX;  // the first failing block known so far
  int failCode = 0;
  std::exception_ptr failError;  // what that block threw

  // Under the lock.
  const auto fail = [&](size_t k, int code, std::exception_ptr error = nullptr) {
    if (k < failAt) {
      failAt = k;
      failCode = code;
      failError = std::move(error);
    }
    claimsDone = true;
    changed.notify_all();
  };
  const auto run = [&]() noexcept {
    std::optional<Worker> worker;
    std::unique_lock lock(mutex);
    for (;;) {
      // Commit what is done, in order, outside the lock.
      if (!committing && committed < claimed && committed < failAt &&
          ring[committed % ringSize].state == State::kDone) {
        committing = true;
        const size_t from = committed;
        size_t to = from;
        while (to < claimed && to < failAt && ring[to % ringSize].state == State::kDone) ++to;
        lock.unlock();
        size_t k = from;
        int r = 0;
        std::exception_ptr error;
        for (; k < to; ++k) {
          Slot& slot = ring[k % ringSize];
          r = slot.result;
          error = slot.error;
          if (r == 0) {
            try {
              r = commit(static_cast<const Job&>(slot.job));
            } catch (...) {
              r = kThrew;
              error = std::current_exception();
            }
          }
          if (r != 0) break;
        }
        lock.lock();
        for (size_t j = from; j < k; ++j) ring[j % ringSize].state = State::kFree;
        committed = k;
        committing = false;
        if (r != 0) fail(k, r, std::move(error));
        changed.notify_all();
        continue;
      }
      // Claim and work on the next block while the ring has room.
      if (!claimsDone && claimed - committed < ringSize) {
        const size_t k = claimed;
        Slot& slot = ring[k % ringSize];
        int c = 0;
        std::exception_ptr error;
        try {
          c = claim(slot.job);
        } catch (...) {
          c = kThrew;
          error = std::current_exception();
        }
        if (c == kClaimNoMore) {
          claimsDone = true;
          changed.notify_all();
          continue;
        }
        if (c != 0) {
          fail(k, c, std::move(error));
          continue;
        }
        ++claimed;
        slot.state = State::kWorking;
        lock.unlock();
        int r = 0;
        try {
          if (!worker) worker.emplace();
          r = work(slot.job, *worker);
        } catch (...) {
          r = kThrew;
          error = std::current_exception();
        }
        lock.lock();
        slot.result = r;
        slot.error = error;
        slot.state = State::kDone;
        if (r != 0) fail(k, r, std::move(error));
        changed.notify_all();
        continue;
      }
      // All blocks before the first failure are committed: nothing is left
      // that could change the result.
      if (claimsDone && !committing && committed >= (claimed < failAt ? claimed : failAt)) return;
      changed.wait(lock);
    }
  };

  // Fewer threads give the same bytes: a helper that cannot start is no
  // failure.
  RunSideBySide(threads, run);
  if (failError) std::rethrow_exception(failError);
  return failAt == SIZE_MAX ? 0 : failCode;
}

}  // namespace tessaly
