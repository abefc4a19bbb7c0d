#include "platform/sidebyside.h"

#include <cstdint>
#include <utility>

namespace tessaly {
namespace {

size_t MachineShare() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 1 ? cores - 1 : 0;
}

// A test seam, not a run's state: the share a test sets in place of the
// machine's.
std::atomic<size_t>& ShareOverride() {
  static std::atomic<size_t> places{SIZE_MAX};  // SIZE_MAX: none
  return places;
}

// The cores are the process's, not a run's: work nested inside other work
// (an MD5 worker under a read-ahead reader, a merge under the block runner)
// takes its places from the same count, so it cannot live in any one run.
std::atomic<size_t>& PlacesInUse() {
  static std::atomic<size_t> used{0};
  return used;
}

// Test seam: what runs as a helper starts (to fail a start on purpose).
std::mutex& StartHookMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<void()>& StartHook() {
  static std::function<void()> hook;
  return hook;
}

}  // namespace

size_t HelperShare() {
  const size_t forced = ShareOverride().load(std::memory_order_relaxed);
  return forced != SIZE_MAX ? forced : MachineShare();
}

size_t TakeHelperPlaces(size_t wanted) {
  if (wanted == 0) return 0;
  const size_t share = HelperShare();
  std::atomic<size_t>& used = PlacesInUse();
  size_t now = used.load(std::memory_order_relaxed);
  for (;;) {
    const size_t taken = now >= share ? 0 : std::min(wanted, share - now);
    if (taken == 0) return 0;
    if (used.compare_exchange_weak(now, now + taken, std::memory_order_acq_rel)) return taken;
  }
}

void GiveHelperPlaces(size_t count) {
  if (count != 0) PlacesInUse().fetch_sub(count, std::memory_order_acq_rel);
}

void SetHelperShareForTesting(std::optional<size_t> places) {
  ShareOverride().store(places.value_or(SIZE_MAX), std::memory_order_relaxed);
}

void SetHelperStartHookForTesting(std::function<void()> hook) {
  const std::lock_guard lock(StartHookMutex());
  StartHook() = std::move(hook);
}

void BeforeHelperStart() {
  std::function<void()> hook;
  {
    const std::lock_guard lock(StartHookMutex());
    if (!StartHook()) return;
    hook = StartHook();
  }
  hook();
}

}  // namespace tessaly
