#include "platform/displayprobe.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace tessaly {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kX11TcpPort = 6000;
constexpr uint32_t kMaxPort = 65535;
constexpr std::string_view kJobsRunWithout =
    "; command-line jobs (a .json job file, or chip, mode, input and output folders) run without one\n";

// What one display server made of the connection.
struct Outcome {
  enum class State {
    kAccepted,
    kUnreachable,  // nothing could be connected to
    kRefused,      // connected, but the server refused or did not complete the setup
  };
  State state = State::kUnreachable;
  std::string reason;  // kRefused only

  static Outcome Accepted() { return {State::kAccepted, ""}; }
  static Outcome Unreachable() { return {State::kUnreachable, ""}; }
  static Outcome Refused(std::string why) { return {State::kRefused, std::move(why)}; }
};

std::string EnvText(const GetEnv& getEnv, const char* name) {
  const char* value = getEnv(name);
  return value != nullptr ? value : "";
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A text from the server, fit for one line of a message: control bytes
// become spaces, the ends are trimmed and the length is bounded.
std::string OneLine(std::string_view text) {
  constexpr size_t kMaxReason = 200;
  std::string out;
  for (const char c : text.substr(0, kMaxReason)) {
    const auto byte = static_cast<unsigned char>(c);
    out += (byte < 0x20 || byte == 0x7f) ? ' ' : c;
  }
  const size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

std::string Milliseconds(std::chrono::milliseconds timeout) { return std::to_string(timeout.count()) + " ms"; }

// An open stream socket, closed at the end of its scope.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Socket& operator=(Socket&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Connects a stream socket to `address`; nullopt when the connection is
// neither made nor refused within `timeout`, or refused.
std::optional<Socket> Connect(int domain, const sockaddr* address, socklen_t length, std::chrono::milliseconds timeout) {
  Socket s(socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.fd() < 0) return std::nullopt;
  // On Linux the send timeout bounds connect() too, for local and TCP
  // sockets; zero would mean no bound at all.
  const auto ms = std::max<std::chrono::milliseconds::rep>(timeout.count(), 1);
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(ms / 1000);
  limit.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  setsockopt(s.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (connect(s.fd(), address, length) != 0) return std::nullopt;
  return s;
}

// `abstract`: the name lives in Linux's abstract socket namespace (no file).
std::optional<Socket> ConnectLocal(const std::string& name, bool abstract, std::chrono::milliseconds timeout) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t offset = abstract ? 1 : 0;
  // A plain path needs its terminating NUL inside sun_path.
  if (name.empty() || name.size() + offset + (abstract ? 0 : 1) > sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path + offset, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name.size() + (abstract ? 0 : 1));
  return Connect(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), length, timeout);
}

std::optional<Socket> ConnectTcp(const std::string& host, uint32_t port, std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return std::nullopt;
  std::optional<Socket> made;
  for (const addrinfo* a = found; a != nullptr && !made; a = a->ai_next)
    made = Connect(a->ai_family, a->ai_addr, a->ai_addrlen, timeout);
  freeaddrinfo(found);
  return made;
}

// Sends all of `data` before `deadline`; false when the peer is gone or too slow.
bool SendAll(int fd, const std::vector<uint8_t>& data, Clock::time_point deadline) {
  size_t sent = 0;
  while (sent < data.size()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLOUT, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

enum class ReadEnd { kDone, kClosed, kTimedOut };

// Reads exactly `size` bytes before `deadline`.
ReadEnd ReadAll(int fd, uint8_t* out, size_t size, Clock::time_point deadline) {
  size_t got = 0;
  while (got < size) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0) return ReadEnd::kTimedOut;
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return ReadEnd::kTimedOut;
    const ssize_t n = recv(fd, out + got, size - got, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return ReadEnd::kClosed;
    got += static_cast<size_t>(n);
  }
  return ReadEnd::kDone;
}

// ---- X authority ----------------------------------------------------------

// Address families of the authority file (they are not the socket's).
constexpr uint16_t kFamilyInternet = 0;
constexpr uint16_t kFamilyInternet6 = 6;
constexpr uint16_t kFamilyLocal = 256;
constexpr uint16_t kFamilyWild = 65535;
constexpr std::string_view kMitCookie = "MIT-MAGIC-COOKIE-1";

struct AuthEntry {
  uint16_t family = 0;
  std::string address, number, name, data;
};

// The authority file: XAUTHORITY, else ~/.Xauthority. A file that is
// missing, not a regular file or larger than any real one gives no bytes,
// and the connection goes on without a cookie, as an X client's would;
// `problem` then says why, for the message when the server refuses.
struct Authority {
  std::string bytes;
  std::string problem;
};

Authority ReadAuthorityFile(const GetEnv& getEnv) {
  constexpr off_t kMaxAuthority = 1 << 20;
  std::string path = EnvText(getEnv, "XAUTHORITY");
  if (path.empty()) {
    const std::string home = EnvText(getEnv, "HOME");
    if (home.empty()) return {"", "neither XAUTHORITY nor HOME is set"};
    path = home + "/.Xauthority";
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {"", "the authority file " + path + " cannot be read: " + std::strerror(errno)};
  Authority out;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    out.problem = "the authority file " + path + " is not a regular file";
  } else if (info.st_size > kMaxAuthority) {
    out.problem = "the authority file " + path + " is larger than 1 MiB";
  } else {
    out.bytes.resize(static_cast<size_t>(info.st_size));
    size_t got = 0;
    while (got < out.bytes.size()) {
      const ssize_t n = read(fd, out.bytes.data() + got, out.bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    out.bytes.resize(got);
  }
  close(fd);
  if (out.problem.empty()) out.problem = "the authority file " + path + " holds no MIT-MAGIC-COOKIE-1 for this display";
  return out;
}

// Entries are family (16 bits, big-endian) and four counted strings; a
// cut-off entry at the end is ignored.
std::vector<AuthEntry> ParseAuthority(std::string_view bytes) {
  std::vector<AuthEntry> entries;
  size_t at = 0;
  auto u16 = [&](uint16_t& out) {
    if (bytes.size() - at < 2) return false;
    out = static_cast<uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) | static_cast<unsigned char>(bytes[at + 1]));
    at += 2;
    return true;
  };
  auto counted = [&](std::string& out) {
    uint16_t length = 0;
    if (!u16(length) || bytes.size() - at < length) return false;
    out.assign(bytes.substr(at, length));
    at += length;
    return true;
  };
  while (at < bytes.size()) {
    AuthEntry e;
    if (!u16(e.family) || !counted(e.address) || !counted(e.number) || !counted(e.name) || !counted(e.data)) break;
    entries.push_back(std::move(e));
  }
  return entries;
}

std::string HostName() {
  std::array<char, 256> name{};
  if (gethostname(name.data(), name.size() - 1) != 0) return "";
  return name.data();
}

// The family and address under which the authority file keys the server
// at the other end of `fd`: a local socket or a loopback address is this
// machine by its host name; otherwise the peer's IP address.
std::pair<uint16_t, std::string> AuthAddress(int fd) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  const std::pair<uint16_t, std::string> local{kFamilyLocal, HostName()};
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return local;
  if (peer.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(peer);
    const auto* bytes = reinterpret_cast<const char*>(&in.sin_addr);
    if (static_cast<unsigned char>(bytes[0]) == 127) return local;
    return {kFamilyInternet, std::string(bytes, 4)};
  }
  if (peer.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(peer);
    if (IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr)) return local;
    const auto* bytes = reinterpret_cast<const char*>(&in6.sin6_addr);
    if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
      if (static_cast<unsigned char>(bytes[12]) == 127) return local;
      return {kFamilyInternet, std::string(bytes + 12, 4)};
    }
    return {kFamilyInternet6, std::string(bytes, 16)};
  }
  return local;
}

