// Starting and stopping the router's listeners: bind the port on 127.0.0.1
// and on [::1] first (so a port in use is reported before anything else
// changes), then serve with a given shared state until shut down. While
// they listen, the two sockets are the port's only ones on either loopback
// address (no other socket can bind beside them); a machine without IPv6
// has the one on 127.0.0.1 alone. Serving hands the connections out over
// the router threads of that state. Shutting down closes the listeners and
// every connection, and returns once they are all gone. A [::1] that appears
// later can be added to a running server.
#pragma once

#include <cstdint>
#include <memory>

#include "support/awaitable.h"
#include "support/result.h"

namespace tessik::local_router::server {

class BoundServer;
class RouterShared;
struct ServerState;

// The handle of a running server. It holds the server's shared state, which
// it lets go of last.
class ServerHandle {
 public:
  ServerHandle(std::shared_ptr<RouterShared> shared, std::shared_ptr<ServerState> state)
      : shared_(std::move(shared)), state_(std::move(state)) {}

  std::uint16_t port() const;
  // Raises the shutdown signal and waits for the listener and connections
  // to end.
  support::awaitable<void> shutdown();
  // Raises the shutdown signal without waiting: the server ends as soon as
  // its threads get to it.
  void stop();
  // Raises the signal and blocks until the server has ended (for a caller
  // outside the async runtime, such as a destructor).
  void stop_and_wait();
  // Serves on the sockets of `more` as well, from now on; for a [::1] that
  // the machine gained after the server started. A server already stopping
  // closes them instead.
  void listen_also(BoundServer&& more);

 private:
  std::shared_ptr<RouterShared> shared_;
  std::shared_ptr<ServerState> state_;
};

// Why a port could not be bound, for callers that act on it.
enum class BindFailure { InUse, NoAddress, Failed };
struct BindError : Error {
  BindFailure kind = BindFailure::Failed;
};

class BoundServer {
 public:
  struct Impl;
  // Which loopback addresses to take: both ([::1] left out on a machine
  // without it), or 127.0.0.1 alone on a machine known to have no [::1].
  enum class Loopback { Both, Ipv4Only };

  // Fails with "Port {} is already in use. Pick another port in the router
  // settings." (taken on either address), "Cannot listen on 127.0.0.1:{}:
  // {}", "Cannot listen on [::1]:{}: {}" or "Cannot read the listening
  // address: {}". Port 0 asks the system for a port free on both.
  static Result<BoundServer> bind(std::uint16_t port, Loopback loopback = Loopback::Both);
  // [::1] alone at `port`: "Port {} is already in use. …" (InUse), "This
  // computer has no IPv6 loopback address" (NoAddress) or "Cannot listen on
  // [::1]:{}: {}" (Failed).
  static Result<BoundServer, BindError> bind_ipv6(std::uint16_t port);

  // Whether it holds [::1].
  bool holds_ipv6() const;

  BoundServer(BoundServer&&) noexcept;
  BoundServer& operator=(BoundServer&&) noexcept;
  ~BoundServer();

  std::uint16_t port() const;
  // Starts accepting, and serving on every thread of `shared`.
  ServerHandle serve(std::shared_ptr<RouterShared> shared) &&;

 private:
  friend class ServerHandle;
  explicit BoundServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessik::local_router::server
