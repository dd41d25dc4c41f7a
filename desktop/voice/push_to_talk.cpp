#include "desktop/voice/push_to_talk.h"

#include <fmt/format.h>

#include "desktop/app/app.h"
#include "desktop/voice/events.h"
#include "desktop/voice/runtime.h"
#include "voice/threads/named_thread.h"

namespace tessik::desktop::voice {

namespace {

// A press: build the pipeline if needed, open the microphone if it is
// closed (noting that this press opened it), then forward.
Status press(App& app, bool& opened_by_press) {
  auto found = TESSIK_TRY(runtime(app));
  auto pipeline = TESSIK_TRY(ensure_pipeline(app, *found));
  if (!pipeline->microphone_open()) {
    TESSIK_TRY(pipeline->start());
    opened_by_press = true;
  }
  return pipeline->push_to_talk(true);
}

// A release: forward, and close the microphone again when the press opened
// it and voice is not turned on meanwhile.
Status release(App& app, bool opened_by_press) {
  auto found = TESSIK_TRY(runtime(app));
  auto pipeline = found->current_pipeline();
  if (!pipeline) return {};
  auto forwarded = pipeline->push_to_talk(false);
  Status stopped;
  if (opened_by_press && !found->started.load(std::memory_order_acquire)) stopped = pipeline->stop();
  if (!stopped) return stopped;
  return forwarded;
}

}  // namespace

void push_to_talk_worker(App& app, tessik::voice::Receiver<bool> events) {
  bool last = false;
  bool opened_by_press = false;
  while (auto pressed = events.recv()) {
    if (*pressed == last) continue;
    last = *pressed;
    if (*pressed) {
      if (auto done = press(app, opened_by_press); !done) emit_error(app, done.error());
    } else {
      auto done = release(app, opened_by_press);
      opened_by_press = false;
      if (!done) emit_error(app, done.error());
    }
  }
}

void global_push_to_talk(App& app, bool pressed) {
  auto& home = *app.voice;
  std::lock_guard guard(home.threads_lock);
  if (home.stopping) return;
  if (!home.push_to_talk) {
    auto [sender, receiver] = tessik::voice::channel<bool>();
    home.push_to_talk_closer.emplace(receiver.closer());
    auto thread = tessik::voice::start_named_thread(
        "voice-hotkey", [&app, events = std::make_shared<tessik::voice::Receiver<bool>>(std::move(receiver))] {
          push_to_talk_worker(app, std::move(*events));
        });
    if (thread)
      home.push_to_talk_worker = std::move(*thread);
    else
      emit_error(app, fmt::format("push-to-talk is unavailable: {}", thread.error()));
    home.push_to_talk.emplace(std::move(sender));
  }
  home.push_to_talk->send(pressed);
}

}  // namespace tessik::desktop::voice
