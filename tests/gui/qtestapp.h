#pragma once
// The one QApplication of the gui tests, made by the first suite that needs it.
#include <QApplication>

namespace tessaly::test {

inline void EnsureQApplication() {
  static int argc = 1;
  static char name[] = "gui_tests";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) new QApplication(argc, argv);
}

}  // namespace tessaly::test