// The MIT cookie of the first entry that fits the server and display
// number, as X clients pick it; empty when there is none.
std::string FindCookie(const std::vector<AuthEntry>& entries, uint16_t family, const std::string& address,
                       uint32_t number) {
  const std::string display = std::to_string(number);
  for (const AuthEntry& e : entries) {
    const bool where = e.family == kFamilyWild || (e.family == family && e.address == address);
    const bool which = e.number.empty() || e.number == display;
    if (where && which && e.name == kMitCookie) return e.data;
  }
  return "";
}

// ---- X connection setup ---------------------------------------------------

void PutU16(std::vector<uint8_t>& out, size_t value) {
  out.push_back(static_cast<uint8_t>(value & 0xff));
  out.push_back(static_cast<uint8_t>((value >> 8) & 0xff));
}

void PutPadded(std::vector<uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
  out.resize(out.size() + (4 - text.size() % 4) % 4, 0);
}

// The setup request, little-endian, protocol 11.0, with `cookie` when there is one.
std::vector<uint8_t> SetupRequest(const std::string& cookie) {
  std::vector<uint8_t> out = {'l', 0};
  PutU16(out, 11);
  PutU16(out, 0);
  const std::string_view name = cookie.empty() ? std::string_view() : kMitCookie;
  PutU16(out, name.size());
  PutU16(out, cookie.size());
  PutU16(out, 0);
  PutPadded(out, name);
  PutPadded(out, cookie);
  return out;
}

