// The shell's own state, shared by every command and background task: where
// the settings file lives, the stop handle of the running agent loop, and
// the activity list (the newest 100 entries, newest first, in memory only).
#pragma once

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "agent/stop_signal.h"
#include "desktop/state/activity.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::state {

inline constexpr std::size_t kActivityLimit = 100;

// Only touched with AppState::mutex held, and never across a wait, an event
// or a network call.
struct Shared {
  std::optional<agent::StopSignal> runner;  // the running agent loop's stop handle
  std::deque<Activity> activity;            // newest at the front
};

struct AppState {
  explicit AppState(std::filesystem::path settings) : settings_path(std::move(settings)) {}

  const std::filesystem::path settings_path;
  std::mutex mutex;
  Shared shared;
  // Held by whoever starts or stops the agent loop, from reading the
  // credentials and folders to filling or emptying the slot, so the loop
  // left running is always built from the settings as the last of them
  // read them. Taken before `mutex`, never the other way round.
  std::mutex runner_changes;
};

// Adds an entry at the front of the list, drops the oldest beyond 100, and
// then tells every window ("activity"). Cannot fail.
void record(App& app, Activity activity);

// The list, newest first.
std::vector<Activity> activity_list(AppState& state);

// Whether an agent loop's stop handle is held.
bool runner_running(AppState& state);

// Stops the running agent loop, if any.
void stop_runner(AppState& state);

// Empties the slot only while it holds the signal that `own` listens to: a
// loop that ends by itself never clears the handle of a newer loop. True
// when it did.
bool release_runner(AppState& state, const agent::StopListener& own);

}  // namespace tessik::desktop::state
