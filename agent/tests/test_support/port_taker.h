// What another program of the same user gets when it tries to take a port:
// a fresh socket bound to an address and the port with the options such a
// program would set to share it, then listening.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tessik::test {

struct PortTaker {
  const char* address;  // dotted IPv4
  bool reuse_port;      // SO_REUSEPORT: join a group of listeners
  bool reuse_addr;      // SO_REUSEADDR
};

// 0 when the socket could bind and listen (it is closed again at once),
// otherwise the errno of the step that failed.
inline int try_to_take_port(const PortTaker& taker, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  const int one = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, taker.address, &address.sin_addr);
  int error = 0;
  if ((taker.reuse_port && ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0) ||
      (taker.reuse_addr && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0)
    error = errno;
  ::close(fd);
  return error;
}

}  // namespace tessik::test
