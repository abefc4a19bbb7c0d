#pragma once
// Whether the display that a windowed run would open answers and lets it in.
// Qt aborts the process when it cannot use the display of its platform, so
// the dialog and the hand-over ask first, before the Qt module is even
// loaded, doing what Qt's first step does: for X, connect and complete the
// connection setup with the cookie from the authority file; for Wayland,
// connect and wait for the compositor to answer one sync request. No
// library is loaded, and everything is bounded by a short timeout.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

namespace tessaly {

using GetEnv = std::function<const char*(const char*)>;

// Exit code of a windowed run that cannot show its windows.
inline constexpr int kExitNoDisplay = 1;
inline constexpr std::string_view kNoDisplayMessage =
    "MPTessaly: the dialog needs a display (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM is not set); "
    "command-line jobs (a .json job file, or chip, mode, input and output folders) run without one\n";

// True when an X display, a Wayland display or a Qt platform is named by a
// non-empty environment variable.
bool DisplayConfigured(const GetEnv& getEnv = std::getenv);

// Where an X client connects for a DISPLAY value
// "[protocol/][host]:number[.screen]".
struct X11Endpoint {
  enum class Kind {
    kInvalid,  // not a display name: no client can connect to it
    kLocal,    // the server's local socket (abstract, then /tmp/.X11-unix/X<number>)
    kTcp,      // host, port 6000 + number
    kOther,    // a form not checked here (a socket path, another protocol): left to Qt
  };
  Kind kind = Kind::kInvalid;
  uint32_t number = 0;
  std::string host;  // kTcp only
};
X11Endpoint ParseX11Display(std::string_view display);

// Empty when a windowed run can go on: the display its Qt platform would
// use answers and accepts the connection, or the platform needs none
// (offscreen, minimal ...). Otherwise the one-line message for standard
// error: kNoDisplayMessage when nothing names a display, one that says the
// display named does not answer when nothing could be reached, else one
// that names the display and why it refused (the server's own reason when
// it gave one). `timeout` bounds each connection attempt together with its
// setup.
std::string DisplayProblem(const GetEnv& getEnv = std::getenv,
                           std::chrono::milliseconds timeout = std::chrono::seconds(2));

}  // namespace tessaly
