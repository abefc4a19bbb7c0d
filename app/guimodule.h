#pragma once
// The windowed runs (the dialog and the hand-over) live in a module of their
// own, lib/libtessaly_gui.so beside the executable, so that command-line
// jobs never load a Qt library. The executable loads the module only for a
// windowed run, by its absolute path, and enters it through one C function.
// The module holds the Qt views alone: every class below them is the
// executable's own, which exports its symbols to the module, so each exists
// once in the process.
#include "app/qvxmptessaly.h"

// The module's entry: makes the Qt application and runs `mode` (the dialog or
// the hand-over) on the Qt host. Returns the run's exit code.
extern "C" int tessaly_gui_run(int argc, char** argv, const tessaly::CommandLineMode* mode);

namespace tessaly {

inline constexpr const char* kGuiModule = "lib/libtessaly_gui.so";  // under the executable's folder
inline constexpr const char* kGuiEntry = "tessaly_gui_run";

// Exit code of a windowed run whose module is missing or cannot be loaded.
inline constexpr int kExitNoGuiModule = 1;

// Runs a windowed mode: checks that the display answers, loads the module
// and enters it. When the display does not answer or the module cannot be
// loaded, says so on standard error and returns 1 (kExitNoDisplay,
// kExitNoGuiModule) without loading Qt or writing anything.
int RunWithDisplay(const CommandLineMode& mode, int argc, char** argv);

}  // namespace tessaly
