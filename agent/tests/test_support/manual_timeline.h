// A clock and a sleeper on one manual time line: time moves only when the
// test advances it, and a sleep ends once the time line has reached its end.
// For actors that wait for deadlines (the pointer service); thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "support/async.h"
#include "support/time.h"

namespace tessik::test {

class ManualTimeline final : public support::Clock, public support::Sleeper {
 public:
  explicit ManualTimeline(std::uint64_t start_ms = 1'700'000'000'000) : time_(start_ms) {}

  std::uint64_t now_ms() const override { return time_.get().value; }

  support::awaitable<void> sleep(std::chrono::milliseconds duration) override {
    auto seen = time_.get();
    const std::uint64_t until = seen.value + static_cast<std::uint64_t>(duration.count());
    Parked parked(*this);
    while (seen.value < until) seen = co_await time_.changed(seen.version);
  }

  void advance(std::uint64_t ms) {
    time_.modify([&](std::uint64_t& now) { now += ms; });
  }

  // Waits until some task sleeps on the time line; false when the limit
  // passed first.
  bool wait_for_sleeper(std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return sleepers_ > 0; });
  }

 private:
  struct Parked {
    explicit Parked(ManualTimeline& t) : timeline(t) {
      std::lock_guard lock(timeline.mutex_);
      ++timeline.sleepers_;
      timeline.changed_.notify_all();
    }
    ~Parked() {
      std::lock_guard lock(timeline.mutex_);
      --timeline.sleepers_;
    }
    ManualTimeline& timeline;
  };

  support::Watch<std::uint64_t> time_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  int sleepers_ = 0;
};

}  // namespace tessik::test
