#pragma once
// The runs that show windows: the interactive start and the hand-over. They
// need a display that answers; the executable checks it (platform/displayprobe.h)
// before it loads this module, because Qt aborts the process when it finds
// no platform to show windows on.
#include <string>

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

// The start of Qt's platform, for the displays the executable's check cannot
// judge. Qt ends a platform that cannot start with a fatal message, which
// would abort the process; while a PlatformStart lives, that message ends
// the process with kExitNoDisplay instead, after one line on standard error
// that names the display and gives Qt's reason (the messages Qt gave while
// starting, in order). The messages of a start that goes well are passed on
// unchanged once it is over. One at a time.
class PlatformStart {
 public:
  PlatformStart();
  ~PlatformStart();
  PlatformStart(const PlatformStart&) = delete;
  PlatformStart& operator=(const PlatformStart&) = delete;

  // Once the QApplication exists: ends the process in the same way when Qt
  // has no screen to show windows on (a platform such as linuxfb starts
  // without one when it finds no device); else passes the messages held on.
  void Started();
};

}  // namespace tessaly
