#pragma once
// Stand-ins for display servers: listening sockets, servers that answer each
// connection with a scripted handler, and display numbers that nothing on
// this machine serves.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace tessaly::test {

// A listening stream socket, closed at the end of its scope.
class Listener {
 public:
  // `abstract`: in Linux's abstract namespace, so no file is made.
  static Listener Local(const std::string& name, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    std::memcpy(address.sun_path + offset, name.data(), name.size());
    return Listener(AF_UNIX, reinterpret_cast<const sockaddr*>(&address),
                    static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name.size() + (abstract ? 0 : 1)));
  }
  // On 127.0.0.1, at a port the system picks.
  static Listener Tcp() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return Listener(AF_INET, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  ~Listener() {
    if (fd_ >= 0) close(fd_);
  }
  Listener(Listener&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Listener& operator=(Listener&&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  uint16_t port() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }

 private:
  Listener(int domain, const sockaddr* address, socklen_t length) : fd_(socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_ >= 0 && (bind(fd_, address, length) != 0 || listen(fd_, 4) != 0)) {
      close(fd_);
      fd_ = -1;
    }
  }
  int fd_ = -1;
};

// Accepts connections on a listener and hands each to `handler` on its own
// thread, one after another, until the end of its scope.
class Server {
 public:
  Server(Listener listener, std::function<void(int fd)> handler)
      : listener_(std::move(listener)), thread_([this, handler = std::move(handler)] {
          for (;;) {
            const int fd = accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;  // shut down
            handler(fd);
            close(fd);
          }
        }) {}
  ~Server() {
    shutdown(listener_.fd(), SHUT_RDWR);
    thread_.join();
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  bool ok() const { return listener_.ok(); }
  uint16_t port() const { return listener_.port(); }

 private:
  Listener listener_;
  std::thread thread_;
};

// Reads exactly `size` bytes; false when the peer closed first.
inline bool ReadExactly(int fd, void* out, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = recv(fd, static_cast<char*>(out) + got, size - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

inline void WriteAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

inline std::string X11Socket(uint32_t number) { return "/tmp/.X11-unix/X" + std::to_string(number); }

// A display number with no X server of this machine behind it: neither its
// socket file nor its abstract name exists, and it is past the TCP ports, so
// the fallback of ":n" to TCP on this machine has no port to try.
inline uint32_t FreeDisplayNumber() {
  for (uint32_t n = 60000 + static_cast<uint32_t>(getpid()) % 30000;; ++n) {
    if (std::filesystem::exists(X11Socket(n))) continue;
    if (Listener::Local(X11Socket(n), true).ok()) return n;
  }
}

}  // namespace tessaly::test
