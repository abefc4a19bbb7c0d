#pragma once
// The runs that show windows: the interactive start and the hand-over. They
// need a display that answers; the executable checks it (platform/displayprobe.h)
// before it loads this module, because Qt aborts the process when it finds
// no platform to show windows on.
#include "app/qvxmptessaly.h"

namespace tessaly {

// The program's name: Qt's application name, and so the class of its
// windows for the window manager.
inline constexpr const char* kApplicationName = "MPTessaly";

// Runs the mode on the Qt host with every view registered and the settings
// files of the working folder: the chip-type dialog when no chip is stored,
// then the main dialog; after it, however it ended, the main dialog is
// destroyed once (its settings saved) and the restart it asked for is made.
// Needs a QApplication. Returns the run's exit code (CQVXMPTessalyApp).
int RunInteractive(const CommandLineMode& mode);

}  // namespace tessaly
