#pragma once
// Whether the display that a windowed run would open answers and lets it in.
// Qt aborts the process when it cannot use the display of its platform, so
// the dialog and the hand-over ask first, before the Qt module is even
// loaded, doing what Qt's first step does: for X, connect and complete the
// connection setup with the cookie from the authority file; for Wayland,
// connect and wait for the compositor to answer one sync request. No
// library is loaded, and everything is bounded by a short timeout.
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/showntext.h"  // ShownBytes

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

// "DISPLAY=..., WAYLAND_DISPLAY=..., QT_QPA_PLATFORM=..." for those of the
// three that are set and not empty, their values shown by ShownBytes.
std::string NamedDisplays(const GetEnv& getEnv = std::getenv);

// The one-line message of a windowed run whose Qt platform did not start
// (or started without a screen): the display named and Qt's own reason.
std::string QtPlatformProblem(std::string_view qtReason, const GetEnv& getEnv = std::getenv);

// One address of a host, as a socket connects to it.
struct HostAddress {
  int family = 0;
  sockaddr_storage address{};
  socklen_t length = 0;
};
// Looks up a host name for a TCP port; blocking, may take as long as the
// system's resolver takes. Empty when the name is not found.
using HostLookup = std::function<std::vector<HostAddress>(const std::string& host, uint32_t port)>;
std::vector<HostAddress> LookUpHost(const std::string& host, uint32_t port);

// Empty when a windowed run can go on: the display its Qt platform would
// use answers and accepts the connection, or the platform needs none
// (offscreen, minimal ...), or the display's form is not one checked here.
// Otherwise the one-line message for standard error: kNoDisplayMessage when
// nothing names a display, one that says the display named does not answer
// when nothing could be reached, else one that names the display and why it
// refused (the server's own reason when it gave one). `timeout` bounds the
// lookup of a host name (run by `lookup` on a helper thread that is left
// behind when it takes longer), each connection attempt and each setup.
std::string DisplayProblem(const GetEnv& getEnv = std::getenv,
                           std::chrono::milliseconds timeout = std::chrono::seconds(2),
                           const HostLookup& lookup = LookUpHost);

// ---- What display servers send: pure readers over the bytes received ----

// One entry of an X authority file.
struct XAuthEntry {
  uint16_t family = 0;
  std::string address, number, name, data;
};
// Entries are a family (16 bits, big-endian) and four counted strings; a
// cut-off entry at the end is ignored.
std::vector<XAuthEntry> ParseXAuthority(std::string_view bytes);

// What a display server's answer, as far as it was received, says.
struct ServerAnswer {
  enum class State {
    kIncomplete,      // more bytes are needed
    kAccepted,        // the server lets the client in
    kRefused,         // the server says no; `reason` says why, in one line
    kMalformed,       // the answer breaks the protocol's own rules; `reason` says how
    kNotTheProtocol,  // what answers speaks another protocol
  };
  State state = State::kIncomplete;
  std::string reason;
};
// The X server's reply to a little-endian connection setup, judged once the
// whole reply its head announces (at most 8 + 4 * 65535 bytes) is there, or
// once no more will come (`ended`: a refusal's reason is then what came). An
// acceptance must hold together: vendor, formats and at least one screen
// with its depths and visuals inside the announced length.
ServerAnswer ParseX11SetupReply(std::string_view received, bool ended = false);
// The compositor's events after a sync request whose callback is object 2:
// accepted at the callback's done event, refused at an error event of the
// display; a message that cannot be one, or more events than a compositor
// sends before the callback, is no Wayland.
ServerAnswer ParseWaylandAnswer(std::string_view received);

}  // namespace tessaly
