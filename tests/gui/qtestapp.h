#pragma once
// The one QApplication of the gui tests, made by the first suite that needs it.
#include <QApplication>

namespace tessaly::test {

// How long a test waits for a window to be shown or active, or for an event
// that must come, in ms. It only catches what never comes, so it is loose:
// a loaded machine running sanitized builds may take far longer than Qt's
// default of 5 s.
inline constexpr int kWaitMs = 60000;

inline void EnsureQApplication() {
  static int argc = 1;
  static char name[] = "gui_tests";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) new QApplication(argc, argv);
}

}  // namespace tessaly::test
