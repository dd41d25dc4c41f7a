/*
 * Keeps the activity list and the runner's stop signal, both guarded by the state's mutex. The
 * lock is held just for the change or copy itself; events and stop calls come after it is
 * released.
 */
#include "desktop/state/app_state.h"

#include "desktop/app/app.h"

namespace tessik::desktop::state {

void record(App& app, Activity activity) {
  // Setup creates the state before anything can record; without it there
  // is no list to add to.
  auto& state = app.managed.app_state;
  if (!state) return;
  {
    std::lock_guard lock(state->mutex);
    // Newest first, so trimming at the back drops the oldest entries.
    state->shared.activity.push_front(activity);
    while (state->shared.activity.size() > kActivityLimit) state->shared.activity.pop_back();
  }
  app.events.emit("activity", to_json(activity));
}

std::vector<Activity> activity_list(AppState& state) {
  std::lock_guard lock(state.mutex);
  return {state.shared.activity.begin(), state.shared.activity.end()};
}

bool runner_running(AppState& state) {
  std::lock_guard lock(state.mutex);
  return state.shared.runner.has_value();
}

void stop_runner(AppState& state) {
  // Held until stop() has returned, and taken before the mutex; the slot is already empty by then.
  std::lock_guard changing(state.runner_changes);
  std::optional<agent::StopSignal> signal;
  {
    std::lock_guard lock(state.mutex);
    signal = std::exchange(state.shared.runner, std::nullopt);
  }
  if (signal) signal->stop();
}

bool release_runner(AppState& state, const agent::StopListener& own) {
  std::optional<agent::StopSignal> signal;
  {
    std::lock_guard lock(state.mutex);
    // A runner that ends late must not clear the slot of a newer one.
    if (!state.shared.runner || !state.shared.runner->owns(own)) return false;
    // Moved out so that the signal is destroyed after the mutex is released.
    signal = std::exchange(state.shared.runner, std::nullopt);
  }
  return true;
}

}  // namespace tessik::desktop::state
