// The socket address of this computer's own loopback address, of either
// family, at a port: what a listener on loopback binds and a local client
// connects to.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

namespace tessik::support {

struct LoopbackAddress {
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  bool ipv6 = false;

  const sockaddr* get() const {
    return ipv6 ? reinterpret_cast<const sockaddr*>(&v6) : reinterpret_cast<const sockaddr*>(&v4);
  }
  socklen_t size() const { return ipv6 ? sizeof v6 : sizeof v4; }
};

// 127.0.0.1 for AF_INET, ::1 for AF_INET6.
inline LoopbackAddress loopback_address(int family, std::uint16_t port) {
  LoopbackAddress address;
  address.ipv6 = family == AF_INET6;
  address.v4.sin_family = AF_INET;
  address.v4.sin_port = htons(port);
  address.v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.v6.sin6_family = AF_INET6;
  address.v6.sin6_port = htons(port);
  address.v6.sin6_addr = in6addr_loopback;
  return address;
}

}  // namespace tessik::support
