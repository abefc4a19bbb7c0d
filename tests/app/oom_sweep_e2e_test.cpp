// Every allocation of a run, failed in turn by the tests' own hook: the
// program MPTessaly_failalloc (MPTessaly with the hook,
// tests/support/failingallocation.h) in place of MPTessaly, over every kind
// of job (oom_sweep_jobs.h). The dialog's unpack is swept the same way in
// oom_sweep_unpack_test.cpp.
//
// MPTESSALY_SWEEP_STRIDE=1 in the environment sweeps every K; by default a
// kind is swept in about kRunsPerKind runs, and closely after each file the
// run opens for reading or names, so the whole sweep stays within a CI
// budget and still fails each K where a reader or the commit is.
#include "tests/app/oom_sweep_jobs.h"

namespace tessaly::test {
namespace {

class OomSweep : public OomSweepJobs {
 protected:
  OomSweep() {
    // The hooked program in place of MPTessaly, beside the same dll/.
    fs::remove(program());
    fs::copy_file(TESSALY_FAILALLOC_PROGRAM, program());
  }
};

TEST_P(OomSweep, EachFailedAllocationFailsTheRunWholeOrNotAtAll) {
  SweepEachAllocation({kCountAllocationsVariable, kFailAllocationVariable, {}, true});
}

INSTANTIATE_TEST_SUITE_P(Jobs, OomSweep, AllKinds(), KindName);

}  // namespace
}  // namespace tessaly::test
