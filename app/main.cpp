// MPTessaly's entry. The mode is decided from the arguments before anything
// else: command-line jobs (and rejected command lines) run on the job host
// with their settings in memory and never load a Qt library, so they need no
// display and start fast. The interactive start and the hand-over load the
// Qt module lib/libtessaly_gui.so, which creates the QApplication and the Qt
// host and keeps its settings in the ini files of the working folder.
#include <csignal>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "app/guimodule.h"
#include "app/jobhost.h"
#include "app/qvxmptessaly.h"
#include "app/settingsstore.h"
#include "platform/freshmemory.h"

#if defined(__SANITIZE_ADDRESS__)
// Qt's X11 platform, loaded with the module, leaves memory of libdbus-1 and
// fontconfig's caches allocated at exit. The leak checker of the sanitizer
// build ignores those two libraries only, so that any leak of the program's
// own still fails.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libfontconfig.so\n"; }
#endif

namespace {

int RunWithoutDisplay(const tessaly::CommandLineMode& mode) {
  tessaly::JobHost job;
  tessaly::MemorySettingsStore settings;
  tessaly::CQVXMPTessalyApp app(tessaly::AppEnv{job.host(), settings});
  app.InitInstance(mode);
  return app.ExitInstance();
}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit (ulimit -f) is a failed write like a full disk: the
  // write fails with EFBIG, the writer removes its temporary file and the
  // run says why, instead of the process dying half way through a file.
  std::signal(SIGXFSZ, SIG_IGN);
  // Known once the arguments are read: a JSON job's log ends as every failed
  // job's does.
  bool json = false;
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const tessaly::CommandLineMode mode = tessaly::CQVXMPTessalyApp::ParseArguments(args);
    json = mode.mode == tessaly::RunMode::kCmdJson;
    // The exit status is the run's result modulo 256 (-11 is 245).
    if (!tessaly::CQVXMPTessalyApp::NeedsDisplay(mode)) return RunWithoutDisplay(mode) & 0xFF;
    return tessaly::RunWithDisplay(mode, argc, argv) & 0xFF;
  } catch (const std::bad_alloc& e) {
    // The last net of all: out of memory outside any run's own net, even
    // while the arguments are read, is still a failed run with a message,
    // never an abort. A JSON job's log (its standard output) ends as every
    // failed job's does.
    // Said without allocating: there may be no memory for a string.
    char text[tessaly::kOutOfMemoryCauseSize];
    const char* cause = tessaly::WriteOutOfMemoryCause(e, text);
    std::fprintf(stderr, "%s\n", cause);
    if (json) {
      std::fprintf(stdout, "%s\r\nPack fail!\r\n", cause);
      std::fflush(stdout);
    }
    return tessaly::CQVXMPTessalyApp::kExitPackFailed & 0xFF;
  }
}
