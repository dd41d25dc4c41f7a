// How the owner of a running loop tells it to end. The owner holds the
// `StopSignal`; the loop waits on a `StopListener` taken from it. `stop()`,
// replacing the signal, or simply destroying it, completes every wait, so a
// loop whose owner is gone always ends.
//
// A listener also tells which signal it belongs to, so an ending loop can
// check that a slot still holds its own signal (and not a newer loop's)
// before it clears the slot.
#pragma once

#include <memory>
#include <utility>

#include "support/async.h"

namespace tessik::agent {

class StopListener {
 public:
  bool stopped() const { return state_->get().value; }

  // Completes once the signal is stopped or destroyed; it may be awaited
  // after the signal itself is gone.
  support::awaitable<void> wait() const { return wait_for(state_); }

 private:
  friend class StopSignal;
  explicit StopListener(std::shared_ptr<support::Watch<bool>> state) : state_(std::move(state)) {}

  static support::awaitable<void> wait_for(std::shared_ptr<support::Watch<bool>> state) {
    auto seen = state->get();
    while (!seen.value) seen = co_await state->changed(seen.version);
  }

  std::shared_ptr<support::Watch<bool>> state_;
};

class StopSignal {
 public:
  StopSignal() : state_(std::make_shared<support::Watch<bool>>(false)) {}
  ~StopSignal() { stop(); }
  // A moved-from signal stops nothing.
  StopSignal(StopSignal&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  // Replacing a signal stops the loop of the one replaced.
  StopSignal& operator=(StopSignal&& other) noexcept {
    if (this != &other) {
      stop();
      state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
  }
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void stop() {
    if (state_) state_->set(true);
  }

  StopListener listener() const { return StopListener(state_); }
  // The same as `listener().wait()`.
  support::awaitable<void> stopped() const { return listener().wait(); }

  // True when `listener` was taken from this signal.
  bool owns(const StopListener& listener) const { return state_ && state_ == listener.state_; }

 private:
  std::shared_ptr<support::Watch<bool>> state_;
};

}  // namespace tessik::agent
