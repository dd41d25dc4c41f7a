// Starting and stopping the router's listeners: bind the port on 127.0.0.1
// and on [::1] first (so a port in use is reported before anything else
// changes), then serve with a given shared state until shut down. While
// they listen, the two sockets are the port's only ones on either loopback
// address (no other socket can bind beside them); a machine without IPv6
// has the one on 127.0.0.1 alone. Serving hands the connections out over
// the router threads of that state. Shutting down closes the listeners and
// every connection, and returns once they are all gone.
#pragma once

#include <cstdint>
#include <memory>

#include "support/awaitable.h"
#include "support/result.h"

namespace tessik::local_router::server {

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

 private:
  std::shared_ptr<RouterShared> shared_;
  std::shared_ptr<ServerState> state_;
};

class BoundServer {
 public:
  struct Impl;
  // Fails with "Port {} is already in use. Pick another port in the router
  // settings." (taken on either address), "Cannot listen on 127.0.0.1:{}:
  // {}", "Cannot listen on [::1]:{}: {}" or "Cannot read the listening
  // address: {}". Port 0 asks the system for a port free on both.
  static Result<BoundServer> bind(std::uint16_t port);

  BoundServer(BoundServer&&) noexcept;
  BoundServer& operator=(BoundServer&&) noexcept;
  ~BoundServer();

  std::uint16_t port() const;
  // Starts accepting, and serving on every thread of `shared`.
  ServerHandle serve(std::shared_ptr<RouterShared> shared) &&;

 private:
  explicit BoundServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessik::local_router::server
