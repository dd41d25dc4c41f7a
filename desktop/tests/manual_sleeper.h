// Time for the shell's background work that moves only when a test says so:
// a wait of d ends once the test has advanced the clock by d since the wait
// began. Tests learn that a task has reached its wait through
// `wait_for_sleepers`, never by sleeping themselves.
//
// A wait keeps the clock's state alive itself, so tasks still parked in a
// wait when the test ends unwind safely with their runtime, after the
// sleeper is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "support/async.h"

namespace tessik::desktop::test {

class ManualSleeper final : public support::Sleeper {
 public:
  support::awaitable<void> sleep(std::chrono::milliseconds duration) override {
    return wait(state_, static_cast<std::uint64_t>(duration.count()));
  }

  // Moves the clock on and wakes every wait that is then due.
  void advance(std::chrono::milliseconds by) {
    state_->now.modify([&](std::uint64_t& now) { now += static_cast<std::uint64_t>(by.count()); });
  }
  std::uint64_t now_ms() const { return state_->now.get().value; }

  // Waits (at most `limit`) until exactly `count` tasks are waiting.
  bool wait_for_sleepers(int count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return state_->sleeping == count; });
  }

 private:
  struct State {
    support::Watch<std::uint64_t> now{0};
    std::mutex mutex;
    std::condition_variable changed;
    int sleeping = 0;

    void count(int step) {
      {
        std::lock_guard lock(mutex);
        sleeping += step;
      }
      changed.notify_all();
    }
  };

  static support::awaitable<void> wait(std::shared_ptr<State> state, std::uint64_t duration) {
    auto seen = state->now.get();
    const auto due = seen.value + duration;
    struct Waiting {
      State& state;
      explicit Waiting(State& s) : state(s) { state.count(+1); }
      ~Waiting() { state.count(-1); }
    } waiting{*state};
    while (seen.value < due) seen = co_await state->now.changed(seen.version);
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tessik::desktop::test
