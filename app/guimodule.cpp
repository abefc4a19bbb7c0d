/*
 * Starts a windowed run in a fixed order: it checks the display, then loads the Qt module from
 * beside the executable and calls its C entry. Any failure is reported on standard error and
 * returns an exit code, and Qt is never loaded.
 */
#include "app/guimodule.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/displayprobe.h"
#include "platform/exedir.h"

namespace tessaly {
namespace {

// Uses fwrite rather than a format call, so a percent sign in a loader message is written as it
// is.
void SayOnStderr(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

std::string LoaderError() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown error";
}

}  // namespace

int RunWithDisplay(const CommandLineMode& mode, int argc, char** argv) {
  if (const std::string problem = DisplayProblem(); !problem.empty()) {
    SayOnStderr(problem);
    return kExitNoDisplay;
  }
  std::error_code ec;
  const std::filesystem::path module = std::filesystem::absolute(ExecutableDir() / kGuiModule, ec);
  const std::string failed = "MPTessaly: the dialog cannot start: ";
  const std::string jobs = "; command-line jobs (a .json job file, or chip, mode, input and output folders) run without it\n";
  if (ec) {
    SayOnStderr(failed + "no absolute path for " + kGuiModule + jobs);
    return kExitNoGuiModule;
  }
  // Never unloaded: Qt's exit handlers run at the end of the process.
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    SayOnStderr(failed + LoaderError() + jobs);
    return kExitNoGuiModule;
  }
  // Clears any earlier loader error, so that a failed dlsym reports its own cause rather than a
  // stale one.
  dlerror();
  void* entry = dlsym(handle, kGuiEntry);
  if (entry == nullptr) {
    SayOnStderr(failed + LoaderError() + jobs);
    return kExitNoGuiModule;
  }
  return reinterpret_cast<decltype(&tessaly_gui_run)>(entry)(argc, argv, &mode);
}

}  // namespace tessaly
