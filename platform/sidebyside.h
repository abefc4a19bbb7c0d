#pragma once
// Work spread over a few threads. The process has one share of helper
// threads: one fewer than the machine has cores, so that with the thread
// that asks for them no more threads run than there are cores, however the
// work nests (readers that each hash on a worker of their own, buffers
// backed by several threads). Whoever wants a helper takes a place from the
// share and gives it back when its helper is joined; whoever finds none
// left does the work on its own thread, so fewer helpers give the same
// result, only later.
//
// Nothing thrown on a helper leaves it: the first exception is kept and
// thrown again on the thread that joins the helper.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tessaly {

// Takes up to `wanted` places from the process's share of helper threads:
// how many were had (none when the share is used up).
size_t TakeHelperPlaces(size_t wanted);
// Gives back places taken with TakeHelperPlaces.
void GiveHelperPlaces(size_t count);
// The share: one fewer than the machine's cores (none on one core).
size_t HelperShare();

// Test seams. The share is `places` from now on (nullopt: as the machine
// has it). The hook is called before each helper thread is started; what it
// throws counts as a thread that could not be started.
void SetHelperShareForTesting(std::optional<size_t> places);
void SetHelperStartHookForTesting(std::function<void()> hook);
// Calls the start hook; for the starts below.
void BeforeHelperStart();

// Places taken from the share and given back when this goes.
class HelperPlaces {
 public:
  explicit HelperPlaces(size_t wanted) : count_(TakeHelperPlaces(wanted)) {}
  ~HelperPlaces() { GiveHelperPlaces(count_); }
  HelperPlaces(const HelperPlaces&) = delete;
  HelperPlaces& operator=(const HelperPlaces&) = delete;
  size_t count() const { return count_; }
  // One place handed back before this goes (its helper could not start).
  void GiveOne() {
    if (count_ == 0) return;
    --count_;
    GiveHelperPlaces(1);
  }

 private:
  size_t count_;
};

// The first exception of a few threads, kept to be thrown on the one that
// joins them.
class FirstError {
 public:
  void Keep(std::exception_ptr error) {
    const std::lock_guard lock(mutex_);
    if (!error_) error_ = std::move(error);
  }
  void Rethrow() {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  std::mutex mutex_;
  std::exception_ptr error_;
};

// One function on a helper thread of the share, beside the caller.
class HelperThread {
 public:
  HelperThread() = default;
  ~HelperThread() { Wait(); }
  HelperThread(const HelperThread&) = delete;
  HelperThread& operator=(const HelperThread&) = delete;

  // Starts `work` on a helper: false, with nothing started, when no place
  // is left or the thread cannot be started (the caller then does the work
  // itself).
  template <typename Work>
  bool Start(Work&& work) {
    if (place_) return false;
    place_.emplace(1);
    if (place_->count() == 0) {
      place_.reset();
      return false;
    }
    try {
      BeforeHelperStart();
      thread_ = std::thread([this, work = std::forward<Work>(work)]() mutable {
        try {
          work();
        } catch (...) {
          error_.Keep(std::current_exception());
        }
      });
    } catch (...) {
      place_.reset();
      return false;
    }
    return true;
  }
  bool running() const { return thread_.joinable(); }
  // Waits for the helper, then throws what it threw.
  void Join() {
    Wait();
    error_.Rethrow();
  }
  // Waits for the helper; what it threw stays with it.
  void Wait() {
    if (thread_.joinable()) thread_.join();
    place_.reset();
  }

 private:

  std::optional<HelperPlaces> place_;
  std::thread thread_;
  FirstError error_;
};

// The calling thread and up to `threads` - 1 helpers run `run` side by side;
// the caller runs `own(helpers)` instead, told how many helpers started.
// The helpers are joined before the call returns; then the first exception
// a helper threw is thrown here, unless the caller threw one of its own.
template <typename Run, typename Own>
void RunSideBySide(size_t threads, Run&& run, Own&& own) {
  HelperPlaces places(threads > 1 ? threads - 1 : 0);
  FirstError error;
  const auto helper = [&] {
    try {
      run();
    } catch (...) {
      error.Keep(std::current_exception());
    }
  };
  {
    std::vector<std::jthread> helpers;
    try {
      helpers.reserve(places.count());
    } catch (...) {
      while (places.count() != 0) places.GiveOne();
    }
    while (helpers.size() < places.count()) {
      try {
        BeforeHelperStart();
        helpers.emplace_back(helper);
      } catch (...) {
        // No thread to spare: those running take the rest.
        while (places.count() > helpers.size()) places.GiveOne();
      }
    }
    own(helpers.size());
  }
  error.Rethrow();
}

template <typename Run>
void RunSideBySide(size_t threads, Run&& run) {
  RunSideBySide(threads, run, [&](size_t) { run(); });
}

// Calls `each(k)` once for every k below `count`, on up to `threads`
// threads, each taking the next k that no one has taken. After an exception
// no further k is taken; the first is thrown here.
template <typename Each>
void ForEachSideBySide(size_t count, size_t threads, Each&& each) {
  std::atomic<size_t> next{0};
  RunSideBySide(std::min(threads, count), [&] {
    try {
      for (size_t k = next++; k < count; k = next++) each(k);
    } catch (...) {
      next = count;
      throw;
    }
  });
}

}  // namespace tessaly
