#include "support/socket_deadline.h"

namespace tessik::support {

struct SocketDeadline::State {
  State(asio::any_io_executor executor, asio::ip::tcp::socket& s) : socket(&s), timer(std::move(executor)) {}
  asio::ip::tcp::socket* socket;  // none once the deadline is gone
  asio::steady_timer timer;
  Clock::time_point deadline = Clock::time_point::max();  // max: nothing armed
  Clock::time_point wake_at{};
  bool waiting = false;
  bool expired = false;
};

SocketDeadline::SocketDeadline(asio::any_io_executor executor, asio::ip::tcp::socket& socket)
    : state_(std::make_shared<State>(std::move(executor), socket)) {}

SocketDeadline::~SocketDeadline() {
  state_->socket = nullptr;
  state_->timer.cancel();
}

void SocketDeadline::arm(Clock::time_point at) {
  auto& s = *state_;
  s.expired = false;
  s.deadline = at;
  if (!s.waiting || s.wake_at > at) wait(state_);
}

void SocketDeadline::disarm() { state_->deadline = Clock::time_point::max(); }

bool SocketDeadline::expired() const { return state_->expired; }

void SocketDeadline::wait(const std::shared_ptr<State>& state) {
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

}  // namespace tessik::support
