#include "app/displayprobe.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace tessaly {
namespace {

constexpr uint32_t kX11TcpPort = 6000;
constexpr uint32_t kMaxPort = 65535;

std::string EnvText(const GetEnv& getEnv, const char* name) {
  const char* value = getEnv(name);
  return value != nullptr ? value : "";
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Connects a stream socket to `address` and closes it again; a connection
// that is neither made nor refused within `timeout` counts as not made.
bool Connects(int domain, const sockaddr* address, socklen_t length, std::chrono::milliseconds timeout) {
  const int fd = socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // On Linux the send timeout bounds connect() too, for local and TCP
  // sockets; zero would mean no bound at all.
  const auto ms = std::max<std::chrono::milliseconds::rep>(timeout.count(), 1);
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(ms / 1000);
  limit.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  const bool made = connect(fd, address, length) == 0;
  close(fd);
  return made;
}

// `abstract`: the name lives in Linux's abstract socket namespace (no file).
bool ConnectsLocal(const std::string& name, bool abstract, std::chrono::milliseconds timeout) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t offset = abstract ? 1 : 0;
  // A plain path needs its terminating NUL inside sun_path.
  if (name.empty() || name.size() + offset + (abstract ? 0 : 1) > sizeof address.sun_path) return false;
  std::memcpy(address.sun_path + offset, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name.size() + (abstract ? 0 : 1));
  return Connects(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), length, timeout);
}

bool ConnectsTcp(const std::string& host, uint32_t port, std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  bool made = false;
  for (const addrinfo* a = found; a != nullptr && !made; a = a->ai_next)
    made = Connects(a->ai_family, a->ai_addr, a->ai_addrlen, timeout);
  freeaddrinfo(found);
  return made;
}

// As an X client connects: the local socket, abstract first, then its file;
// for ":n" also TCP on localhost; a host name over TCP.
bool X11Answers(const std::string& display, std::chrono::milliseconds timeout) {
  const X11Endpoint end = ParseX11Display(display);
  const uint32_t port = kX11TcpPort + end.number;
  switch (end.kind) {
    case X11Endpoint::Kind::kInvalid:
      return false;
    case X11Endpoint::Kind::kOther:
      return true;
    case X11Endpoint::Kind::kLocal: {
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(end.number);
      if (ConnectsLocal(socket, true, timeout) || ConnectsLocal(socket, false, timeout)) return true;
      return !end.host.empty() && port <= kMaxPort && ConnectsTcp(end.host, port, timeout);
    }
    case X11Endpoint::Kind::kTcp:
      return ConnectsTcp(end.host, port, timeout);
  }
  return false;
}

// As a Wayland client connects: an inherited socket, or WAYLAND_DISPLAY
// ("wayland-0" when unset) as a path, or as a name in XDG_RUNTIME_DIR.
bool WaylandAnswers(const GetEnv& getEnv, std::chrono::milliseconds timeout) {
  if (!EnvText(getEnv, "WAYLAND_SOCKET").empty()) return true;
  std::string name = EnvText(getEnv, "WAYLAND_DISPLAY");
  if (name.empty()) name = "wayland-0";
  if (name.front() != '/') {
    const std::string runtime = EnvText(getEnv, "XDG_RUNTIME_DIR");
    if (runtime.empty()) return false;
    name = runtime + "/" + name;
  }
  return ConnectsLocal(name, false, timeout);
}

}  // namespace

bool DisplayConfigured(const GetEnv& getEnv) {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    if (!EnvText(getEnv, name).empty()) return true;
  }
  return false;
}

X11Endpoint ParseX11Display(std::string_view display) {
  X11Endpoint out;
  const size_t colon = display.rfind(':');
  if (colon == std::string_view::npos) return out;
  std::string_view host = display.substr(0, colon);
  const std::string_view rest = display.substr(colon + 1);
  const size_t dot = rest.find('.');
  const std::string_view number = rest.substr(0, dot);
  if (!AllDigits(number) || number.size() > 9) return out;
  if (dot != std::string_view::npos && !AllDigits(rest.substr(dot + 1))) return out;
  out.number = static_cast<uint32_t>(std::stoul(std::string(number)));

  // A socket path (the launchd form) is not checked here.
  if (!host.empty() && host.front() == '/') {
    out.kind = X11Endpoint::Kind::kOther;
    return out;
  }
  std::string_view protocol;
  if (const size_t slash = host.find('/'); slash != std::string_view::npos) {
    protocol = host.substr(0, slash);
    host = host.substr(slash + 1);
  }
  if (protocol == "unix" || (protocol.empty() && (host.empty() || host == "unix"))) {
    out.kind = X11Endpoint::Kind::kLocal;
    // Only ":n" falls back to TCP on this machine.
    if (protocol.empty() && host.empty()) out.host = "localhost";
    return out;
  }
  if (!protocol.empty() && protocol != "tcp" && protocol != "inet" && protocol != "inet6") {
    out.kind = X11Endpoint::Kind::kOther;
    return out;
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (kX11TcpPort + out.number > kMaxPort) return out;
  out.kind = X11Endpoint::Kind::kTcp;
  out.host = host.empty() ? "localhost" : std::string(host);
  return out;
}

std::string DisplayProblem(const GetEnv& getEnv, std::chrono::milliseconds timeout) {
  if (!DisplayConfigured(getEnv)) return std::string(kNoDisplayMessage);
  const std::string x11 = EnvText(getEnv, "DISPLAY");
  const std::string platforms = EnvText(getEnv, "QT_QPA_PLATFORM");
  bool answers = false;
  if (platforms.empty()) {
    answers = (!x11.empty() && X11Answers(x11, timeout)) ||
              (!EnvText(getEnv, "WAYLAND_DISPLAY").empty() && WaylandAnswers(getEnv, timeout));
  } else {
    // "name[:options]" entries separated by ';', tried in order as Qt does.
    size_t start = 0;
    while (!answers && start <= platforms.size()) {
      size_t end = platforms.find(';', start);
      if (end == std::string::npos) end = platforms.size();
      const std::string entry = platforms.substr(start, end - start);
      const std::string name = entry.substr(0, entry.find(':'));
      start = end + 1;
      if (name.empty()) continue;
      if (name == "xcb") {
        answers = !x11.empty() && X11Answers(x11, timeout);
      } else if (name.rfind("wayland", 0) == 0) {
        answers = WaylandAnswers(getEnv, timeout);
      } else {
        answers = true;  // offscreen, minimal, linuxfb ...: no display server to ask
      }
    }
  }
  if (answers) return "";
  std::string named;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const std::string value = EnvText(getEnv, name);
    if (!value.empty()) named += std::string(named.empty() ? "" : ", ") + name + "=" + value;
  }
  return "MPTessaly: the dialog needs a display, and the display does not answer (" + named +
         "); command-line jobs (a .json job file, or chip, mode, input and output folders) run without one\n";
}

}  // namespace tessaly
