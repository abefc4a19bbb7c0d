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
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace tessaly {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kX11TcpPort = 6000;
// The Wayland objects and messages of the round trip.
constexpr uint32_t kDisplayObject = 1, kCallbackObject = 2;
constexpr uint32_t kSync = 0, kErrorEvent = 0, kDoneEvent = 0;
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
  std::string reason;  // why it was refused, or (when known) why nothing was reached

  static Outcome Accepted() { return {State::kAccepted, ""}; }
  static Outcome Unreachable(std::string why = "") { return {State::kUnreachable, std::move(why)}; }
  static Outcome Refused(std::string why) { return {State::kRefused, std::move(why)}; }
};

std::string EnvText(const GetEnv& getEnv, const char* name) {
  const char* value = getEnv(name);
  return value != nullptr ? value : "";
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

uint32_t U16Le(std::string_view bytes, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

// A text from the server, fit for one line of a message: ASCII control
// bytes become spaces, the ends are trimmed, the length is bounded and
// whatever else could reach a terminal as a control is escaped.
std::string OneLine(std::string_view text) {
  constexpr size_t kMaxReason = 200;
  std::string out;
  for (const char c : text.substr(0, kMaxReason)) {
    const auto byte = static_cast<unsigned char>(c);
    out += (byte < 0x20 || byte == 0x7f) ? ' ' : c;
  }
  const size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return ShownBytes(out.substr(first, out.find_last_not_of(' ') - first + 1));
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

// The lookup runs on a thread of its own: the system's resolver has no
// deadline of its own that this program could set. A lookup that takes
// longer than `timeout` is left to finish alone (its result is dropped);
// nullopt then.
std::optional<std::vector<HostAddress>> LookUpWithin(const HostLookup& lookup, const std::string& host, uint32_t port,
                                                     std::chrono::milliseconds timeout) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::vector<HostAddress> found;
  };
  const auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, lookup, host, port] {
      std::vector<HostAddress> found;
      try {
        found = lookup(host, port);
      } catch (...) {  // treated as a name that is not found
      }
      const std::lock_guard<std::mutex> lock(shared->mutex);
      shared->found = std::move(found);
      shared->done = true;
      shared->ended.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::vector<HostAddress>{};  // no thread to be had: nothing reached
  }
  std::unique_lock<std::mutex> lock(shared->mutex);
  if (!shared->ended.wait_for(lock, timeout, [&] { return shared->done; })) return std::nullopt;
  return std::move(shared->found);
}

struct TcpConnection {
  std::optional<Socket> socket;
  std::string why;  // when no socket: why nothing was reached, if known
};

TcpConnection ConnectTcp(const std::string& host, uint32_t port, std::chrono::milliseconds timeout,
                         const HostLookup& lookup) {
  const std::optional<std::vector<HostAddress>> found = LookUpWithin(lookup, host, port, timeout);
  if (!found) return {std::nullopt, "the lookup of the host name " + ShownBytes(host) + " took longer than " + Milliseconds(timeout)};
  TcpConnection made;
  for (const HostAddress& a : *found) {
    made.socket = Connect(a.family, reinterpret_cast<const sockaddr*>(&a.address), a.length, timeout);
    if (made.socket) break;
  }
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

// Reads what has come, up to `most` more bytes, into `into` before `deadline`.
ReadEnd ReadMore(int fd, std::string& into, size_t most, Clock::time_point deadline) {
  constexpr size_t kChunk = 64 * 1024;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0) return ReadEnd::kTimedOut;
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return ReadEnd::kTimedOut;
    const size_t had = into.size();
    into.resize(had + std::min(most, kChunk));
    const ssize_t n = recv(fd, into.data() + had, into.size() - had, MSG_DONTWAIT);
    into.resize(had + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    return n <= 0 ? ReadEnd::kClosed : ReadEnd::kDone;
  }
}

