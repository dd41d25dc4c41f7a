/*
 * Runs one thread that feeds the microphone level to the assistant window while it is visible and
 * the pipeline is listening. Each round asks the main thread about the window, lets level_tick
 * send or reset the level, then waits 50 ms or until told to stop. The home's threads_lock guards
 * its stopping flag and the thread's start.
 */
#include "desktop/voice/level_meter.h"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "desktop/app/app.h"
#include "desktop/voice/events.h"
#include "desktop/voice/runtime.h"
#include "voice/threads/named_thread.h"

namespace tessik::desktop::voice {

namespace {

constexpr auto kTick = std::chrono::milliseconds(50);

// The answer to "is the panel visible?", asked on the main thread.
struct Visibility {
  std::mutex lock;
  std::condition_variable answered;
  // Empty until the main thread has answered, which is what the waiting thread checks for.
  std::optional<bool> visible;
};

// Waits for the main thread's answer; false when the home is closing.
bool panel_visible(App& app, VoiceHome& home) {
  // Shared with the posted job, because the waiting thread may give up at shutdown before the job
  // has run.
  auto answer = std::make_shared<Visibility>();
  app.main_thread.post([answer, windows = &app.windows] {
    auto shown = windows->is_visible(kLevelWindow);
    {
      std::lock_guard guard(answer->lock);
      // A failed query counts as hidden.
      answer->visible = shown.ok() && *shown;
    }
    answer->answered.notify_all();
  });
  for (;;) {
    {
      std::unique_lock guard(answer->lock);
      if (answer->answered.wait_for(guard, kTick, [&] { return answer->visible.has_value(); })) return *answer->visible;
    }
    // Looked at after each unanswered tick, so a main thread that no longer answers cannot hold up
    // shutdown. The answer's lock is already released, so the two are not held together.
    std::lock_guard guard(home.threads_lock);
    if (home.stopping) return false;
  }
}

void level_loop(App& app, VoiceHome& home, std::shared_ptr<VoiceRuntime> runtime) {
  bool sent = false;
  for (;;) {
    const bool visible = panel_visible(app, home);
    level_tick(app, *runtime, visible, sent);
    std::unique_lock guard(home.threads_lock);
    if (home.stop_signal.wait_for(guard, kTick, [&] { return home.stopping; })) return;
  }
}

}  // namespace

void level_tick(App& app, VoiceRuntime& runtime, bool window_visible, bool& sent) {
  auto pipeline = runtime.current_pipeline();
  if (pipeline && window_visible && pipeline->microphone_open() &&
      pipeline->state() == tessik::voice::VoiceState::Listening) {
    app.events.emit_to(kLevelWindow, "voice:level", level_payload(pipeline->input_level()));
    sent = true;
  } else if (sent) {
    // One zero follows the last level, then nothing more: after 0.4 and the end of listening, the
    // window gets a single 0.0 and its meter does not stay stuck.
    app.events.emit_to(kLevelWindow, "voice:level", level_payload(0.0f));
    sent = false;
  }
}

void start_level_meter(App& app) {
  auto& home = *app.voice;
  auto found = runtime(app);
  if (!found) return;
  std::lock_guard guard(home.threads_lock);
  if (home.level_meter_tried || home.stopping) return;
  // Set before the thread is started, so a failed start is reported once and not tried again.
  home.level_meter_tried = true;
  auto thread = tessik::voice::start_named_thread("voice-level",
                                                  [&app, &home, runtime = *found] { level_loop(app, home, runtime); });
  if (!thread) {
    emit_error(app, fmt::format("cannot start the level meter: {}", thread.error()));
    return;
  }
  home.level_meter = std::move(*thread);
}

}  // namespace tessik::desktop::voice
