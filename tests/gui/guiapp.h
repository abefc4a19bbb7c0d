#pragma once
// The one QApplication of a GUI test program, made by the first suite that
// needs it (offscreen: the tests set QT_QPA_PLATFORM).
#include <QApplication>

namespace tessaly::test {

inline void EnsureApplication() {
  static int argc = 1;
  static char name[] = "gui_tests";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) new QApplication(argc, argv);
}

}  // namespace tessaly::test
