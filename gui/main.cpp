// MPTessaly's entry. The mode is decided from the arguments before anything
// else: command-line jobs (and rejected command lines) run on the job host
// with their settings in memory and never create a QApplication or any other
// Qt object, so they need no display. The interactive start and the
// hand-over create the QApplication and the Qt host and keep their settings
// in the ini files of the working folder.
#include <QApplication>

#include <string>
#include <vector>

#include "app/jobhost.h"
#include "app/qvxmptessaly.h"
#include "app/settingsstore.h"
#include "gui/qthost.h"

namespace {

int RunWithoutDisplay(const tessaly::CommandLineMode& mode) {
  tessaly::JobHost job;
  tessaly::MemorySettingsStore settings;
  tessaly::CQVXMPTessalyApp app(tessaly::AppEnv{job.host(), settings});
  app.InitInstance(mode);
  return app.ExitInstance();
}

int RunWithDisplay(const tessaly::CommandLineMode& mode, int argc, char** argv) {
  QApplication qt(argc, argv);
  tessaly::QtHost host;
  tessaly::FileSettingsStore settings;
  tessaly::CQVXMPTessalyApp app(tessaly::AppEnv{host.host(), settings});
  app.InitInstance(mode);
  return app.ExitInstance();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const tessaly::CommandLineMode mode = tessaly::CQVXMPTessalyApp::ParseArguments(args);
  // The exit status is the run's result modulo 256 (-11 is 245).
  if (!tessaly::CQVXMPTessalyApp::NeedsDisplay(mode)) return RunWithoutDisplay(mode) & 0xFF;
  return RunWithDisplay(mode, argc, argv) & 0xFF;
}
