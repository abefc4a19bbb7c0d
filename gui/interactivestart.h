#pragma once
// The runs that show windows: the interactive start and the hand-over. They
// need a display; the check comes before any Qt object exists, because Qt
// aborts the process when it finds no platform to show windows on.
#include <cstdlib>
#include <functional>
#include <string_view>

#include "app/qvxmptessaly.h"

namespace tessaly {

// The program's name: Qt's application name, and so the class of its
// windows for the window manager.
inline constexpr const char* kApplicationName = "MPTessaly";

// Exit code of a windowed run started without a display.
inline constexpr int kExitNoDisplay = 1;
inline constexpr std::string_view kNoDisplayMessage =
    "MPTessaly: the dialog needs a display (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM is not set); "
    "command-line jobs (a .json job file, or chip, mode, input and output folders) run without one\n";

// True when an X display, a Wayland display or a Qt platform is named by a
// non-empty environment variable.
bool DisplayConfigured(const std::function<const char*(const char*)>& getEnv = std::getenv);

// Runs the mode on the Qt host with every view registered and the settings
// files of the working folder: the chip-type dialog when no chip is stored,
// then the main dialog; after it, however it ended, the main dialog is
// destroyed once (its settings saved) and the restart it asked for is made.
// Needs a QApplication. Returns the run's exit code (CQVXMPTessalyApp).
int RunInteractive(const CommandLineMode& mode);

}  // namespace tessaly
