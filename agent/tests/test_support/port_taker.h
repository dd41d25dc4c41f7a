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
#include <cstring>

#include "support/loopback_address.h"

namespace tessik::test {

struct PortTaker {
  const char* address;  // dotted IPv4, or IPv6 ("::" takes both families)
  bool reuse_port;      // SO_REUSEPORT: join a group of listeners
  bool reuse_addr;      // SO_REUSEADDR
};

// 0 when the socket could bind and listen (it is closed again at once),
// otherwise the errno of the step that failed.
inline int try_to_take_port(const PortTaker& taker, std::uint16_t port) {
  const bool ipv6 = std::strchr(taker.address, ':') != nullptr;
  const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  const int one = 1;
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(port);
  ::inet_pton(AF_INET, taker.address, &v4.sin_addr);
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(port);
  ::inet_pton(AF_INET6, taker.address, &v6.sin6_addr);
  const auto* address = ipv6 ? reinterpret_cast<const sockaddr*>(&v6) : reinterpret_cast<const sockaddr*>(&v4);
  const socklen_t size = ipv6 ? sizeof v6 : sizeof v4;
  int error = 0;
  if ((taker.reuse_port && ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0) ||
      (taker.reuse_addr && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) ||
      ::bind(fd, address, size) != 0 || ::listen(fd, 16) != 0)
    error = errno;
  ::close(fd);
  return error;
}

// Whether this machine has the IPv6 loopback address.
inline bool has_ipv6_loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const auto address = support::loopback_address(AF_INET6, 0);
  const bool bound = ::bind(fd, address.get(), address.size()) == 0;
  ::close(fd);
  return bound;
}

}  // namespace tessik::test
