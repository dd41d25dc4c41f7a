// How the owner of a running agent loop tells it to end: `stop()`, or simply
// destroying the signal, completes every `stopped()` wait.
#pragma once

#include <memory>

#include "support/async.h"

namespace tessik::agent {

class StopSignal {
 public:
  StopSignal() : state_(std::make_shared<support::Watch<bool>>(false)) {}
  ~StopSignal() {
    if (state_) state_->set(true);
  }
  StopSignal(StopSignal&&) noexcept = default;
  StopSignal& operator=(StopSignal&&) = delete;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void stop() { state_->set(true); }

  // Completes once the signal is stopped or destroyed; it may be awaited
  // after the signal itself is gone.
  support::awaitable<void> stopped() const { return wait(state_); }

 private:
  static support::awaitable<void> wait(std::shared_ptr<support::Watch<bool>> state) {
    auto seen = state->get();
    while (!seen.value) seen = co_await state->changed(seen.version);
  }

  std::shared_ptr<support::Watch<bool>> state_;
};

}  // namespace tessik::agent
