/*
 * Tests the display check against local fake servers: parsing X11 display names, escaping of names
 * and reasons, parsing of X11 setup replies, Wayland events and authority files, and whole
 * DisplayProblem runs. FakeXServer reads an X11 connection setup on a socket, records the cookie
 * it carried and answers as its XScript says. FakeCompositor answers a Wayland sync request.
 * DisplayProblemTest keeps the environment in a map that Problem hands to DisplayProblem through a
 * lookup lambda. Each test fills env, starts the servers it needs and then compares the one-line
 * message, or the empty string for a display that lets the dialog in.
 */
#include "platform/displayprobe.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/hostileinputs.h"
#include "tests/support/listener.h"
#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

using test::FreeDisplayNumber;
using test::Listener;
using test::ReadExactly;
using test::Server;
using test::WriteAll;
using test::X11Socket;
using Kind = X11Endpoint::Kind;

// Two bytes, low byte first, as the little-endian X11 wire expects; for example, 0x0102 gives
// "\x02\x01". Only the low 16 bits are kept.
std::string U16(size_t value) { return {static_cast<char>(value & 0xff), static_cast<char>(value >> 8)}; }
// Appends NULs up to the next multiple of 4: a length of 5 gets 3 NULs and a length of 8 gets
// none.
std::string Padded(std::string text) { return text.append((4 - text.size() % 4) % 4, '\0'); }

// The setup data of an X server with `screens` screens, each with one depth
// of one visual; `visuals` overrides the count the depth states.
std::string X11SetupData(int screens, int visuals = 1) {
  // The 32-byte fixed part holds the vendor length at offset 16, the screen count at 20 and the
  // pixmap-format count at 21. It is followed by the vendor name, one 8-byte format, and per
  // screen 40 bytes (depth count at 39), an 8-byte depth head (depth 24, visual count) and one
  // 24-byte visual. With one screen this is 32+4+8+40+8+24 = 116 bytes. With visuals = 2 the depth
  // claims two visuals but only one follows.
  std::string fixed(32, '\0');
  const std::string vendor = "Fake";
  fixed.replace(16, 2, U16(vendor.size()));
  fixed[20] = static_cast<char>(screens);
  fixed[21] = 1;  // one pixmap format
  std::string data = fixed + Padded(vendor) + std::string(8, '\0');
  for (int i = 0; i < screens; ++i) {
    std::string screen(40, '\0');
    screen[39] = 1;  // one depth
    data += screen + std::string("\x18\0", 2) + U16(visuals) + std::string(4, '\0') + std::string(24, '\0');
  }
  return data;
}
// A whole reply: the 8-byte head, then the data it announces.
std::string X11Success(const std::string& data) {
  // Byte 1 means success, then an unused byte, version 11.0 and the data length in 4-byte words;
  // 116 bytes of data give 29. Every data size built here is a multiple of 4, so the division
  // loses nothing.
  return std::string("\1\0", 2) + U16(11) + U16(0) + U16(data.size() / 4) + data;
}

// What a fake X server does with a connection setup. It reads the request
// (little-endian, as the probe sends it) and keeps the cookie it carried.
struct XScript {
  // kStallAfterHead and kCloseAfterHead send the 8 bytes that announce a
  // successful setup and then nothing of its data.
  enum class Reply { kSuccess, kFailed, kAuthenticate, kNotX, kCloseAtOnce, kSilent, kStallAfterHead, kCloseAfterHead };
  // What the server sends after it reads the request; kNotX and kCloseAtOnce answer without
  // reading it.
  Reply reply = Reply::kSuccess;
  // The text sent with kFailed and kAuthenticate; it is padded to 4 bytes on the wire, and its
  // unpadded length goes in the kFailed head.
  std::string reason;
  // An empty wantedCookie accepts any cookie.
  std::string wantedCookie;  // kSuccess only when the cookie is this one (when set)
};

