/*
 * Delivers trace lines to a test sink when one is set, otherwise to stderr with a file and line
 * prefix when the environment enables it; one mutex serializes both paths and any change of sink.
 */
#include "platform/trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace tessaly {
namespace {

std::mutex g_mutex;
std::function<void(std::string_view)>& Sink() {
  static std::function<void(std::string_view)> sink;
  return sink;
}

bool EnvEnabled() {
  const char* v = std::getenv("MPTESSALY_TRACE");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

}  // namespace

void TraceLine(const char* file, int line, std::string_view message) {
  std::lock_guard lock(g_mutex);
  if (Sink()) {
    Sink()(message);
    return;
  }
  // The environment is read on every trace, so enabling it needs no restart.
  if (!EnvEnabled()) return;
  std::string text = std::string(file) + "(" + std::to_string(line) + "): ";
  text.append(message);
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void SetTraceSinkForTesting(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(g_mutex);
  Sink() = std::move(sink);
}

}  // namespace tessaly
