/*
 * Starts the agent loop, replaces a running one and reports a loop that fails. start_runner() puts
 * a new stop signal into the shared runner slot, stops the loop whose signal was there, and spawns
 * runner_task() with all that the new loop uses. The signal's listener also serves as the loop's
 * identity, by which loop_ended() learns whether the slot is still its own. Both commands answer
 * with the status read after their change.
 */
#include "desktop/runner/runner.h"

#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <vector>

#include "agent/agent_loop.h"
#include "agent/stop_signal.h"
#include "desktop/app/app.h"
#include "desktop/cloud/paired_client.h"
#include "desktop/runner/agent_events.h"
#include "desktop/settings/settings_file.h"
#include "desktop/state/app_state.h"
#include "desktop/status/status.h"
#include "policy/folder_policy.h"
#include "runtime/tool_runtime.h"
#include "support/time.h"

namespace tessik::desktop::runner {

namespace {

namespace asio = boost::asio;

// Everything one loop owns for its whole life.
struct Loop {
  client::ApiClient client;
  std::string token;
  policy::Policy folders;
  std::shared_ptr<tessik::runtime::ToolRuntime> runtime;
  agent::StopListener stop;
};

// The loop's own end (a rejected token) is reported only while it is still
// the running loop: a loop that was replaced or stopped meanwhile leaves the
// slot, the list and the pages to the newer one.
void loop_ended(App& app, const agent::StopListener& stop, const std::string& why) {
  const auto& state = app.managed.app_state;
  if (!state || !state::release_runner(*state, stop)) return;
  state::record(app,
                {.at_ms = app.clock.now_ms(), .kind = "stopped", .tool = std::nullopt, .ok = false, .detail = why});
  app.events.emit(std::string(status::kStatusChangedEvent), nullptr);
}

// The loop is taken by value so that its parts live in the coroutine's frame while agent::run() is
// suspended; app is only referenced and must outlive the task.
asio::awaitable<void> runner_task(App& app, Loop loop) {
  agent::EventHandler on_event = [&app](const agent::AgentEvent& event) { on_agent_event(app, event); };
  auto ended = co_await agent::run(loop.client, loop.token, loop.runtime, loop.folders, app.launcher,
                                   std::move(on_event), loop.stop.wait(), app.sleeper);
  // Only an error result is reported here. An exception skips this line and reaches the completion
  // handler given in start_runner().
  if (!ended) loop_ended(app, loop.stop, ended.error());
}

}  // namespace

Status start_runner(App& app) {
  const auto state = app.managed.app_state;
  if (!state) return fail("the application state is not ready yet");
  // Held until the function returns, so two starts cannot interleave; the state's other mutex is
  // taken only for the exchange below.
  std::lock_guard changing(state->runner_changes);

  // Everything that can refuse the start comes before the slot is touched, so a failed start
  // leaves the running loop as it was.
  auto paired = TESSIK_TRY(cloud::paired_client(app));
  auto settings = TESSIK_TRY(settings::load(state->settings_path));
  if (settings.allowed_folders.empty()) return fail("add at least one allowed folder first");
  auto folders = TESSIK_TRY(policy::Policy::create(
      std::vector<std::filesystem::path>(settings.allowed_folders.begin(), settings.allowed_folders.end())));
  auto runtime = app.managed.tool_runtime;
  if (!runtime) return fail("the tool runtime is not open yet");

  agent::StopSignal signal;
  // Taken now because the signal itself is moved into the slot below.
  auto listener = signal.listener();
  {
    std::optional<agent::StopSignal> replaced;
    {
      std::lock_guard lock(state->mutex);
      // The old signal is moved out under the lock but stopped after it is released, so that
      // whatever stop() wakes does not find the mutex held here.
      replaced = std::exchange(state->shared.runner, std::move(signal));
    }
    // The older loop is told to stop before the new one exists.
    if (replaced) replaced->stop();
  }
  Loop loop{std::move(paired.client), std::move(paired.token), std::move(folders), std::move(runtime), listener};
  asio::co_spawn(app.runtime.executor(), runner_task(app, std::move(loop)),
                 [&app, listener](std::exception_ptr failed) {
                   // Without an exception runner_task() ran to its end and has already reported
                   // any error itself.
                   if (!failed) return;
                   // This text stays in use when the thrown object is not a std::exception.
                   std::string why = "unknown failure";
                   try {
                     std::rethrow_exception(failed);
                   } catch (const std::exception& e) {
                     if (support::is_cancellation(e)) return;  // the runtime is shutting down
                     why = e.what();
                   } catch (...) {
                   }
                   fmt::print(stderr, "agent runner: the agent loop failed: {}\n", why);
                   // The handler has its own copy of the listener, since the Loop was moved into
                   // the task.
                   loop_ended(app, listener, fmt::format("the agent loop failed: {}", why));
                 });
  return {};
}

commands::Outcome start_agent_command(App& app, const commands::Invocation& call) {
  // Only checks that the state is there; start_runner() fetches it for itself.
  TESSIK_TRY(call.managed(app.managed.app_state, "state"));
  TESSIK_TRY(app.hooks.start_runner(app));
  return status::to_json(TESSIK_TRY(status::current_status(app)));
}

commands::Outcome stop_agent_command(App& app, const commands::Invocation& call) {
  auto state = TESSIK_TRY(call.managed(app.managed.app_state, "state"));
  state::stop_runner(*state);
  return status::to_json(TESSIK_TRY(status::current_status(app)));
}

}  // namespace tessik::desktop::runner
