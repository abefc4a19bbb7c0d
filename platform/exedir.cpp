/*
 * Finds the folder of the running executable, or a test override held under a mutex, and answers
 * whether a marker file exists there. The folder is looked up anew at every call.
 */
#include "platform/exedir.h"

#include <mutex>
#include <string>
#include <system_error>

namespace tessaly {
namespace {

std::mutex g_mutex;
std::filesystem::path& OverrideDir() {
  static std::filesystem::path dir;
  return dir;
}

}  // namespace

std::filesystem::path ExecutableDir() {
  {
    std::lock_guard lock(g_mutex);
    if (!OverrideDir().empty()) return OverrideDir();
  }
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // When /proc/self/exe cannot be read, the working folder is returned instead.
  if (ec) return std::filesystem::current_path(ec);
  return exe.parent_path();
}

void SetExecutableDirForTesting(const std::filesystem::path& dir) {
  std::lock_guard lock(g_mutex);
  OverrideDir() = dir;
}

int FindSwitchFile(std::string_view relative) {
  std::string rel(relative);
  for (char& c : rel) {
    if (c == '\\') c = '/';
  }
  std::error_code ec;
  // An error while checking counts as absent and gives -1.
  return std::filesystem::exists(ExecutableDir() / rel, ec) && !ec ? 0 : -1;
}

}  // namespace tessaly