// What the peer sent before the connection broke, without waiting.
std::string AlreadySent(int fd, size_t most) {
  std::string out(most, '\0');
  size_t got = 0;
  while (got < most) {
    const ssize_t n = recv(fd, out.data() + got, most - got, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

// ---- X authority ----------------------------------------------------------

// Address families of the authority file (they are not the socket's).
constexpr uint16_t kFamilyInternet = 0;
constexpr uint16_t kFamilyInternet6 = 6;
constexpr uint16_t kFamilyLocal = 256;
constexpr uint16_t kFamilyWild = 65535;
constexpr std::string_view kMitCookie = "MIT-MAGIC-COOKIE-1";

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
  // The path comes from the environment: it is named only as shown bytes.
  const std::string named = "the authority file " + ShownBytes(path);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {"", named + " cannot be read: " + std::strerror(errno)};
  Authority out;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    out.problem = named + " is not a regular file";
  } else if (info.st_size > kMaxAuthority) {
    out.problem = named + " is larger than 1 MiB";
  } else {
    // Read to the end, not to the size fstat gave: a size of 0 is all some
    // files state, and a read that fails is no file without a cookie.
    out.bytes.reserve(static_cast<size_t>(info.st_size));
    char chunk[4096];
    for (;;) {
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || out.bytes.size() + static_cast<size_t>(n) > static_cast<size_t>(kMaxAuthority)) {
        out.problem = named + (n < 0 ? " cannot be read: " + std::string(std::strerror(errno)) : " is larger than 1 MiB");
        out.bytes.clear();
        break;
      }
      if (n == 0) break;
      out.bytes.append(chunk, static_cast<size_t>(n));
    }
  }
  close(fd);
  if (out.problem.empty()) out.problem = named + " holds no MIT-MAGIC-COOKIE-1 for this display";
  return out;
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
std::string FindCookie(const std::vector<XAuthEntry>& entries, uint16_t family, const std::string& address,
                       uint32_t number) {
  const std::string display = std::to_string(number);
  for (const XAuthEntry& e : entries) {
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
  const std::string cookie = FindCookie(ParseXAuthority(authority.bytes), family, address, number);
  // The whole reply, however slowly it comes, within the one deadline: a
  // server that stops part way would keep Qt waiting for good.
  constexpr size_t kMostReply = 8 + 4 * 65535;
  std::string reply;
  ServerAnswer answer;
  ReadEnd end = ReadEnd::kDone;
  if (!SendAll(s.fd(), SetupRequest(cookie), deadline)) {
    // A server may answer and close before the request is through.
    answer = ParseX11SetupReply(AlreadySent(s.fd(), kMostReply), true);
    if (answer.state == ServerAnswer::State::kIncomplete || answer.state == ServerAnswer::State::kAccepted)
      return Outcome::Refused("the X server closed the connection before the setup was sent");
  }
  while (answer.state == ServerAnswer::State::kIncomplete &&
         (answer = ParseX11SetupReply(reply)).state == ServerAnswer::State::kIncomplete) {
    end = ReadMore(s.fd(), reply, kMostReply - reply.size(), deadline);
    if (end != ReadEnd::kDone) {
      answer = ParseX11SetupReply(reply, true);
      break;
    }
  }
  switch (answer.state) {
    case ServerAnswer::State::kAccepted:
      return Outcome::Accepted();
    case ServerAnswer::State::kNotTheProtocol:
      return Outcome::Refused("what answers there does not speak the X protocol");
    case ServerAnswer::State::kMalformed:
      return Outcome::Refused(answer.reason);
    case ServerAnswer::State::kRefused:
      return Outcome::Refused(cookie.empty() ? answer.reason + " (" + authority.problem + ")" : answer.reason);
    case ServerAnswer::State::kIncomplete:
      break;
  }
  const bool started = reply.size() >= 8;
  if (end == ReadEnd::kClosed)
    return Outcome::Refused(started ? "the X server closed the connection before it sent all of its setup data"
                                    : "the X server closed the connection without answering the setup");
  return Outcome::Refused(started ? "the X server did not send all of its setup data within " + Milliseconds(timeout)
                                  : "no answer to the X connection setup within " + Milliseconds(timeout));
}

// As an X client connects: the local socket, abstract first, then its file;
// for ":n" also TCP on localhost; a host name over TCP. The first connection
// made is the one set up.
Outcome X11Answers(const GetEnv& getEnv, const std::string& display, std::chrono::milliseconds timeout,
                   const HostLookup& lookup) {
  const X11Endpoint end = ParseX11Display(display);
  const uint32_t port = kX11TcpPort + end.number;
  std::optional<Socket> s;
  std::string why;
  auto tcp = [&] {
    TcpConnection made = ConnectTcp(end.host, port, timeout, lookup);
    s = std::move(made.socket);
    why = std::move(made.why);
  };
  switch (end.kind) {
    case X11Endpoint::Kind::kInvalid:
      return Outcome::Unreachable();
    case X11Endpoint::Kind::kOther:
      return Outcome::Accepted();
    case X11Endpoint::Kind::kLocal: {
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(end.number);
      s = ConnectLocal(socket, true, timeout);
      if (!s) s = ConnectLocal(socket, false, timeout);
      if (!s && !end.host.empty() && port <= kMaxPort) tcp();
      break;
    }
    case X11Endpoint::Kind::kTcp:
      tcp();
      break;
  }
  if (!s) return Outcome::Unreachable(why);
  // The setup gets the whole timeout, however long the connection took.
  return X11Setup(*s, getEnv, end.number, Clock::now() + timeout, timeout);
}

// ---- Wayland --------------------------------------------------------------

// Asks the compositor for one round trip (wl_display.sync) and waits for
// its callback, or for the error it reports instead.
Outcome WaylandRoundTrip(const Socket& s, Clock::time_point deadline, std::chrono::milliseconds timeout) {
  const std::array<uint32_t, 3> sync = {kDisplayObject, (12u << 16) | kSync, kCallbackObject};
  std::vector<uint8_t> request(sizeof sync);
  std::memcpy(request.data(), sync.data(), sizeof sync);
  constexpr size_t kMostEvents = 64 * 4096;  // what the reader takes at most before it decides
  std::string events;
  bool sent = SendAll(s.fd(), request, deadline);
  if (!sent) events = AlreadySent(s.fd(), kMostEvents);  // it may have answered and closed
  for (;;) {
    const ServerAnswer answer = ParseWaylandAnswer(events);
    switch (answer.state) {
      case ServerAnswer::State::kAccepted:
        if (sent) return Outcome::Accepted();
        [[fallthrough]];
      case ServerAnswer::State::kIncomplete:
        if (!sent) return Outcome::Refused("the compositor closed the connection");
        break;
      case ServerAnswer::State::kRefused:
      case ServerAnswer::State::kMalformed:
        return Outcome::Refused(answer.reason);
      case ServerAnswer::State::kNotTheProtocol:
        return Outcome::Refused("what answers there does not speak the Wayland protocol");
    }
    switch (ReadMore(s.fd(), events, kMostEvents - std::min(events.size(), kMostEvents), deadline)) {
      case ReadEnd::kDone:
        break;
      case ReadEnd::kClosed:
        return Outcome::Refused("the compositor closed the connection without answering");
      case ReadEnd::kTimedOut:
        return Outcome::Refused("no answer from the compositor within " + Milliseconds(timeout));
    }
  }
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

std::string NamedDisplays(const GetEnv& getEnv) {
  std::string named;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const std::string value = EnvText(getEnv, name);
    if (!value.empty()) named += std::string(named.empty() ? "" : ", ") + name + "=" + ShownBytes(value);
  }
  return named;
}

std::string QtPlatformProblem(std::string_view qtReason, const GetEnv& getEnv) {
  const std::string named = NamedDisplays(getEnv);
  const std::string reason = qtReason.empty() ? "it gave no reason" : ShownBytes(qtReason);
  return "MPTessaly: the dialog needs a display, and Qt cannot show windows there (" +
         (named.empty() ? std::string("Qt") : named) + ": " + reason + ")" + std::string(kJobsRunWithout);
}

std::vector<HostAddress> LookUpHost(const std::string& host, uint32_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::vector<HostAddress> out;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return out;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    HostAddress address;
    address.family = a->ai_family;
    std::memcpy(&address.address, a->ai_addr, a->ai_addrlen);
    address.length = a->ai_addrlen;
    out.push_back(address);
  }
  freeaddrinfo(found);
  return out;
}

std::vector<XAuthEntry> ParseXAuthority(std::string_view bytes) {
  std::vector<XAuthEntry> entries;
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
    XAuthEntry e;
    if (!u16(e.family) || !counted(e.address) || !counted(e.number) || !counted(e.name) || !counted(e.data)) break;
    entries.push_back(std::move(e));
  }
  return entries;
}

