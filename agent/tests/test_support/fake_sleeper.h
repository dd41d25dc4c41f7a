// A sleeper that takes no time: it records every wait it is asked for and
// lets the loop go on at once (after yielding, so a loop that only sleeps
// cannot starve the runtime). Waits of a length the test holds block until
// the test releases them, which parks a loop at a known place.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include <boost/asio/post.hpp>

#include "support/async.h"

namespace tessik::test {

class FakeSleeper final : public support::Sleeper {
 public:
  support::awaitable<void> sleep(std::chrono::milliseconds duration) override {
    bool held = false;
    // Taken before the wait is visible, so a release that follows it counts.
    const auto before = releases_.get();
    {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(duration);
      held = held_.count(duration) > 0;
    }
    changed_.notify_all();
    if (held) {
      auto seen = before;
      while (seen.version == before.version) seen = co_await releases_.changed(seen.version);
    } else {
      co_await support::asio::post(co_await support::asio::this_coro::executor, support::asio::use_awaitable);
    }
  }

  // Waits of this length block until `release()`.
  void hold(std::chrono::milliseconds duration) {
    std::lock_guard lock(mutex_);
    held_.insert(duration);
  }
  // Ends every wait that is blocked now.
  void release() {
    releases_.modify([](std::uint64_t& v) { ++v; });
  }

  std::vector<std::chrono::milliseconds> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

  // Waits until `count` waits were asked for; false when the limit passed.
  bool wait_for_sleeps(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return sleeps_.size() >= count; });
  }
  // The same for waits of one length.
  bool wait_for_sleeps_of(std::chrono::milliseconds duration, std::size_t count,
                          std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      std::size_t n = 0;
      for (auto d : sleeps_) n += d == duration;
      return n >= count;
    });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::chrono::milliseconds> sleeps_;
  std::set<std::chrono::milliseconds> held_;
  support::Watch<std::uint64_t> releases_{0};
};

}  // namespace tessik::test
