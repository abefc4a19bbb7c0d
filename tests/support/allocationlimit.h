#pragma once
// A process out of memory without running the machine out of it: while an
// AllocationLimit lives, every allocation of a run's size of at least
// `bytes` fails as if the system had none left (platform/freshmemory.h).
// The limit is process-wide: tests set it around the calls they judge.
#include <cstdint>

#include "platform/freshmemory.h"

namespace tessaly::test {

class AllocationLimit {
 public:
  explicit AllocationLimit(uint64_t bytes) { SetAllocationLimitForTesting(bytes); }
  ~AllocationLimit() { SetAllocationLimitForTesting(0); }
  AllocationLimit(const AllocationLimit&) = delete;
  AllocationLimit& operator=(const AllocationLimit&) = delete;
};

}  // namespace tessaly::test
