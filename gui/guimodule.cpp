// The entry of lib/libtessaly_gui.so, the module that the executable loads
// for a windowed run (app/guimodule.h).
#include "app/guimodule.h"

#include <QApplication>

#include <optional>

#include "gui/interactivestart.h"

extern "C" int tessaly_gui_run(int argc, char** argv, const tessaly::CommandLineMode* mode) {
  QApplication::setApplicationName(tessaly::kApplicationName);
  // A platform that cannot start ends the run with one line and status 1,
  // whatever display the executable's check let through.
  std::optional<tessaly::PlatformStart> start(std::in_place);
  QApplication qt(argc, argv);
  start->Started();
  start.reset();
  // The run is carried by the dialogs' own modal loops, one after another:
  // closing the chip-type dialog must not end the program.
  QApplication::setQuitOnLastWindowClosed(false);
  return tessaly::RunInteractive(*mode);
}
