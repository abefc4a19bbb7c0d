// Every allocation of a run, failed in turn by the tests' own hook: the
// program MPTessaly_failalloc (MPTessaly with the hook,
// tests/support/failingallocation.h) in place of MPTessaly, over every kind
// of job (oom_sweep_jobs.h). The dialog's unpack is swept the same way in
// oom_sweep_unpack_test.cpp.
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
  SweepEachAllocation({kCountAllocationsVariable, kFailAllocationVariable, {}});
}

INSTANTIATE_TEST_SUITE_P(Jobs, OomSweep, AllKinds(), KindName);

}  // namespace
}  // namespace tessaly::test
