#pragma once
// The base of the Qt view tests: one QApplication for the whole test
// program (the offscreen platform), made by the first suite that needs it.
#include <gtest/gtest.h>

#include <QApplication>

namespace tessaly::test {

class QtWidgetsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "gui_tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }
};

}  // namespace tessaly::test
