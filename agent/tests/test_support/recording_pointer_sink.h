// A pointer sink that records every call, for tests of the pointer service
// and of whatever drives it. Checks pass unless the test scripts a refusal;
// drawing fails for the ids the test names. Waiting for a number of calls
// uses a condition variable, never a sleep.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "pointer/marker_core.h"
#include "pointer/pointer_sink.h"

namespace tessik::test {

struct CheckCall {
  double x = 0;
  double y = 0;
  bool operator==(const CheckCall&) const = default;
};

class RecordingPointerSink final : public pointer::PointerSink {
 public:
  Status check(double x, double y) override {
    std::lock_guard lock(mutex_);
    checks_.push_back({x, y});
    changed_.notify_all();
    if (refusals_.empty()) return {};
    std::string refusal = std::move(refusals_.front());
    refusals_.pop_front();
    return Error{std::move(refusal)};
  }
  Status show(const pointer::ShowMarker& marker) override {
    return record(marker, failing_.count(marker.id) ? Status(Error{"the overlay is gone"}) : Status{});
  }
  void clear(std::uint64_t id, pointer::ClearReason reason) override {
    (void)record(pointer::ClearMarker{id, reason}, {});
  }
  void escape_register() override { (void)record(pointer::EscapeRegister{}, {}); }
  void escape_release() override { (void)record(pointer::EscapeRelease{}, {}); }

  // The next check refuses with this text.
  void refuse_next_check(std::string text) {
    std::lock_guard lock(mutex_);
    refusals_.push_back(std::move(text));
  }
  // Drawing the marker with this id fails.
  void fail_show(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    failing_.insert(id);
  }

  std::vector<pointer::Effect> effects() const {
    std::lock_guard lock(mutex_);
    return effects_;
  }
  std::vector<CheckCall> checks() const {
    std::lock_guard lock(mutex_);
    return checks_;
  }
  // Waits until `count` calls other than checks were made; false when the
  // limit passed first.
  bool wait_for_effects(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return effects_.size() >= count; });
  }

 private:
  Status record(pointer::Effect effect, Status answer) {
    std::lock_guard lock(mutex_);
    effects_.push_back(std::move(effect));
    changed_.notify_all();
    return answer;
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<pointer::Effect> effects_;
  std::vector<CheckCall> checks_;
  std::deque<std::string> refusals_;
  std::set<std::uint64_t> failing_;
};

}  // namespace tessik::test
