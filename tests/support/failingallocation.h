#pragma once
// A test build's own allocator hook: every allocation of the program (each
// form of operator new, the C allocations of our own code and of the JSON
// reader) is counted while the hook is armed, and the K-th of them fails
// as if the system had no memory left: operator new throws std::bad_alloc,
// the nothrow forms and malloc return null. Only that one fails; those after
// it succeed again, so each K asks whether the run survives one failure at
// that place. Linked only into test programs (the program MPTessaly_failalloc
// and test executables that sweep in-process), never into MPTessaly.
#include <cstdint>
#include <vector>

namespace tessaly::test {

// Counts from now on and fails the `k`-th allocation (0: count only).
void ArmAllocationFailure(uint64_t k);
// Stops counting; returns how many allocations were counted since armed.
uint64_t DisarmAllocationFailure();
// Whether the armed failure has happened.
bool AllocationFailureHappened();
// The marks since the hook was last armed: the allocation counts at which
// the program opened a file for reading or named a file (rename), in the
// order made, so that a sweep can look closely where a run reads its inputs
// and commits. Call it disarmed.
std::vector<uint64_t> AllocationMarks();
// From now on the failing allocation, when it is made on a thread other than
// the process's first, writes kHelperThreadFailureLine to standard error.
void ReportHelperThreadFailure();
inline constexpr const char* kHelperThreadFailureLine = "failing allocation: on a helper thread";

// The program's side, in MPTessaly_failalloc: the environment arms the hook
// before main runs the program. MPTESSALY_TEST_FAIL_ALLOCATION=<K> fails the
// K-th allocation of the run; MPTESSALY_TEST_COUNT_ALLOCATIONS=<file> writes
// the number of allocations of the run into <file> when it ends, and on a
// second line its AllocationMarks.
inline constexpr const char* kFailAllocationVariable = "MPTESSALY_TEST_FAIL_ALLOCATION";
inline constexpr const char* kCountAllocationsVariable = "MPTESSALY_TEST_COUNT_ALLOCATIONS";

}  // namespace tessaly::test