ServerAnswer ParseX11SetupReply(std::string_view received, bool ended) {
  using State = ServerAnswer::State;
  if (received.size() < 8) return {};
  constexpr uint8_t kFailed = 0, kSuccess = 1, kAuthenticate = 2;
  const auto status = static_cast<uint8_t>(received[0]);
  const uint32_t major = U16Le(received, 2);
  const size_t total = 8 + size_t{U16Le(received, 6)} * 4;
  if (!(status == kAuthenticate || ((status == kSuccess || status == kFailed) && major == 11)))
    return {State::kNotTheProtocol, ""};
  if (received.size() < total && !(ended && status != kSuccess)) return {};
  const std::string_view data = received.substr(8, total - 8);
  if (status != kSuccess) {
    // A counted text when it failed, the whole padded rest when the server
    // asks for more authentication.
    std::string_view text = status == kFailed ? data.substr(0, static_cast<unsigned char>(received[1])) : data;
    const std::string reason = OneLine(text.substr(0, text.find('\0')));
    std::string why = status == kFailed ? "the X server refused the connection" : "the X server asks for another authentication";
    if (!reason.empty()) why += ": \"" + reason + "\"";
    return {State::kRefused, why};
  }
  // The fixed part, the vendor text, the pixmap formats, then the screens,
  // each with its depths and their visuals.
  constexpr size_t kFixed = 32, kFormat = 8, kScreen = 40, kDepth = 8, kVisual = 24;
  const std::string malformed = "the X server's setup data does not hold together (";
  if (data.size() < kFixed) return {State::kMalformed, malformed + "shorter than its fixed part)"};
  const size_t screens = static_cast<unsigned char>(data[20]);
  size_t at = kFixed + (U16Le(data, 16) + 3) / 4 * 4 + static_cast<unsigned char>(data[21]) * kFormat;
  if (screens == 0) return {State::kMalformed, "the X server offers no screen"};
  for (size_t screen = 0; screen < screens; ++screen) {
    if (at > data.size() || data.size() - at < kScreen) return {State::kMalformed, malformed + "its screens reach past its length)"};
    const size_t depths = static_cast<unsigned char>(data[at + kScreen - 1]);
    at += kScreen;
    for (size_t depth = 0; depth < depths; ++depth) {
      if (at > data.size() || data.size() - at < kDepth) return {State::kMalformed, malformed + "its depths reach past its length)"};
      at += kDepth + U16Le(data, at + 2) * kVisual;
    }
  }
  if (at > data.size()) return {State::kMalformed, malformed + "its visuals reach past its length)"};
  return {State::kAccepted, ""};
}