// Sends the setup request over the connected `s` and reads the server's
// verdict: accepted, or refused with the server's reason.
Outcome X11Setup(const Socket& s, const GetEnv& getEnv, uint32_t number, Clock::time_point deadline,
                 std::chrono::milliseconds timeout) {
  const auto [family, address] = AuthAddress(s.fd());
  const Authority authority = ReadAuthorityFile(getEnv);
  const std::string cookie = FindCookie(ParseAuthority(authority.bytes), family, address, number);
  if (!SendAll(s.fd(), SetupRequest(cookie), deadline))
    return Outcome::Refused("the X server closed the connection before the setup was sent");
  std::array<uint8_t, 8> head{};
  switch (ReadAll(s.fd(), head.data(), head.size(), deadline)) {
    case ReadEnd::kDone:
      break;
    case ReadEnd::kClosed:
      return Outcome::Refused("the X server closed the connection without answering the setup");
    case ReadEnd::kTimedOut:
      return Outcome::Refused("no answer to the X connection setup within " + Milliseconds(timeout));
  }
  const uint8_t status = head[0];
  const size_t major = head[2] | (head[3] << 8);
  const size_t extra = static_cast<size_t>(head[6] | (head[7] << 8)) * 4;
  constexpr uint8_t kFailed = 0, kSuccess = 1, kAuthenticate = 2;
  if (status == kSuccess && major == 11) return Outcome::Accepted();
  if ((status != kFailed && status != kAuthenticate) || (status == kFailed && major != 11))
    return Outcome::Refused("what answers there does not speak the X protocol");
  // The reason follows the head: a counted text when it failed, the whole
  // padded rest when the server asks for more authentication.
  constexpr size_t kMaxRead = 1024;
  std::vector<uint8_t> rest(std::min(extra, kMaxRead));
  const ReadEnd end = ReadAll(s.fd(), rest.data(), rest.size(), deadline);
  std::string_view text;
  if (end == ReadEnd::kDone) {
    text = std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size());
    if (status == kFailed) text = text.substr(0, head[1]);
    text = text.substr(0, text.find('\0'));
  }
  const std::string reason = OneLine(text);
  std::string why = status == kFailed ? "the X server refused the connection" : "the X server asks for another authentication";
  if (!reason.empty()) why += ": \"" + reason + "\"";
  if (cookie.empty()) why += " (" + authority.problem + ")";
  return Outcome::Refused(why);
}

// As an X client connects: the local socket, abstract first, then its file;
// for ":n" also TCP on localhost; a host name over TCP. The first connection
// made is the one set up.
Outcome X11Answers(const GetEnv& getEnv, const std::string& display, std::chrono::milliseconds timeout) {
  const X11Endpoint end = ParseX11Display(display);
  const uint32_t port = kX11TcpPort + end.number;
  std::optional<Socket> s;
  switch (end.kind) {
    case X11Endpoint::Kind::kInvalid:
      return Outcome::Unreachable();
    case X11Endpoint::Kind::kOther:
      return Outcome::Accepted();
    case X11Endpoint::Kind::kLocal: {
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(end.number);
      s = ConnectLocal(socket, true, timeout);
      if (!s) s = ConnectLocal(socket, false, timeout);
      if (!s && !end.host.empty() && port <= kMaxPort) s = ConnectTcp(end.host, port, timeout);
      break;
    }
    case X11Endpoint::Kind::kTcp:
      s = ConnectTcp(end.host, port, timeout);
      break;
  }
  if (!s) return Outcome::Unreachable();
  // The setup gets the whole timeout, however long the connection took.
  return X11Setup(*s, getEnv, end.number, Clock::now() + timeout, timeout);
}

// ---- Wayland --------------------------------------------------------------

