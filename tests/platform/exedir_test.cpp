/*
 * Checks that ExecutableDir names the folder holding the test program, and that FindSwitchFile
 * asks the file system again on each call, by pointing the executable folder at a temporary
 * directory.
 */
#include "platform/exedir.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

TEST(ExecutableDir, IsTheFolderOfTheTestProgram) {
  SetExecutableDirForTesting({});
  EXPECT_TRUE(std::filesystem::exists(ExecutableDir() / "platform_tests"));
}

TEST(FindSwitchFile, AsksTheFileSystemAtEachCall) {
  test::TempDir dir;
  SetExecutableDirForTesting(dir.path());
  EXPECT_EQ(FindSwitchFile("dll/notready.switch"), -1);
  dir.WriteText("dll/notready.switch", "");
  EXPECT_EQ(FindSwitchFile("dll/notready.switch"), 0);
  // A backslash separator finds the same file.
  EXPECT_EQ(FindSwitchFile("dll\\notready.switch"), 0);
  std::filesystem::remove(dir / "dll/notready.switch");
  EXPECT_EQ(FindSwitchFile("dll/notready.switch"), -1);
  // The empty path brings back the real folder for later tests.
  SetExecutableDirForTesting({});
}

}  // namespace
}  // namespace tessaly