// server_ is declared last, so it is built after, and destroyed before, the script, mutex and
// cookie that Serve uses. cookie_ is read under mutex_ and connections_ is atomic, so the test
// reads them while Serve writes them.
class FakeXServer {
 public:
  FakeXServer(Listener listener, XScript script)
      : script_(std::move(script)), server_(std::move(listener), [this](int fd) { Serve(fd); }) {}
  bool ok() const { return server_.ok(); }
  uint16_t port() const { return server_.port(); }
  std::string cookie() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return cookie_;
  }
  int connections() const { return connections_; }

 private:
  void Serve(int fd) {
    // Counted before any early return, so a connection that is closed at once or answered with
    // HTTP still counts once.
    ++connections_;
    if (script_.reply == XScript::Reply::kCloseAtOnce) return;
    if (script_.reply == XScript::Reply::kNotX) {
      WriteAll(fd, "HTTP/1.1 400 Bad Request\r\n\r\n");
      return;
    }
    std::array<unsigned char, 12> head{};
    // The 12-byte request head; 'l' marks little-endian order. Any other byte order, or a short
    // read, closes the connection with no answer.
    if (!ReadExactly(fd, head.data(), head.size()) || head[0] != 'l') return;
    // The name length is at bytes 6–7 and the data length at 8–9, low byte first. Both are padded
    // on the wire; for example, the 18-byte "MIT-MAGIC-COOKIE-1" is read as 20 bytes.
    const size_t nameLength = head[6] | (head[7] << 8), dataLength = head[8] | (head[9] << 8);
    std::string name((nameLength + 3) / 4 * 4, '\0'), data((dataLength + 3) / 4 * 4, '\0');
    if (!ReadExactly(fd, name.data(), name.size()) || !ReadExactly(fd, data.data(), data.size())) return;
    // The padding is dropped, so the kept cookie is exactly the bytes the client sent.
    data.resize(dataLength);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      cookie_ = data;
    }
    XScript::Reply reply = script_.reply;
    // A cookie other than the wanted one turns success into a refusal that carries script_.reason.
    if (reply == XScript::Reply::kSuccess && !script_.wantedCookie.empty() && data != script_.wantedCookie)
      reply = XScript::Reply::kFailed;
    const std::string reason = Padded(script_.reason);
    switch (reply) {
      case XScript::Reply::kSuccess:
        WriteAll(fd, X11Success(X11SetupData(1)));
        break;
      case XScript::Reply::kCloseAfterHead:
        WriteAll(fd, X11Success(X11SetupData(1)).substr(0, 8));
        break;
      case XScript::Reply::kFailed:
        // A refusal: byte 0, the unpadded reason length, version 11.0, then the padded reason and
        // its length in words.
        WriteAll(fd, std::string(1, '\0') + static_cast<char>(script_.reason.size()) + U16(11) + U16(0) +
                         U16(reason.size() / 4) + reason);
        break;
      case XScript::Reply::kAuthenticate:
        // An authenticate reply: byte 2, five unused bytes, the length in words, then the padded
        // reason.
        WriteAll(fd, std::string("\2\0\0\0\0\0", 6) + U16(reason.size() / 4) + reason);
        break;
      // Reached by kSilent and kStallAfterHead. It reads and discards until the client closes, so
      // the client sees either no answer or only the 8-byte head until its own timeout.
      default: {
        if (reply == XScript::Reply::kStallAfterHead) WriteAll(fd, X11Success(X11SetupData(1)).substr(0, 8));
        char byte = 0;  // waits for the client to give up
        while (recv(fd, &byte, 1, 0) > 0) {
        }
      }
    }
  }

  XScript script_;
  mutable std::mutex mutex_;
  std::string cookie_;
  std::atomic<int> connections_{0};
  Server server_;
};

// A fake Wayland compositor: answers the probe's sync request with the
// callback's done event, or with an error, or not at all.
enum class WaylandReply { kDone, kError, kSilent };

// Each connection must first send a 12-byte sync: object 1, size 12 in the high half and opcode 0
// in the low half of the second word, and the new callback id in the third. Anything else is
// closed unanswered. Words are sent in host byte order, as Wayland uses.
Server FakeCompositor(const std::string& path, WaylandReply reply) {
  return Server(Listener::Local(path, false), [reply](int fd) {
    std::array<uint32_t, 3> sync{};
    if (!ReadExactly(fd, sync.data(), sizeof sync) || sync[0] != 1 || sync[1] != ((12u << 16) | 0)) return;
    auto words = [](std::initializer_list<uint32_t> list) {
      return std::string(reinterpret_cast<const char*>(std::data(list)), list.size() * 4);
    };
    switch (reply) {
      case WaylandReply::kDone:
        // An unrelated event first, as compositors send delete_id and others.
        WriteAll(fd, words({1, (12u << 16) | 1, 7}) + words({sync[2], (12u << 16) | 0, 42}));
        break;
      case WaylandReply::kError: {
        // The 16 characters plus their closing NUL give 17 bytes, padded to 20. An 8-byte head and
        // three 4-byte arguments (object 1, code 3, length 17) give 20 bytes, so the message size
        // is 40.
        const std::string text = Padded(std::string("no more clients\n", 17));
        WriteAll(fd, words({1, static_cast<uint32_t>((20 + text.size()) << 16) | 0, 1, 3, 17}) + text);
        break;
      }
      case WaylandReply::kSilent: {
        char byte = 0;
        while (recv(fd, &byte, 1, 0) > 0) {
        }
      }
    }
  });
}

// An authority file entry: family, address, display number, name, data.
std::string AuthEntry(uint16_t family, const std::string& address, const std::string& number, const std::string& name,
                      const std::string& data) {
  // Authority files store counts big-endian: two bytes high first, then the bytes. The family is
  // written the same way, unlike U16 above.
  auto counted = [](const std::string& text) {
    return std::string{static_cast<char>(text.size() >> 8), static_cast<char>(text.size() & 0xff)} + text;
  };
  return std::string{static_cast<char>(family >> 8), static_cast<char>(family & 0xff)} + counted(address) +
         counted(number) + counted(name) + counted(data);
}

std::string HostName() {
  std::array<char, 256> name{};
  // Passing size − 1 keeps a final NUL even when the name is cut. If the call fails, the zeroed
  // array gives an empty string.
  gethostname(name.data(), name.size() - 1);
  return name.data();
}