ServerAnswer ParseWaylandAnswer(std::string_view received) {
  using State = ServerAnswer::State;
  // A compositor sends only a few events before the callback; more is no
  // compositor at all.
  constexpr int kMaxEvents = 64;
  constexpr size_t kHead = 8, kMaxMessage = 4096;
  size_t at = 0;
  for (int i = 0; i < kMaxEvents; ++i) {
    if (received.size() - at < kHead) return {};
    std::array<uint32_t, 2> head{};
    std::memcpy(head.data(), received.data() + at, kHead);
    const size_t size = head[1] >> 16;
    const uint32_t opcode = head[1] & 0xffff;
    if (size < kHead || size > kMaxMessage || size % 4 != 0) return {State::kNotTheProtocol, ""};
    if (received.size() - at < size) return {};
    const std::string_view body = received.substr(at + kHead, size - kHead);
    at += size;
    if (head[0] == kCallbackObject && opcode == kDoneEvent) return {State::kAccepted, ""};
    if (head[0] == kDisplayObject && opcode == kErrorEvent) {
      // object, code, then the message as a counted, NUL-ended string.
      std::string why = "the compositor reports an error";
      if (body.size() >= 12) {
        uint32_t code = 0, length = 0;
        std::memcpy(&code, body.data() + 4, 4);
        std::memcpy(&length, body.data() + 8, 4);
        const std::string_view text = body.substr(12, length);
        why += " (code " + std::to_string(code) + ")";
        if (const std::string reason = OneLine(text.substr(0, text.find('\0'))); !reason.empty())
          why += ": \"" + reason + "\"";
      }
      return {State::kRefused, why};
    }
  }
  return {State::kNotTheProtocol, ""};
}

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

