#include "platform/sidebyside.h"

#include <gtest/gtest.h>

#include <chrono>
#include <new>
#include <system_error>

#include "platform/md5.h"
#include "tests/support/imagebuilder.h"

namespace tessaly {
namespace {

// The share as a test sets it, and the start hook, for one scope.
class HelperShare {
 public:
  explicit HelperShare(std::optional<size_t> places, std::function<void()> hook = {}) {
    SetHelperShareForTesting(places);
    SetHelperStartHookForTesting(std::move(hook));
  }
  ~HelperShare() {
    SetHelperShareForTesting(std::nullopt);
    SetHelperStartHookForTesting(nullptr);
  }
  HelperShare(const HelperShare&) = delete;
  HelperShare& operator=(const HelperShare&) = delete;
};

// How many threads are inside the work at once, at most; a thread that
// nests counts once.
class Crowd {
 public:
  void Enter() {
    if (depth_++ != 0) return;
    const size_t now = ++live_;
    for (size_t seen = most_.load(); now > seen && !most_.compare_exchange_weak(seen, now);) {
    }
  }
  void Leave() {
    if (--depth_ == 0) --live_;
  }
  size_t most() const { return most_; }

 private:
  static thread_local int depth_;
  std::atomic<size_t> live_{0}, most_{0};
};
thread_local int Crowd::depth_ = 0;

// Work that nests (readers that hash on workers of their own and back
// their buffers on several threads) runs on no more threads than the share
// and the caller, and gives every place back.
TEST(SideBySide, NestedWorkNeverRunsMoreThreadsThanTheShare) {
  const HelperShare share(3);
  const std::vector<uint8_t> bytes = test::CodeLikeBytes(size_t{1} << 20);
  const std::string expected = Md5Hex(bytes);
  Crowd crowd;
  std::atomic<int> inner{0};
  ForEachSideBySide(8, 8, [&](size_t) {
    crowd.Enter();
    BackgroundMd5 md5;
    md5.Add(bytes);
    ForEachSideBySide(4, 4, [&](size_t) {
      crowd.Enter();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ++inner;
      crowd.Leave();
    });
    EXPECT_EQ(md5.Finish(), expected);
    crowd.Leave();
  });
  EXPECT_EQ(inner, 32);
  EXPECT_LE(crowd.most(), 4u);
  EXPECT_EQ(TakeHelperPlaces(10), 3u) << "a place was not given back";
  GiveHelperPlaces(3);
}

// What a helper throws reaches the caller, as if the caller had thrown it,
// once every helper has stopped; no further work is taken after it.
TEST(SideBySide, WhatAHelperThrowsIsThrownToTheCaller) {
  const HelperShare share(3);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> done{0};
  std::atomic<bool> thrown{false};
  const auto each = [&](size_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (std::this_thread::get_id() != caller && !thrown.exchange(true)) throw std::bad_alloc();
    ++done;
  };
  EXPECT_THROW(ForEachSideBySide(200, 4, each), std::bad_alloc);
  EXPECT_LT(done, 199);
  HelperThread helper;
  ASSERT_TRUE(helper.Start([] { throw std::runtime_error("on the helper"); }));
  EXPECT_THROW(helper.Join(), std::runtime_error);
  EXPECT_EQ(TakeHelperPlaces(10), 3u) << "a place was not given back";
  GiveHelperPlaces(3);
}

// Without a helper (none left in the share, or its thread cannot start for
// want of memory or of threads) the caller does all of the work itself,
// with the same result.
TEST(SideBySide, WithoutAHelperTheCallerDoesTheWork) {
  const std::vector<uint8_t> bytes = test::CodeLikeBytes((size_t{3} << 20) + 5);
  const std::string expected = Md5Hex(bytes);
  const struct {
    const char* what;
    std::optional<size_t> places;
    std::function<void()> hook;
  } cases[] = {
      {"no place left", 0, {}},
      {"no memory for a thread", 4, [] { throw std::bad_alloc(); }},
      {"no thread", 4, [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const HelperShare share(c.places, c.hook);
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<int> calls(16, 0);
    ForEachSideBySide(calls.size(), 8, [&](size_t k) {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      ++calls[k];
    });
    EXPECT_EQ(calls, std::vector<int>(16, 1));
    size_t told = 99;
    RunSideBySide(4, [] {}, [&](size_t helpers) { told = helpers; });
    EXPECT_EQ(told, 0u);
    HelperThread helper;
    EXPECT_FALSE(helper.Start([] {}));
    BackgroundMd5 md5;
    const std::span<const uint8_t> all(bytes);
    md5.Add(all.first(1000));
    md5.Add(all.subspan(1000));
    EXPECT_EQ(md5.Finish(), expected);
  }
}

}  // namespace
}  // namespace tessaly
