// A time limit on a socket's pending operations: when it passes, they are
// cancelled and `expired()` says why. Arming only moves the deadline; its one
// timer is reset when a deadline comes nearer than the timer's wake-up, and
// otherwise, waking early, sleeps on to the deadline of the moment. So a run
// of operations, each armed a little later than the one before, costs no
// timer calls at all, where a timer per operation costs two or more.
//
// Include it only where sockets are used: it brings in Asio's socket types.
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "support/awaitable.h"

namespace tessik::support {

class SocketDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  // The timer's callback cancels the socket's operations, so it runs on
  // `executor`: the one the socket's operations complete on.
  SocketDeadline(asio::any_io_executor executor, asio::ip::tcp::socket& socket);
  ~SocketDeadline();
  SocketDeadline(const SocketDeadline&) = delete;
  SocketDeadline& operator=(const SocketDeadline&) = delete;

  // Operations still pending at `at` are cancelled. Clears `expired()`.
  void arm(Clock::time_point at);
  void arm_after(Clock::duration limit) { arm(Clock::now() + limit); }
  // No limit until the next arm.
  void disarm();
  // The last armed deadline passed and cancelled the socket's operations.
  bool expired() const;

 private:
  struct State;
  static void wait(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;  // shared with the timer's callback
};

}  // namespace tessik::support