// Each display string maps to a kind, a display number and a host. An empty host marks a local
// socket name, and "localhost" is used where TCP on this machine is also tried.
TEST(DisplayProbe, ParsesX11DisplayNames) {
  struct Case {
    const char* display;
    Kind kind;
    uint32_t number;
    const char* host;
  };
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
      {"decnet/host:0", Kind::kOther, 0, ""},
      {"/some/socket:0", Kind::kOther, 0, ""},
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
  // For kInvalid only the kind is compared; number and host are left unchecked.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    const X11Endpoint end = ParseX11Display(c.display);
    EXPECT_EQ(end.kind, c.kind);
    if (c.kind == Kind::kInvalid) continue;
    EXPECT_EQ(end.number, c.number);
    EXPECT_EQ(end.host, c.host);
  }
}

class DisplayProblemTest : public ::testing::Test {
 protected:
  // A wide timeout: the fake servers answer at once, but the machine may be
  // heavily loaded; only a server that never answers waits it out.
  std::string Problem(std::chrono::milliseconds timeout = std::chrono::seconds(20),
                      const HostLookup& lookup = LookUpHost) const {
    return DisplayProblem(
        [this](const char* name) -> const char* {
          const auto it = env.find(name);
          return it == env.end() ? nullptr : it->second.c_str();
        },
        timeout, lookup);
  }
  // The full line for a display that is reached but refuses; `why` is the part inside the
  // parentheses.
  static std::string SaysRefused(const std::string& why) {
    return "MPTessaly: the dialog needs a display, and the display refuses the connection (" + why +
           "); command-line jobs (a .json job file, or chip, mode, input and output folders) run without one\n";
  }
  static bool SaysNotAnswering(const std::string& problem, const std::string& named) {
    return problem == "MPTessaly: the dialog needs a display, and the display does not answer (" + named +
                          "); command-line jobs (a .json job file, or chip, mode, input and output folders) "
                          "run without one\n";
  }

  std::map<std::string, std::string> env;
  test::TempDir dir;
};

// Unset variables and variables set to empty strings must both give the same no-display message.
TEST_F(DisplayProblemTest, NothingNamedKeepsTheNoDisplayMessage) {
  EXPECT_EQ(Problem(), kNoDisplayMessage);
  env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
  EXPECT_EQ(Problem(), kNoDisplayMessage);
}

TEST_F(DisplayProblemTest, X11DisplayAnswersOnlyWhenAServerAcceptsTheSetup) {
  // No server listens on display n at first, so the check reports that it does not answer. It
  // answers while the local fake server exists, and stops answering once that server's scope ends.
  const uint32_t n = FreeDisplayNumber();
  const std::string display = ":" + std::to_string(n);
  env["DISPLAY"] = display;
  EXPECT_TRUE(SaysNotAnswering(Problem(), "DISPLAY=" + display)) << Problem();
  {
    const FakeXServer server(Listener::Local(X11Socket(n), true), {});
    ASSERT_TRUE(server.ok());
    EXPECT_EQ(Problem(), "");
    env["DISPLAY"] = display + ".0";
    EXPECT_EQ(Problem(), "");
  }
  EXPECT_NE(Problem(), "");

  // Over TCP: the port is 6000 + the display number.
  const FakeXServer server(Listener::Tcp(), {});
  ASSERT_TRUE(server.ok());
  ASSERT_GT(server.port(), 6000);
  env["DISPLAY"] = "127.0.0.1:" + std::to_string(server.port() - 6000);
  EXPECT_EQ(Problem(), "");
  // The listener is closed at the end of its scope, and its port then serves as a TCP display with
  // nothing behind it.
  uint16_t closed = 0;
  {
    const Listener gone = Listener::Tcp();
    ASSERT_TRUE(gone.ok());
    closed = gone.port();
  }
  env["DISPLAY"] = "127.0.0.1:" + std::to_string(closed - 6000);
  const std::string problem = Problem();
  EXPECT_TRUE(SaysNotAnswering(problem, "DISPLAY=" + env["DISPLAY"])) << problem;
}

// A relative WAYLAND_DISPLAY is joined to XDG_RUNTIME_DIR. An absolute one is used as it stands. A
// relative one with no runtime folder set is not found.
TEST_F(DisplayProblemTest, WaylandSocketIsLookedForWhereClientsLook) {
  env = {{"XDG_RUNTIME_DIR", dir.path().string()}, {"WAYLAND_DISPLAY", "wayland-test"}};
  EXPECT_TRUE(SaysNotAnswering(Problem(), "WAYLAND_DISPLAY=wayland-test")) << Problem();
  const Server server = FakeCompositor((dir / "wayland-test").string(), WaylandReply::kDone);
  ASSERT_TRUE(server.ok());
  EXPECT_EQ(Problem(), "");
  // An absolute name needs no runtime folder.
  env = {{"WAYLAND_DISPLAY", (dir / "wayland-test").string()}};
  EXPECT_EQ(Problem(), "");
  env = {{"WAYLAND_DISPLAY", "wayland-test"}};
  EXPECT_NE(Problem(), "");
}

