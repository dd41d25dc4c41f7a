// Starting and stopping the router's listener: bind on 127.0.0.1 first (so a
// port in use is reported before anything else changes), then serve with a
// given shared state until shut down. Shutting down closes the listener and
// every connection, and returns once they are all gone.
#pragma once

#include <cstdint>
#include <memory>

#include "support/async.h"
#include "support/result.h"

namespace tessik::local_router::server {

class RouterShared;

// The handle of a running server.
class ServerHandle {
 public:
  struct State;
  explicit ServerHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::uint16_t port() const;
  // Raises the shutdown signal and waits for the accept loop to end.
  support::awaitable<void> shutdown();
  // Raises the shutdown signal without waiting: the server ends as soon as
  // the runtime gets to it.
  void stop();

 private:
  std::shared_ptr<State> state_;
};

class BoundServer {
 public:
  struct Impl;
  // Fails with "Port {} is already in use. Pick another port in the router
  // settings.", "Cannot listen on 127.0.0.1:{}: {}" or "Cannot read the
  // listening address: {}". Port 0 asks the system for a free port.
  static Result<BoundServer> bind(support::asio::any_io_executor executor, std::uint16_t port);

  BoundServer(BoundServer&&) noexcept;
  BoundServer& operator=(BoundServer&&) noexcept;
  ~BoundServer();

  std::uint16_t port() const;
  // Starts the accept loop on the executor the listener was bound with.
  ServerHandle serve(std::shared_ptr<RouterShared> shared) &&;

 private:
  explicit BoundServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessik::local_router::server
