// The shell's own state, shared by every command and background task: where
// the settings file lives, the stop handle of the running agent loop, and
// the activity list (the newest 100 entries, newest first, in memory only).
#pragma once

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "desktop/state/activity.h"
#include "desktop/state/stop_signal.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::state {

inline constexpr std::size_t kActivityLimit = 100;

// Only touched with AppState::mutex held, and never across a wait, an event
// or a network call.
struct Shared {
  std::optional<StopSender> runner;  // the running agent loop's stop handle
  std::deque<Activity> activity;     // newest at the front
};

struct AppState {
  explicit AppState(std::filesystem::path settings) : settings_path(std::move(settings)) {}

  const std::filesystem::path settings_path;
  std::mutex mutex;
  Shared shared;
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

}  // namespace tessik::desktop::state