// Asks the compositor for one round trip (wl_display.sync) and waits for
// its callback, or for the error it reports instead.
Outcome WaylandRoundTrip(const Socket& s, Clock::time_point deadline, std::chrono::milliseconds timeout) {
  constexpr uint32_t kDisplayObject = 1, kCallbackObject = 2;
  constexpr uint32_t kSync = 0, kErrorEvent = 0, kDoneEvent = 0;
  const std::array<uint32_t, 3> sync = {kDisplayObject, (12u << 16) | kSync, kCallbackObject};
  std::vector<uint8_t> request(sizeof sync);
  std::memcpy(request.data(), sync.data(), sizeof sync);
  if (!SendAll(s.fd(), request, deadline)) return Outcome::Refused("the compositor closed the connection");
  // A compositor sends only a few events before the callback; more is no
  // compositor at all.
  constexpr int kMaxEvents = 64;
  constexpr size_t kMaxMessage = 4096;
  for (int i = 0; i < kMaxEvents; ++i) {
    std::array<uint32_t, 2> head{};
    ReadEnd end = ReadAll(s.fd(), reinterpret_cast<uint8_t*>(head.data()), sizeof head, deadline);
    const size_t size = head[1] >> 16;
    const uint32_t opcode = head[1] & 0xffff;
    std::vector<uint8_t> body;
    if (end == ReadEnd::kDone) {
      if (size < sizeof head || size > kMaxMessage || size % 4 != 0)
        return Outcome::Refused("what answers there does not speak the Wayland protocol");
      body.resize(size - sizeof head);
      end = ReadAll(s.fd(), body.data(), body.size(), deadline);
    }
    if (end == ReadEnd::kClosed) return Outcome::Refused("the compositor closed the connection without answering");
    if (end == ReadEnd::kTimedOut) return Outcome::Refused("no answer from the compositor within " + Milliseconds(timeout));
    if (head[0] == kCallbackObject && opcode == kDoneEvent) return Outcome::Accepted();
    if (head[0] == kDisplayObject && opcode == kErrorEvent) {
      // object, code, then the message as a counted, NUL-ended string.
      std::string why = "the compositor reports an error";
      if (body.size() >= 12) {
        uint32_t code = 0, length = 0;
        std::memcpy(&code, body.data() + 4, 4);
        std::memcpy(&length, body.data() + 8, 4);
        const std::string_view text(reinterpret_cast<const char*>(body.data()) + 12,
                                    std::min<size_t>(length, body.size() - 12));
        why += " (code " + std::to_string(code) + ")";
        if (const std::string reason = OneLine(text.substr(0, text.find('\0'))); !reason.empty())
          why += ": \"" + reason + "\"";
      }
      return Outcome::Refused(why);
    }
  }
  return Outcome::Refused("what answers there does not speak the Wayland protocol");
}

// As a Wayland client connects: an inherited socket, or WAYLAND_DISPLAY
// ("wayland-0" when unset) as a path, or as a name in XDG_RUNTIME_DIR.
Outcome WaylandAnswers(const GetEnv& getEnv, std::chrono::milliseconds timeout) {
  // An inherited socket is Qt's to use: reading from it here would take
  // what the compositor sends Qt.
  if (!EnvText(getEnv, "WAYLAND_SOCKET").empty()) return Outcome::Accepted();
  std::string name = EnvText(getEnv, "WAYLAND_DISPLAY");
  if (name.empty()) name = "wayland-0";
  if (name.front() != '/') {
    const std::string runtime = EnvText(getEnv, "XDG_RUNTIME_DIR");
    if (runtime.empty()) return Outcome::Unreachable();
    name = runtime + "/" + name;
  }
  const std::optional<Socket> s = ConnectLocal(name, false, timeout);
  if (!s) return Outcome::Unreachable();
  // The round trip gets the whole timeout, however long the connection took.
  return WaylandRoundTrip(*s, Clock::now() + timeout, timeout);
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
  const std::string wayland = EnvText(getEnv, "WAYLAND_DISPLAY");
  const std::string platforms = EnvText(getEnv, "QT_QPA_PLATFORM");
  // The first refusal is the one reported, named by what chose its server.
  std::string refusal;
  auto accepted = [&](const Outcome& outcome, const std::string& named) {
    if (outcome.state == Outcome::State::kRefused && refusal.empty()) refusal = named + ": " + outcome.reason;
    return outcome.state == Outcome::State::kAccepted;
  };
  const std::string waylandNamed = wayland.empty() ? "WAYLAND_DISPLAY unset (wayland-0)" : "WAYLAND_DISPLAY=" + wayland;
  bool answers = false;
  if (platforms.empty()) {
    answers = (!x11.empty() && accepted(X11Answers(getEnv, x11, timeout), "DISPLAY=" + x11)) ||
              (!wayland.empty() && accepted(WaylandAnswers(getEnv, timeout), waylandNamed));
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
        answers = !x11.empty() && accepted(X11Answers(getEnv, x11, timeout), "DISPLAY=" + x11);
      } else if (name.rfind("wayland", 0) == 0) {
        answers = accepted(WaylandAnswers(getEnv, timeout), waylandNamed);
      } else {
        answers = true;  // offscreen, minimal, linuxfb ...: no display server to ask
      }
    }
  }
  if (answers) return "";
  if (!refusal.empty())
    return "MPTessaly: the dialog needs a display, and the display refuses the connection (" + refusal + ")" +
           std::string(kJobsRunWithout);
  std::string named;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const std::string value = EnvText(getEnv, name);
    if (!value.empty()) named += std::string(named.empty() ? "" : ", ") + name + "=" + value;
  }
  return "MPTessaly: the dialog needs a display, and the display does not answer (" + named + ")" +
         std::string(kJobsRunWithout);
}

}  // namespace tessaly
