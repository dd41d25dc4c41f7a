// A time limit on a socket's pending operations: when it passes, they are
// cancelled and `expired()` says why. Arming only moves the deadline; its one
// timer is reset when a deadline comes nearer than the timer's wake-up, and
// otherwise, waking early, sleeps on to the deadline of the moment. So a run
// of operations, each armed a little later than the one before, costs no
// timer calls at all, where a timer per operation costs two or more.
//
// Any socket type will do; its timer runs on the socket's own kind of
// executor. Include it only where sockets are used: it brings in Asio's
// socket types.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>

#include "support/awaitable.h"

namespace tessik::support {

template <class Socket>
class BasicSocketDeadline {
 public:
  using Clock = std::chrono::steady_clock;
  using Executor = typename Socket::executor_type;

  // The timer's callback cancels the socket's operations, so it runs on
  // `executor`: the one the socket's operations complete on.
  BasicSocketDeadline(const Executor& executor, Socket& socket) : state_(std::make_shared<State>(executor, socket)) {}
  ~BasicSocketDeadline() {
    state_->socket = nullptr;
    state_->timer.cancel();
  }
  BasicSocketDeadline(const BasicSocketDeadline&) = delete;
  BasicSocketDeadline& operator=(const BasicSocketDeadline&) = delete;

  // Operations still pending at `at` are cancelled. Clears `expired()`.
  void arm(Clock::time_point at) {
    auto& s = *state_;
    s.expired = false;
    s.deadline = at;
    if (!s.waiting || s.wake_at > at) wait(state_);
  }
  void arm_after(Clock::duration limit) { arm(Clock::now() + limit); }
  // No limit until the next arm.
  void disarm() { state_->deadline = Clock::time_point::max(); }
  // The last armed deadline passed and cancelled the socket's operations.
  bool expired() const { return state_->expired; }

 private:
  struct State {
    State(const Executor& executor, Socket& s) : socket(&s), timer(executor) {}
    Socket* socket;  // none once the deadline is gone
    asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, Executor> timer;
    Clock::time_point deadline = Clock::time_point::max();  // max: nothing armed
    Clock::time_point wake_at{};
    bool waiting = false;
    bool expired = false;
  };

  static void wait(const std::shared_ptr<State>& state) {
    state->wake_at = state->deadline;
    state->waiting = true;
    // A wait already pending ends with operation_aborted.
    state->timer.expires_at(state->deadline);
    state->timer.async_wait([state](const boost::system::error_code& ec) {
      if (ec) return;  // replaced by a nearer wake-up, or the deadline is gone
      state->waiting = false;
      if (!state->socket || state->deadline == Clock::time_point::max()) return;
      if (Clock::now() < state->deadline) return wait(state);  // armed again meanwhile, for later
      state->expired = true;
      boost::system::error_code ignored;
      state->socket->cancel(ignored);
    });
  }

  std::shared_ptr<State> state_;  // shared with the timer's callback
};

using SocketDeadline = BasicSocketDeadline<asio::ip::tcp::socket>;

}  // namespace tessik::support
