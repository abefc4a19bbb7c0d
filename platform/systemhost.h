#pragma once
// The parts of a host that need no display: the system's local time and a
// restarter that starts the program's own executable again.
#include <filesystem>

#include "platform/host.h"

namespace tessaly {

class SystemClock : public Clock {
 public:
  LocalTime Now() const override;
};

// Starts `executable` (by default the running program, from /proc/self/exe)
// detached, with no arguments and the current environment and folder.
class ProcessRestarter : public Restarter {
 public:
  ProcessRestarter();
  explicit ProcessRestarter(std::filesystem::path executable);
  bool Restart() override;

 private:
  std::filesystem::path executable_;
};

}  // namespace tessaly