TEST_F(DisplayProblemTest, QtPlatformChoosesWhatIsAsked) {
  const uint32_t n = FreeDisplayNumber();
  const std::string dead = ":" + std::to_string(n);
  const Server wayland = FakeCompositor((dir / "wayland-1").string(), WaylandReply::kDone);
  ASSERT_TRUE(wayland.ok());
  struct Case {
    std::map<std::string, std::string> env;
    bool answers;
  };
  const std::string runtime = dir.path().string();
  // `answers` is true when Problem returns the empty string; `dead` names an X display with no
  // server, and "wayland-1" a compositor that answers.
  const Case cases[] = {
      // Platforms without a display server are not checked.
      {{{"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", dead}}, true},
      {{{"QT_QPA_PLATFORM", "minimal"}}, true},
      // xcb asks the X server alone, whatever Wayland does.
      {{{"QT_QPA_PLATFORM", "xcb"}}, false},
      // Names in any letter case, empty parts skipped, as Qt reads them.
      {{{"QT_QPA_PLATFORM", "XCB"}, {"DISPLAY", dead}}, false},
      {{{"QT_QPA_PLATFORM", "Xcb"}, {"DISPLAY", dead}}, false},
      {{{"QT_QPA_PLATFORM", ":xcb"}, {"DISPLAY", dead}}, false},
      {{{"QT_QPA_PLATFORM", "XCB"}, {"DISPLAY", dead}, {"XDG_RUNTIME_DIR", runtime}, {"WAYLAND_DISPLAY", "wayland-1"}},
       false},
      {{{"QT_QPA_PLATFORM", "Wayland"}, {"DISPLAY", dead}, {"XDG_RUNTIME_DIR", runtime}, {"WAYLAND_DISPLAY", "wayland-1"}},
       true},
      {{{"QT_QPA_PLATFORM", "WAYLAND-EGL"}, {"XDG_RUNTIME_DIR", runtime}, {"WAYLAND_DISPLAY", "wayland-gone"}}, false},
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
      // Forms left to Qt, whose failure the module turns into its own one line.
      {{{"DISPLAY", "/private/tmp/launch-x/org.xquartz:0"}}, true},
      {{{"DISPLAY", "decnet/host:0"}}, true},
  };
  // Each case replaces the whole environment, so no variable from an earlier case leaks into the
  // next one.
  for (const Case& c : cases) {
    env = c.env;
    SCOPED_TRACE(testing::PrintToString(env));
    const std::string problem = Problem();
    EXPECT_EQ(problem.empty(), c.answers) << problem;
    if (!c.answers) {
      EXPECT_NE(problem.find("does not answer"), std::string::npos);
    }
  }
}

// A server that is there but will not let the dialog in stops it just as
// one that is not there: one line naming the display and the reason.
TEST_F(DisplayProblemTest, X11RefusalsNameTheDisplayAndTheServersReason) {
  // The tail each refusal carries, because XAUTHORITY names a file that does not exist.
  const std::string noCookie = "the authority file " + (dir / "none").string() + " cannot be read: No such file or directory";
  struct Case {
    const char* what;
    XScript script;
    std::string why;  // after "DISPLAY=<display>: "
  };
  const Case cases[] = {
      {"refused with a reason (ended by a newline, as servers send it)",
       {XScript::Reply::kFailed, "Authorization required, but no authorization protocol specified\n", ""},
       "the X server refused the connection: \"Authorization required, but no authorization protocol specified\" (" +
           noCookie + ")"},
      {"refused without a reason", {XScript::Reply::kFailed, "", ""}, "the X server refused the connection (" + noCookie + ")"},
      {"asks for more authentication",
       {XScript::Reply::kAuthenticate, "use another scheme", ""},
       "the X server asks for another authentication: \"use another scheme\" (" + noCookie + ")"},
      {"a port that speaks no X", {XScript::Reply::kNotX, "", ""}, "what answers there does not speak the X protocol"},
      {"closes at once", {XScript::Reply::kCloseAtOnce, "", ""},
       "the X server closed the connection without answering the setup"},
  };
  // Every case below therefore connects without a cookie, and each refusal ends with the note
  // about the unreadable authority file.
  env["XAUTHORITY"] = (dir / "none").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FakeXServer server(Listener::Tcp(), c.script);
    ASSERT_TRUE(server.ok());
    env["DISPLAY"] = "127.0.0.1:" + std::to_string(server.port() - 6000);
    EXPECT_EQ(Problem(), SaysRefused("DISPLAY=" + env["DISPLAY"] + ": " + c.why));
    // The probe made one connection to this server, counted even when the server closed it at
    // once.
    EXPECT_EQ(server.connections(), 1);
  }

  // A server that accepts the connection and never answers the setup: the
  // probe gives up after its timeout instead of waiting for good.
  const FakeXServer silent(Listener::Tcp(), {XScript::Reply::kSilent, "", ""});
  ASSERT_TRUE(silent.ok());
  env["DISPLAY"] = "127.0.0.1:" + std::to_string(silent.port() - 6000);
  EXPECT_EQ(Problem(std::chrono::milliseconds(300)),
            SaysRefused("DISPLAY=" + env["DISPLAY"] + ": no answer to the X connection setup within 300 ms"));
}

