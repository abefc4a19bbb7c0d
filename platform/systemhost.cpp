/*
 * Reads the local wall-clock time to the millisecond, and restarts the program by spawning its own
 * executable, found through the /proc/self/exe link, with the current environment and no
 * arguments.
 */
#include "platform/systemhost.h"

#include <spawn.h>
#include <sys/time.h>

#include <ctime>
#include <string>
#include <system_error>

#include "platform/trace.h"

extern char** environ;

namespace tessaly {

LocalTime SystemClock::Now() const {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  std::tm tm{};
  const time_t seconds = tv.tv_sec;
  ::localtime_r(&seconds, &tm);
  // tm counts years from 1900 and months from 0, so both are shifted; microseconds become
  // milliseconds by integer division, e.g. 999999 gives 999.
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                   tm.tm_min,         tm.tm_sec,     static_cast<int32_t>(tv.tv_usec / 1000)};
}

namespace {

std::filesystem::path OwnExecutable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  // An unreadable link gives an empty path, which Restart then refuses.
  return ec ? std::filesystem::path() : p;
}

}  // namespace

ProcessRestarter::ProcessRestarter() : executable_(OwnExecutable()) {}

ProcessRestarter::ProcessRestarter(std::filesystem::path executable)
    : executable_(std::move(executable)) {}

bool ProcessRestarter::Restart() {
  if (executable_.empty()) {
    TESSALY_TRACE("Restart: the program's own path is unknown\n");
    return false;
  }
  std::string path = executable_.string();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = 0;
  // A nonzero result is the spawn's own error number; on success this returns once the child is
  // started, and the child is not waited for.
  const int rc = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) {
    TESSALY_TRACE("Restart: starting the program failed\n");
    return false;
  }
  return true;
}

}  // namespace tessaly
