/*
 * Checks where trace lines go: to a test sink when one is set and not to stdout, otherwise to
 * stderr only while the MPTESSALY_TRACE environment variable is set.
 */
#include "platform/trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaly {
namespace {

TEST(Trace, CapturedLinesAndNothingOnStdout) {
  std::vector<std::string> lines;
  SetTraceSinkForTesting([&](std::string_view m) { lines.emplace_back(m); });
  testing::internal::CaptureStdout();
  TESSALY_TRACE("SaveSubImageFromPacket: Create sub image file failed\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Clearing the sink before the checks keeps later traces from reaching the local vector.
  SetTraceSinkForTesting({});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "SaveSubImageFromPacket: Create sub image file failed\n");
}

TEST(Trace, OffByDefaultOnWithEnvironment) {
  unsetenv("MPTESSALY_TRACE");
  testing::internal::CaptureStderr();
  TESSALY_TRACE("quiet\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  setenv("MPTESSALY_TRACE", "1", 1);
  testing::internal::CaptureStderr();
  TESSALY_TRACE("loud\n");
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("MPTESSALY_TRACE");
  // The stderr line also carries the calling file's name.
  EXPECT_NE(err.find("trace_test.cpp"), std::string::npos);
  EXPECT_NE(err.find("loud\n"), std::string::npos);
}

}  // namespace
}  // namespace tessaly
