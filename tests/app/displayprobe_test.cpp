/*
 * Tests how display names are parsed and whether the display named by the environment answers.
 * ParseX11Display splits a DISPLAY value into a kind, a display number and a host. DisplayProblem
 * reads variables through a supplied lookup, so each test fills a map instead of the process
 * environment. It returns an empty string when a display answers, and a message otherwise. Real
 * listeners on local sockets and TCP ports play the servers, and the tests open and close them to
 * flip the answer.
 */
#include "app/displayprobe.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/app/listener.h"
#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

using test::FreeDisplayNumber;
using test::Listener;
using test::X11Socket;
using Kind = X11Endpoint::Kind;

TEST(DisplayProbe, ParsesX11DisplayNames) {
  struct Case {
    const char* display;
    Kind kind;
    uint32_t number;
    const char* host;
  };
  // The last case is invalid because 6000 + 59536 = 65536, one past the highest TCP port, 65535.
  const Case cases[] = {
      {":0", Kind::kLocal, 0, "localhost"},  // local socket, then TCP on this machine
      {":12.1", Kind::kLocal, 12, "localhost"},
      {"unix:3", Kind::kLocal, 3, ""},
      {"unix/:3", Kind::kLocal, 3, ""},
      {"unix/somehost:4.0", Kind::kLocal, 4, ""},
      {"localhost:10.0", Kind::kTcp, 10, "localhost"},
      {"tcp/localhost:1", Kind::kTcp, 1, "localhost"},
      {"tcp/:2", Kind::kTcp, 2, "localhost"},
      {"inet6/[::1]:2", Kind::kTcp, 2, "::1"},
      {"192.0.2.7:0", Kind::kTcp, 0, "192.0.2.7"},
      {"/private/tmp/launch-x/org.xquartz:0", Kind::kOther, 0, ""},
      {"local/host:0", Kind::kOther, 0, ""},
      {"", Kind::kInvalid, 0, ""},
      {"0", Kind::kInvalid, 0, ""},
      {":", Kind::kInvalid, 0, ""},
      {":x", Kind::kInvalid, 0, ""},
      {":1.x", Kind::kInvalid, 0, ""},
      {":1.", Kind::kInvalid, 0, ""},
      {":-1", Kind::kInvalid, 0, ""},
      {":1234567890", Kind::kInvalid, 0, ""},
      {"host:59536", Kind::kInvalid, 59536, ""},  // past the last TCP port
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    const X11Endpoint end = ParseX11Display(c.display);
    EXPECT_EQ(end.kind, c.kind);
    // Number and host are compared only for names that parsed.
    if (c.kind == Kind::kInvalid) continue;
    EXPECT_EQ(end.number, c.number);
    EXPECT_EQ(end.host, c.host);
  }
}

class DisplayProblemTest : public ::testing::Test {
 protected:
  std::string Problem() const {
    // Missing names yield nullptr, as an unset variable would.
    return DisplayProblem([this](const char* name) -> const char* {
      const auto it = env.find(name);
      return it == env.end() ? nullptr : it->second.c_str();
    });
  }
  // Compares against the whole message, including the variable and value the probe tried.
  static bool SaysNotAnswering(const std::string& problem, const std::string& named) {
    return problem == "MPTessaly: the dialog needs a display, and the display does not answer (" + named +
                          "); command-line jobs (a .json job file, or chip, mode, input and output folders) "
                          "run without one\n";
  }

  std::map<std::string, std::string> env;
  test::TempDir dir;
};

TEST_F(DisplayProblemTest, NothingNamedKeepsTheNoDisplayMessage) {
  EXPECT_EQ(Problem(), kNoDisplayMessage);
  // Variables set to empty text are treated like unset ones.
  env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
  EXPECT_EQ(Problem(), kNoDisplayMessage);
}

