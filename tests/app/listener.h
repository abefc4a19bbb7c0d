#pragma once
// Stand-ins for display servers: listening sockets, and display numbers that
// nothing on this machine serves.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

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
