// The entry of lib/libtessaly_gui.so, the module that the executable loads
// for a windowed run (app/guimodule.h).
#include "app/guimodule.h"

#include <QApplication>

#include "gui/interactivestart.h"

extern "C" int tessaly_gui_run(int argc, char** argv, const tessaly::CommandLineMode* mode) {
  QApplication::setApplicationName(tessaly::kApplicationName);
  QApplication qt(argc, argv);
  // The run is carried by the dialogs' own modal loops, one after another:
  // closing the chip-type dialog must not end the program.
  QApplication::setQuitOnLastWindowClosed(false);
  return tessaly::RunInteractive(*mode);
}
