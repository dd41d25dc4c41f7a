// Collects the events a sink receives on another thread and lets the test
// wait for them without sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tessik::test {

template <class Event>
class EventLog {
 public:
  // The sink to hand out; it may outlive the log's owner.
  std::function<void(Event)> sink() {
    return [state = state_](Event e) {
      std::lock_guard lock(state->mutex);
      state->events.push_back(std::move(e));
      state->changed.notify_all();
    };
  }
  // Waits until `count` events have arrived (or a generous guard against a
  // hang passes) and returns all of them.
  std::vector<Event> wait_for(std::size_t count) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, std::chrono::seconds(20), [&] { return state_->events.size() >= count; });
    return state_->events;
  }
  std::vector<Event> events() const {
    std::lock_guard lock(state_->mutex);
    return state_->events;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Event> events;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tessik::test
