/*
 * Checks DecideFreshness against a table of source, header and binary file times. The rows show
 * the rule: a missing binary means a first run and an unreadable one a rebuild. Otherwise the
 * binary is up to date only when its time is strictly later than the newer of the two inputs, with
 * a missing or unreadable input counting as time 0.
 */
#include "corbelle/freshness.h"

#include <gtest/gtest.h>

namespace corbelle {
namespace {

constexpr FileTime Present(int64_t seconds) { return {FileTimeState::kPresent, seconds}; }
// Both non-present states carry 0 seconds, so a row's outcome rests on the state and not on the
// time.
constexpr FileTime kMissing{FileTimeState::kMissing, 0};
constexpr FileTime kUnreadable{FileTimeState::kUnreadable, 0};

TEST(CorbelleFreshness, Table) {
  struct Case {
    const char* name;
    FileTime source, header, binary;
    Freshness expected;
  };
  const Case cases[] = {
      {"no binary", Present(100), Present(100), kMissing, Freshness::kFirstRun},
      {"no binary and no sources", kMissing, kMissing, kMissing, Freshness::kFirstRun},
      {"binary unreadable", Present(100), Present(100), kUnreadable, Freshness::kRebuild},
      {"binary later than both", Present(100), Present(90), Present(101), Freshness::kUpToDate},
      {"binary equal to the newer source", Present(100), Present(90), Present(100), Freshness::kRebuild},
      {"header newer than binary", Present(100), Present(120), Present(110), Freshness::kRebuild},
      {"source newer than binary", Present(120), Present(100), Present(110), Freshness::kRebuild},
      {"no header, binary later", Present(100), kMissing, Present(101), Freshness::kUpToDate},
      {"no header, binary older", Present(100), kMissing, Present(99), Freshness::kRebuild},
      {"no sources, binary at time 1", kMissing, kMissing, Present(1), Freshness::kUpToDate},
      {"no sources, binary at time 0", kMissing, kMissing, Present(0), Freshness::kRebuild},
      {"unreadable header counts 0", Present(100), kUnreadable, Present(101), Freshness::kUpToDate},
  };
  for (const Case& c : cases) EXPECT_EQ(DecideFreshness(c.source, c.header, c.binary), c.expected) << c.name;
}

}  // namespace
}  // namespace corbelle