TEST_F(DisplayProblemTest, X11DisplayAnswersOnlyWhenSomethingListens) {
  const uint32_t n = FreeDisplayNumber();
  const std::string display = ":" + std::to_string(n);
  env["DISPLAY"] = display;
  // No listener exists yet, so the named display must fail first.
  EXPECT_TRUE(SaysNotAnswering(Problem(), "DISPLAY=" + display)) << Problem();
  {
    const Listener server = Listener::Local(X11Socket(n), true);
    ASSERT_TRUE(server.ok());
    EXPECT_EQ(Problem(), "");
    // A screen suffix does not change which server is probed.
    env["DISPLAY"] = display + ".0";
    EXPECT_EQ(Problem(), "");
  }
  // Leaving the block closed the listener, so the same display fails again.
  EXPECT_NE(Problem(), "");

  // Over TCP: the port is 6000 + the display number.
  const Listener server = Listener::Tcp();
  ASSERT_TRUE(server.ok());
  ASSERT_GT(server.port(), 6000);
  env["DISPLAY"] = "127.0.0.1:" + std::to_string(server.port() - 6000);
  EXPECT_EQ(Problem(), "");
  uint16_t closed = 0;
  {
    // Opening and then dropping a listener yields a port nothing listens on any more.
    const Listener gone = Listener::Tcp();
    ASSERT_TRUE(gone.ok());
    closed = gone.port();
  }
  env["DISPLAY"] = "127.0.0.1:" + std::to_string(closed - 6000);
  const std::string problem = Problem();
  EXPECT_TRUE(SaysNotAnswering(problem, "DISPLAY=" + env["DISPLAY"])) << problem;
}

TEST_F(DisplayProblemTest, WaylandSocketIsLookedForWhereClientsLook) {
  // A relative WAYLAND_DISPLAY is looked for inside XDG_RUNTIME_DIR.
  env = {{"XDG_RUNTIME_DIR", dir.path().string()}, {"WAYLAND_DISPLAY", "wayland-test"}};
  EXPECT_TRUE(SaysNotAnswering(Problem(), "WAYLAND_DISPLAY=wayland-test")) << Problem();
  const Listener server = Listener::Local((dir / "wayland-test").string(), false);
  ASSERT_TRUE(server.ok());
  EXPECT_EQ(Problem(), "");
  // An absolute name needs no runtime folder.
  env = {{"WAYLAND_DISPLAY", (dir / "wayland-test").string()}};
  EXPECT_EQ(Problem(), "");
  // Without XDG_RUNTIME_DIR the relative name cannot be found, so the probe fails.
  env = {{"WAYLAND_DISPLAY", "wayland-test"}};
  EXPECT_NE(Problem(), "");
}

TEST_F(DisplayProblemTest, QtPlatformChoosesWhatIsAsked) {
  const uint32_t n = FreeDisplayNumber();
  const std::string dead = ":" + std::to_string(n);
  // This Wayland socket answers throughout, while the display numbered `n` never does.
  const Listener wayland = Listener::Local((dir / "wayland-1").string(), false);
  ASSERT_TRUE(wayland.ok());
  struct Case {
    std::map<std::string, std::string> env;
    bool answers;
  };
  const std::string runtime = dir.path().string();
  const Case cases[] = {
      // Platforms without a display server are not checked.
      {{{"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", dead}}, true},
      {{{"QT_QPA_PLATFORM", "minimal"}}, true},
      // xcb asks the X server alone, whatever Wayland does.
      {{{"QT_QPA_PLATFORM", "xcb"}}, false},
      {{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", dead}, {"XDG_RUNTIME_DIR", runtime}, {"WAYLAND_DISPLAY", "wayland-1"}},
       false},
      {{{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", dead}, {"XDG_RUNTIME_DIR", runtime}, {"WAYLAND_DISPLAY", "wayland-1"}},
       true},
      // A list is tried in order; options after ':' are the platform's own.
      {{{"QT_QPA_PLATFORM", "xcb:nomitshm;wayland"}, {"DISPLAY", dead}, {"XDG_RUNTIME_DIR", runtime},
        {"WAYLAND_DISPLAY", "wayland-1"}},
       true},
      {{{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", dead}, {"XDG_RUNTIME_DIR", runtime}}, false},
      // Without a platform either display that answers will do.
      {{{"DISPLAY", dead}, {"XDG_RUNTIME_DIR", runtime}, {"WAYLAND_DISPLAY", "wayland-1"}}, true},
      {{{"DISPLAY", "no display name"}}, false},
      {{{"DISPLAY", "/private/tmp/launch-x/org.xquartz:0"}}, true},  // a form left to Qt
  };
  // Each case replaces the whole map, so no variable carries over from the case before.
  for (const Case& c : cases) {
    env = c.env;
    SCOPED_TRACE(testing::PrintToString(env));
    const std::string problem = Problem();
    EXPECT_EQ(problem.empty(), c.answers) << problem;
    // A failing case must still produce the does-not-answer message rather than some other
    // problem.
    if (!c.answers) {
      EXPECT_NE(problem.find("does not answer"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tessaly
