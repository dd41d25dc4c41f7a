// Time for the shell's background work that moves only when a test says so:
// a wait of d ends once the test has advanced the clock by d since the wait
// began. Tests learn that a task has reached its wait through
// `wait_for_sleepers`, never by sleeping themselves.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "support/async.h"

namespace tessik::desktop::test {

class ManualSleeper final : public support::Sleeper {
 public:
  support::awaitable<void> sleep(std::chrono::milliseconds duration) override {
    auto seen = now_.get();
    const auto due = seen.value + static_cast<std::uint64_t>(duration.count());
    struct Waiting {
      ManualSleeper& sleeper;
      explicit Waiting(ManualSleeper& s) : sleeper(s) { sleeper.count(+1); }
      ~Waiting() { sleeper.count(-1); }
    } waiting{*this};
    while (seen.value < due) seen = co_await now_.changed(seen.version);
  }

  // Moves the clock on and wakes every wait that is then due.
  void advance(std::chrono::milliseconds by) {
    now_.modify([&](std::uint64_t& now) { now += static_cast<std::uint64_t>(by.count()); });
  }
  std::uint64_t now_ms() const { return now_.get().value; }

  // Waits (at most `limit`) until exactly `count` tasks are waiting.
  bool wait_for_sleepers(int count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return sleeping_ == count; });
  }

 private:
  void count(int step) {
    {
      std::lock_guard lock(mutex_);
      sleeping_ += step;
    }
    changed_.notify_all();
  }

  support::Watch<std::uint64_t> now_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  int sleeping_ = 0;
};

}  // namespace tessik::desktop::test
