// Ports for tests that need a router on a port they name, and a way to see
// which ports this process itself listens on, neither of which anything else
// on the machine can disturb.
//
// A port that "was free a moment ago" (bind to 0, close, use the number) can
// be taken in between by any other program: an outgoing connection's local
// port is drawn from the same ephemeral range. A trial bind, likewise, fails
// whenever any other socket holds the port. Tests that run beside others use
// these instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessik::test {

// A port outside the system's ephemeral range, free on both loopback
// addresses when reserved, and held for this object's life against every
// other ReservedPort on the machine (through a lock file), so that neither
// the system nor a test running beside this one hands it out meanwhile.
class ReservedPort {
 public:
  ReservedPort();
  ~ReservedPort();
  ReservedPort(const ReservedPort&) = delete;
  ReservedPort& operator=(const ReservedPort&) = delete;

  std::uint16_t number() const { return port_; }

 private:
  std::uint16_t port_ = 0;
  int lock_fd_ = -1;
};

// The local addresses ("127.0.0.1", "::1", "0.0.0.0", "::") on which a
// socket of this process listens on `port`, as the kernel's socket tables
// say. Sockets of other processes do not count.
std::vector<std::string> own_listening_addresses(std::uint16_t port);

}  // namespace tessik::test