std::string DisplayProblem(const GetEnv& getEnv, std::chrono::milliseconds timeout, const HostLookup& lookup) {
  if (!DisplayConfigured(getEnv)) return std::string(kNoDisplayMessage);
  const std::string x11 = EnvText(getEnv, "DISPLAY");
  const std::string wayland = EnvText(getEnv, "WAYLAND_DISPLAY");
  const std::string platforms = EnvText(getEnv, "QT_QPA_PLATFORM");
  // The first refusal is the one reported, named by what chose its server;
  // else the first reason known why nothing was reached.
  std::string refusal, unreached;
  auto accepted = [&](const Outcome& outcome, const std::string& named) {
    if (outcome.state == Outcome::State::kRefused && refusal.empty()) refusal = named + ": " + outcome.reason;
    if (outcome.state == Outcome::State::kUnreachable && unreached.empty() && !outcome.reason.empty())
      unreached = named + ": " + outcome.reason;
    return outcome.state == Outcome::State::kAccepted;
  };
  const std::string x11Named = "DISPLAY=" + ShownBytes(x11);
  const std::string waylandNamed =
      wayland.empty() ? "WAYLAND_DISPLAY unset (wayland-0)" : "WAYLAND_DISPLAY=" + ShownBytes(wayland);
  bool answers = false;
  if (platforms.empty()) {
    answers = (!x11.empty() && accepted(X11Answers(getEnv, x11, timeout, lookup), x11Named)) ||
              (!wayland.empty() && accepted(WaylandAnswers(getEnv, timeout), waylandNamed));
  } else {
    // "name[:options]" entries separated by ';', tried in order as Qt does:
    // empty parts are skipped and the name is matched in any letter case.
    size_t start = 0;
    while (!answers && start <= platforms.size()) {
      size_t end = platforms.find(';', start);
      if (end == std::string::npos) end = platforms.size();
      const std::string entry = platforms.substr(start, end - start);
      start = end + 1;
      const size_t first = entry.find_first_not_of(':');
      if (first == std::string::npos) continue;
      std::string name = entry.substr(first, entry.find(':', first) - first);
      std::transform(name.begin(), name.end(), name.begin(),
                     [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
      if (name == "xcb") {
        answers = !x11.empty() && accepted(X11Answers(getEnv, x11, timeout, lookup), x11Named);
      } else if (name.rfind("wayland", 0) == 0) {
        answers = accepted(WaylandAnswers(getEnv, timeout), waylandNamed);
      } else {
        // offscreen, minimal, linuxfb ...: no display server to ask; what
        // Qt finds there is judged when it starts.
        answers = true;
      }
    }
  }
  if (answers) return "";
  if (!refusal.empty())
    return "MPTessaly: the dialog needs a display, and the display refuses the connection (" + refusal + ")" +
           std::string(kJobsRunWithout);
  return "MPTessaly: the dialog needs a display, and the display does not answer (" +
         (unreached.empty() ? NamedDisplays(getEnv) : unreached) + ")" + std::string(kJobsRunWithout);
}

}  // namespace tessaly
