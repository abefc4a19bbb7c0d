// MPTessaly's entry. The mode is decided from the arguments before anything
// else: command-line jobs (and rejected command lines) run on the job host
// with their settings in memory and never create a QApplication or any other
// Qt object, so they need no display. The interactive start and the
// hand-over create the QApplication and the Qt host and keep their settings
// in the ini files of the working folder.
#include <QApplication>

#include <cstdio>
#include <string>
#include <vector>

#include "app/jobhost.h"
#include "app/qvxmptessaly.h"
#include "app/settingsstore.h"
#include "gui/interactivestart.h"

#if defined(__SANITIZE_ADDRESS__)
// Qt's X11 platform leaves memory of libdbus-1 and fontconfig's caches
// allocated at exit. The leak checker of the sanitizer build ignores those
// two libraries only, so that any leak of the program's own still fails.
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

int RunWithDisplay(const tessaly::CommandLineMode& mode, int argc, char** argv) {
  // Without a display Qt would abort the process; say what is needed instead.
  if (!tessaly::DisplayConfigured()) {
    std::fwrite(tessaly::kNoDisplayMessage.data(), 1, tessaly::kNoDisplayMessage.size(), stderr);
    return tessaly::kExitNoDisplay;
  }
  QApplication::setApplicationName(tessaly::kApplicationName);
  QApplication qt(argc, argv);
  // The run is carried by the dialogs' own modal loops, one after another:
  // closing the chip-type dialog must not end the program.
  QApplication::setQuitOnLastWindowClosed(false);
  return tessaly::RunInteractive(mode);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const tessaly::CommandLineMode mode = tessaly::CQVXMPTessalyApp::ParseArguments(args);
  // The exit status is the run's result modulo 256 (-11 is 245).
  if (!tessaly::CQVXMPTessalyApp::NeedsDisplay(mode)) return RunWithoutDisplay(mode) & 0xFF;
  return RunWithDisplay(mode, argc, argv) & 0xFF;
}
