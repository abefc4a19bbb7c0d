// The entry of MPTessaly_failalloc: MPTessaly's own main (compiled as
// MPTessalyMain) run with the allocation hook armed from the environment
// (tests/support/failingallocation.h).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/failingallocation.h"

int MPTessalyMain(int argc, char** argv);

namespace {

// Stays null when no count was asked for, and then WriteCount is never registered.
const char* g_countFile = nullptr;

// Runs at exit. It disarms first so that fopen and the writes below are neither counted nor
// marked. It then writes the total on one line and the marks, each followed by a space, on the
// next.
void WriteCount() {
  const uint64_t count = tessaly::test::DisarmAllocationFailure();
  if (FILE* file = std::fopen(g_countFile, "w")) {
    std::fprintf(file, "%llu\n", static_cast<unsigned long long>(count));
    for (const uint64_t mark : tessaly::test::AllocationMarks())
      std::fprintf(file, "%llu ", static_cast<unsigned long long>(mark));
    std::fprintf(file, "\n");
    std::fclose(file);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* k = std::getenv(tessaly::test::kFailAllocationVariable);
  g_countFile = std::getenv(tessaly::test::kCountAllocationsVariable);
  if (g_countFile != nullptr) std::atexit(WriteCount);
  tessaly::test::ReportHelperThreadFailure();
  // When only counting is asked for, the hook is armed with K 0. Counts start at 1, so no
  // allocation fails.
  if (k != nullptr || g_countFile != nullptr)
    tessaly::test::ArmAllocationFailure(k != nullptr ? std::strtoull(k, nullptr, 10) : 0);
  return MPTessalyMain(argc, argv);
}