// "Success" in the first 8 bytes is not yet a connection: Qt would wait for
// the setup data those bytes announce as long as the server holds it back.
TEST_F(DisplayProblemTest, X11SetupDataMustArriveWholeWithinTheDeadline) {
  struct Case {
    XScript::Reply reply;
    std::string why;
  };
  const Case cases[] = {
      {XScript::Reply::kStallAfterHead, "the X server did not send all of its setup data within 300 ms"},
      {XScript::Reply::kCloseAfterHead, "the X server closed the connection before it sent all of its setup data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const FakeXServer server(Listener::Tcp(), {c.reply, "", ""});
    ASSERT_TRUE(server.ok());
    env["DISPLAY"] = "127.0.0.1:" + std::to_string(server.port() - 6000);
    // The 30 s bound is far above the 300 ms timeout; it only fails if the probe hangs.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Problem(std::chrono::milliseconds(300)), SaysRefused("DISPLAY=" + env["DISPLAY"] + ": " + c.why));
    // Only a hang fails this; the check itself gives up after 300 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  }
}

// The host name of a TCP display is looked up under the same bound as the
// connection: a resolver that takes its time does not hold the program.
TEST_F(DisplayProblemTest, HostLookupIsBoundedAndItsAddressesAreUsed) {
  const FakeXServer server(Listener::Tcp(), {});
  ASSERT_TRUE(server.ok());
  const uint16_t port = server.port();
  env["DISPLAY"] = "x-server.test:" + std::to_string(port - 6000);
  // The lookup answers only for "x-server.test", with the loopback address and the port the probe
  // asked for. That port is 6000 + (port − 6000), which is the fake server's own port.
  const HostLookup toServer = [](const std::string& host, uint32_t wanted) {
    std::vector<HostAddress> out;
    if (host != "x-server.test") return out;
    HostAddress a;
    auto& in = reinterpret_cast<sockaddr_in&>(a.address);
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(wanted));
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.family = AF_INET;
    a.length = sizeof in;
    out.push_back(a);
    return out;
  };
  EXPECT_EQ(Problem(std::chrono::seconds(20), toServer), "");

  // Sleeps for 60 s. The expected message and the 30 s bound below show that the probe stops
  // waiting for the lookup after its 300 ms.
  const HostLookup stuck = [](const std::string&, uint32_t) {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return std::vector<HostAddress>{};
  };
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Problem(std::chrono::milliseconds(300), stuck),
            "MPTessaly: the dialog needs a display, and the display does not answer (DISPLAY=" + env["DISPLAY"] +
                ": the lookup of the host name x-server.test took longer than 300 ms); command-line jobs (a .json "
                "job file, or chip, mode, input and output folders) run without one\n");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

// The names copied into the one-line message stay one line and carry no
// control sequence to the terminal, whichever variable holds them.
TEST_F(DisplayProblemTest, NamesInTheMessageHaveTheirControlBytesEscaped) {
  const std::string dead = ":" + std::to_string(FreeDisplayNumber());
  // Names carry newlines, an escape sequence, a raw 0x9b byte, a tab and DEL. The message must
  // show each as \n, \x1b, \x9b, \t and \x7f.
  env = {{"DISPLAY", dead + "\n\x1b[2J"}, {"WAYLAND_DISPLAY", "w\r\x9b"}, {"QT_QPA_PLATFORM", "xcb;wayland\t\x7f"},
         {"XDG_RUNTIME_DIR", dir.path().string()}};
  EXPECT_TRUE(SaysNotAnswering(Problem(), "DISPLAY=" + dead + "\\n\\x1b[2J, WAYLAND_DISPLAY=w\\r\\x9b, "
                                          "QT_QPA_PLATFORM=xcb;wayland\\t\\x7f"))
      << Problem();
  // The reason holds 0xc2 0x9b, the UTF-8 form of a C1 control, which must come out as \xc2\x9b.
  const FakeXServer refusing(Listener::Tcp(), {XScript::Reply::kFailed, "bad\xc2\x9b" "31m cookie", ""});
  ASSERT_TRUE(refusing.ok());
  const std::string display = "127.0.0.1:" + std::to_string(refusing.port() - 6000);
  // The server's reason too: a C1 control in it is shown, not sent.
  env = {{"DISPLAY", display}, {"XAUTHORITY", (dir / "none").string()}};
  const std::string problem = Problem();
  EXPECT_NE(problem.find("(DISPLAY=" + display + ": the X server refused the connection: \"bad\\xc2\\x9b31m cookie\""),
            std::string::npos)
      << problem;
  // The only newline is the last byte, so the message is one line.
  EXPECT_EQ(problem.find('\n'), problem.size() - 1);

  // The authority file's path, from XAUTHORITY or made from HOME, is shown
  // the same way when the refusal names it.
  const std::string raw = (dir / "nonexist\x1b[2J\nent").string();
  const std::string shown = (dir / "nonexist\\x1b[2J\\nent").string();
  const std::pair<std::map<std::string, std::string>, std::string> authorities[] = {
      {{{"DISPLAY", display}, {"XAUTHORITY", raw}}, shown},
      {{{"DISPLAY", display}, {"HOME", raw}}, shown + "/.Xauthority"},
  };
  for (const auto& [variables, path] : authorities) {
    SCOPED_TRACE(path);
    env = variables;
    const std::string refused = Problem();
    EXPECT_NE(refused.find("(the authority file " + path + " cannot be read: No such file or directory)"), std::string::npos)
        << refused;
    EXPECT_EQ(refused.find('\x1b'), std::string::npos) << refused;
    EXPECT_EQ(refused.find('\n'), refused.size() - 1) << refused;
  }
}

// Printable ASCII and valid UTF-8 are kept as they are, and a backslash is doubled. C1 controls in
// UTF-8, stray or cut bytes, overlong forms and surrogates are written as \x escapes, byte by
// byte.
TEST(DisplayText, ShownBytesEscapesWhatIsNoPrintableText) {
  const std::pair<std::string, std::string> cases[] = {
      {":0", ":0"},
      {"a\nb\r\tc", "a\\nb\\r\\tc"},
      {std::string("\x1b[31m\0\x7f", 7), "\\x1b[31m\\x00\\x7f"},
      {"back\\slash", "back\\\\slash"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},  // UTF-8 stays
      {"\xc2\x9b" "2J", "\\xc2\\x9b2J"},                 // a C1 control, as UTF-8
      {"\x9b" "2J \xff \xc3", "\\x9b2J \\xff \\xc3"},      // no UTF-8: stray, invalid and cut bytes
      {"\xc0\xaf \xed\xa0\x80", "\\xc0\\xaf \\xed\\xa0\\x80"},  // overlong, surrogate
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(ShownBytes(text), shown) << shown;
}

// Qt's own failure text is escaped like the names and wrapped in the same one-line message, with
// the display and platform variables named first.
TEST(DisplayText, QtsReasonIsOneLineNamingTheDisplay) {
  const std::map<std::string, std::string> env = {{"DISPLAY", "decnet/host:0\n"}, {"QT_QPA_PLATFORM", "xcb"}};
  const GetEnv getEnv = [&](const char* name) -> const char* {
    const auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
  EXPECT_EQ(QtPlatformProblem("could not connect to display decnet/host:0\n", getEnv),
            "MPTessaly: the dialog needs a display, and Qt cannot show windows there (DISPLAY=decnet/host:0\\n, "
            "QT_QPA_PLATFORM=xcb: could not connect to display decnet/host:0\\n); command-line jobs (a .json job "
            "file, or chip, mode, input and output folders) run without one\n");
}

// The readers of what display servers send, on replies cut and bent.
TEST(DisplayReplies, X11SetupReplyIsJudgedWholeAndMustHoldTogether) {
  using State = ServerAnswer::State;
  // The good reply describes two screens. The failed reply is a byte 0, reason length 7, version
  // 11.0, 2 words, then "go away" padded to 8 bytes.
  const std::string good = X11Success(X11SetupData(2));
  const std::string failed = std::string(1, '\0') + static_cast<char>(7) + U16(11) + U16(0) + U16(2) + std::string("go away\0", 8);
  struct Case {
    const char* what;
    std::string reply;
    bool ended;
    State state;
    std::string reason;
  };
  // The `ended` flag marks that no more bytes will come. Eleven bytes of failed are its 8-byte
  // head and the reason bytes "go "; this gives kIncomplete while more may come, and a refusal
  // quoting "go" once the stream has ended.
  const Case cases[] = {
      {"whole", good, false, State::kAccepted, ""},
      {"with more behind it", good + "xxxx", false, State::kAccepted, ""},
      {"nothing yet", "", false, State::kIncomplete, ""},
      {"the head alone", good.substr(0, 8), false, State::kIncomplete, ""},
      {"one byte short", good.substr(0, good.size() - 1), false, State::kIncomplete, ""},
      {"one byte short, and no more comes", good.substr(0, good.size() - 1), true, State::kIncomplete, ""},
      {"no screen", X11Success(X11SetupData(0)), false, State::kMalformed, "the X server offers no screen"},
      {"visuals past the end", X11Success(X11SetupData(1, 2)), false, State::kMalformed,
       "the X server's setup data does not hold together (its visuals reach past its length)"},
      {"shorter than the fixed part", X11Success(std::string(16, '\0')), false, State::kMalformed,
       "the X server's setup data does not hold together (shorter than its fixed part)"},
      {"refused", failed, false, State::kRefused, "the X server refused the connection: \"go away\""},
      {"refused, reason still coming", failed.substr(0, 11), false, State::kIncomplete, ""},
      {"refused, reason cut by the end", failed.substr(0, 11), true, State::kRefused,
       "the X server refused the connection: \"go\""},
      {"another protocol", "HTTP/1.1 400", false, State::kNotTheProtocol, ""},
      {"another version", std::string("\1\0", 2) + U16(10) + U16(0) + U16(0), false, State::kNotTheProtocol, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ServerAnswer answer = ParseX11SetupReply(c.reply, c.ended);
    EXPECT_EQ(answer.state, c.state);
    EXPECT_EQ(answer.reason, c.reason);
  }
}

TEST(DisplayReplies, WaylandAnswerIsTheCallbackOrTheDisplaysError) {
  using State = ServerAnswer::State;
  // Native-order 32-bit words: object id, then size << 16 | opcode, then arguments.
  auto words = [](std::initializer_list<uint32_t> list) {
    return std::string(reinterpret_cast<const char*>(std::data(list)), list.size() * 4);
  };
  const std::string other = words({1, (12u << 16) | 1, 7});
  const std::string done = words({2, (12u << 16) | 0, 42});
  // The error is 12 header and argument bytes (object 1, code 3, text length 6) plus the 8 padded
  // text bytes, which matches the size 28.
  const std::string error = words({1, (28u << 16) | 0, 1, 3, 6}) + std::string("gone\n\0\0\0", 8);
  std::string flood;
  // 64 unrelated events before done make the answer judged as not Wayland, not as still
  // incomplete.
  for (int i = 0; i < 64; ++i) flood += other;
  struct Case {
    const char* what;
    std::string events;
    State state;
    std::string reason;
  };
  const Case cases[] = {
      {"done after another event", other + done, State::kAccepted, ""},
      {"done still coming", other + done.substr(0, 10), State::kIncomplete, ""},
      {"an error", error, State::kRefused, "the compositor reports an error (code 3): \"gone\""},
      {"an error without its text", words({1, (12u << 16) | 0, 1}), State::kRefused, "the compositor reports an error"},
      {"a message shorter than its head", words({1, (4u << 16) | 0}), State::kNotTheProtocol, ""},
      {"a size that is no multiple of 4", words({1, (14u << 16) | 0, 0, 0}), State::kNotTheProtocol, ""},
      {"more events than a compositor sends first", flood + done, State::kNotTheProtocol, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ServerAnswer answer = ParseWaylandAnswer(c.events);
    EXPECT_EQ(answer.state, c.state);
    EXPECT_EQ(answer.reason, c.reason);
  }
}

TEST(DisplayReplies, XAuthorityEntriesAreReadUpToACutOffOne) {
  // Family 256 with 4-byte address and 16-byte data. The third copy lacks its last byte and is
  // dropped, while the two whole entries before it are kept.
  const std::string entry = AuthEntry(256, "host", "0", "MIT-MAGIC-COOKIE-1", std::string(16, '\x5a'));
  // Family 65535 with an empty address and number stands for any machine and any display.
  const std::string wild = AuthEntry(65535, "", "", "MIT-MAGIC-COOKIE-1", "k");
  const std::vector<XAuthEntry> read = ParseXAuthority(entry + wild + entry.substr(0, entry.size() - 1));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].family, 256);
  EXPECT_EQ(read[0].address, "host");
  EXPECT_EQ(read[0].number, "0");
  EXPECT_EQ(read[0].data, std::string(16, '\x5a'));
  EXPECT_EQ(read[1].family, 65535);
  EXPECT_EQ(read[1].data, "k");
  // A count past the end reads nothing.
  EXPECT_TRUE(ParseXAuthority(std::string("\1\0\xff\xff", 4) + "abc").empty());
}

// The cookie sent is the one X clients pick from the authority file: the
// first MIT-MAGIC-COOKIE-1 entry for this machine (or any machine) and this
// display number (or any).
TEST_F(DisplayProblemTest, X11SetupCarriesTheCookieOfTheAuthorityFile) {
  const uint32_t n = FreeDisplayNumber();
  const std::string number = std::to_string(n);
  // The 16 bytes include a NUL and 0xff, so the cookie must be carried as bytes, not as a C
  // string.
  const std::string cookie = std::string("\x01\x02secret\x00\xff cookie", 16);
  const std::string host = HostName();
  struct Case {
    const char* what;
    std::string file;
    bool accepted;
  };
  const Case cases[] = {
      {"this machine and display", AuthEntry(256, host, number, "MIT-MAGIC-COOKIE-1", cookie), true},
      {"after entries of other displays, machines and schemes",
       AuthEntry(256, host, std::to_string(n + 1), "MIT-MAGIC-COOKIE-1", "other display") +
           AuthEntry(256, "elsewhere", number, "MIT-MAGIC-COOKIE-1", "other host") +
           AuthEntry(256, host, number, "XDM-AUTHORIZATION-1", "other scheme") +
           AuthEntry(256, host, number, "MIT-MAGIC-COOKIE-1", cookie),
       true},
      {"any machine, any display", AuthEntry(65535, "", "", "MIT-MAGIC-COOKIE-1", cookie), true},
      {"a wrong cookie", AuthEntry(256, host, number, "MIT-MAGIC-COOKIE-1", "wrong"), false},
      {"a cut-off entry is ignored", AuthEntry(256, host, number, "MIT-MAGIC-COOKIE-1", cookie).substr(0, 20), false},
  };
  // The server accepts only this cookie and refuses any other with "Invalid MIT-MAGIC-COOKIE-1
  // key".
  const FakeXServer server(Listener::Local(X11Socket(n), true),
                           {XScript::Reply::kSuccess, "Invalid MIT-MAGIC-COOKIE-1 key", cookie});
  ASSERT_TRUE(server.ok());
  env["DISPLAY"] = ":" + number;
  env["XAUTHORITY"] = (dir / "auth").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Rewritten before each case, so the probe reads only this case's entries.
    dir.WriteText("auth", c.file);
    const std::string problem = Problem();
    if (c.accepted) {
      EXPECT_EQ(problem, "");
      EXPECT_EQ(server.cookie(), cookie);
    } else {
      EXPECT_NE(problem.find("DISPLAY=:" + number + ": the X server refused the connection: \"Invalid MIT-MAGIC-COOKIE-1 key\""),
                std::string::npos)
          << problem;
    }
  }

  // Without XAUTHORITY the file is ~/.Xauthority.
  env.erase("XAUTHORITY");
  env["HOME"] = dir.path().string();
  dir.WriteText(".Xauthority", AuthEntry(256, host, number, "MIT-MAGIC-COOKIE-1", cookie));
  EXPECT_EQ(Problem(), "");
  // An authority file that gives no cookie: the setup goes without one and
  // the refusal says why the file gave none.
  dir.WriteText("empty", "");
  // MakeUnreadableFile may return an empty path, and that case is skipped below.
  const std::filesystem::path unreadable = test::MakeUnreadableFile(dir / "unreadable");
  const struct {
    const char* what;
    std::filesystem::path file;
    std::string why;
  } noCookie[] = {
      {"a folder", dir.path(), " is not a regular file"},
      {"an empty file", dir / "empty", " holds no MIT-MAGIC-COOKIE-1 for this display"},
      {"a file whose read fails", unreadable, " cannot be read: Input/output error"},
  };
  for (const auto& c : noCookie) {
    SCOPED_TRACE(c.what);
    if (c.file.empty()) continue;  // no such file here
    env["XAUTHORITY"] = c.file.string();
    // The setup went out without a cookie, so the server's refusal is followed by why the file
    // gave none.
    EXPECT_EQ(Problem(), SaysRefused("DISPLAY=:" + number +
                                     ": the X server refused the connection: \"Invalid MIT-MAGIC-COOKIE-1 key\" (the "
                                     "authority file " + c.file.string() + c.why + ")"));
  }
}

TEST_F(DisplayProblemTest, WaylandCompositorMustAnswerARoundTrip) {
  const std::string runtime = dir.path().string();
  struct Case {
    WaylandReply reply;
    std::string why;  // empty: accepted
  };
  const Case cases[] = {
      {WaylandReply::kDone, ""},
      {WaylandReply::kError, "the compositor reports an error (code 3): \"no more clients\""},
      {WaylandReply::kSilent, "no answer from the compositor within 300 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Server server = FakeCompositor((dir / "wayland-r").string(), c.reply);
    ASSERT_TRUE(server.ok());
    env = {{"XDG_RUNTIME_DIR", runtime}, {"WAYLAND_DISPLAY", "wayland-r"}, {"QT_QPA_PLATFORM", "wayland"}};
    // The silent compositor gets 300 ms; the others keep the wide default, because only the silent
    // one has to wait out the timeout.
    const auto timeout = c.reply == WaylandReply::kSilent ? std::chrono::milliseconds(300) : std::chrono::seconds(20);
    EXPECT_EQ(Problem(timeout), c.why.empty() ? "" : SaysRefused("WAYLAND_DISPLAY=wayland-r: " + c.why));
    // The socket file is removed, so each case begins with no socket at that path.
    std::filesystem::remove(dir / "wayland-r");
  }
  // Something that is no compositor at all.
  const Server http(Listener::Local((dir / "wayland-r").string(), false),
                    [](int fd) { WriteAll(fd, "HTTP/1.1 400 Bad Request\r\n\r\n"); });
  EXPECT_EQ(Problem(), SaysRefused("WAYLAND_DISPLAY=wayland-r: what answers there does not speak the Wayland protocol"));
}

// Of several displays, one that lets the dialog in is enough; when none
// does, the refusal is what is reported, not "does not answer".
TEST_F(DisplayProblemTest, ARefusalIsReportedOverADisplayThatIsNotThere) {
  // X refuses and no compositor socket exists yet, so the message names the refusal. Once the
  // compositor is started, the accepting display is enough and Problem returns the empty string.
  const FakeXServer refusing(Listener::Tcp(), {XScript::Reply::kFailed, "go away", ""});
  ASSERT_TRUE(refusing.ok());
  const std::string display = "127.0.0.1:" + std::to_string(refusing.port() - 6000);
  env = {{"DISPLAY", display}, {"XAUTHORITY", (dir / "none").string()}, {"XDG_RUNTIME_DIR", dir.path().string()},
         {"WAYLAND_DISPLAY", "wayland-a"}};
  EXPECT_NE(Problem().find("(DISPLAY=" + display + ": the X server refused the connection: \"go away\""),
            std::string::npos);
  const Server wayland = FakeCompositor((dir / "wayland-a").string(), WaylandReply::kDone);
  EXPECT_EQ(Problem(), "");
}

}  // namespace
}  // namespace tessaly
