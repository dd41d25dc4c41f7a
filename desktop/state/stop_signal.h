// The stop handle of a background loop: a one-shot signal without a value.
// The loop waits on the receiver; the signal fires when the sender sends,
// and also when the sender is dropped without sending.
#pragma once

#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "support/async.h"

namespace tessik::desktop::state {

class StopSender {
 public:
  explicit StopSender(std::shared_ptr<support::Watch<bool>> fired) : fired_(std::move(fired)) {}
  StopSender(StopSender&&) noexcept = default;
  StopSender& operator=(StopSender&& other) noexcept {
    if (this != &other) {
      send();
      fired_ = std::move(other.fired_);
    }
    return *this;
  }
  StopSender(const StopSender&) = delete;
  StopSender& operator=(const StopSender&) = delete;
  ~StopSender() { send(); }

  void send() {
    if (fired_) std::exchange(fired_, nullptr)->set(true);
  }

 private:
  std::shared_ptr<support::Watch<bool>> fired_;
};

class StopReceiver {
 public:
  explicit StopReceiver(std::shared_ptr<support::Watch<bool>> fired) : fired_(std::move(fired)) {}

  bool fired() const { return fired_->get().value; }

  // Completes once the signal has fired.
  boost::asio::awaitable<void> wait() {
    auto seen = fired_->get();
    while (!seen.value) seen = co_await fired_->changed(seen.version);
  }

 private:
  std::shared_ptr<support::Watch<bool>> fired_;
};

inline std::pair<StopSender, StopReceiver> stop_channel() {
  auto fired = std::make_shared<support::Watch<bool>>(false);
  return {StopSender(fired), StopReceiver(fired)};
}

}  // namespace tessik::desktop::state
