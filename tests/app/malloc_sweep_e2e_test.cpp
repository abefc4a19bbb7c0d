// The allocations of a run failed one at a time at the C library itself:
// the real MPTessaly with the preloaded allocator of the tests
// (tests/support/failingmalloc.c), which fails the K-th malloc, calloc,
// realloc or aligned allocation of the whole process, the C library's own
// included (a FILE of fdopen, a folder's listing, the record of a
// thread_local's destructor), which the tests' link-time hook cannot reach.
// K takes every stride-th allocation of the run, about 400 a kind, and the
// first and last few (oom_sweep_jobs.h); MPTESSALY_SWEEP_STRIDE=1 takes
// every one. Each kind of job must finish whole or fail as out of memory
// with a cause of one of its two forms, the folder as it was: never an
// abort of the C library, never its ENOMEM made another cause.
//
// A replaced malloc cannot be preloaded under AddressSanitizer, which keeps
// the allocator to itself: the sweep runs in a build without sanitizers (the
// Release build of CI) and is skipped in the sanitizer build.
#include "tests/app/oom_sweep_jobs.h"

namespace tessaly::test {
namespace {

class MallocSweep : public OomSweepJobs {};

TEST_P(MallocSweep, EachFailedCLibraryAllocationFailsTheRunWholeOrNotAtAll) {
#if defined(TESSALY_SANITIZED)
  GTEST_SKIP() << "the preloaded allocator needs a build without sanitizers";
#else
  // It marks no reads nor renames, so it sweeps closer instead: a run of an
  // optimised build takes a few milliseconds.
  SweepEachAllocation({"MPTESSALY_TEST_COUNT_MALLOCS", "MPTESSALY_TEST_FAIL_MALLOC",
                       {"LD_PRELOAD=" TESSALY_FAILING_MALLOC}, false, 400});
  // A thread_local with a destructor, first used during the run, aborts the
  // process at one K only, which a sweep with a stride may well pass over:
  // the counted run says whether the C library recorded any.
  const std::string counts = ReadText(CountFile());
  const size_t line = counts.find('\n');
  ASSERT_NE(line, std::string::npos) << counts;
  EXPECT_EQ(counts.substr(line + 1), "0\n") << "thread_local destructors recorded during the run";
#endif
}

INSTANTIATE_TEST_SUITE_P(Jobs, MallocSweep, AllKinds(), KindName);

}  // namespace
}  // namespace tessaly::test
