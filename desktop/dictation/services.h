// What dictation uses of the rest of the application, each behind a seam so
// the whole flow runs headless in tests: the microphone, voice listening and
// the recognizer, the application in front, the audit log, the event channel,
// the heads-up window, the global shortcuts and where work runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/dictation/meter_thread.h"
#include "desktop/platform/shortcut.h"
#include "dictation/paste/focused_app.h"
#include "dictation/recording/microphone.h"
#include "support/may_go_on.h"
#include "support/result.h"
#include "support/time.h"

namespace tessik::desktop::dictation {

struct Services {
  std::shared_ptr<tessik::dictation::Microphone> microphone;
  // Monotonic: recording lengths and the age of pending dictations.
  std::shared_ptr<const support::Clock> monotonic;
  // Wall clock: dictation ids.
  std::shared_ptr<const support::Clock> wall;
  // This process: never a dictation's target.
  std::int32_t own_pid = 0;

  // Voice listening: pausing answers whether it was running.
  std::function<Result<bool>()> pause_listening;
  std::function<Status()> resume_listening;
  // The voice recognizer: 16 kHz samples to trimmed text, whisper gain
  // first when asked.
  std::function<Result<std::string>(std::vector<float> samples, bool whisper)> transcribe;
  // Why the recognizer cannot run now (a speech model not downloaded), or
  // none; asked as a dictation to be transcribed here begins.
  std::function<std::optional<std::string>()> speech_unavailable;

  std::shared_ptr<tessik::dictation::FocusedApp> apps;
  // Notes the kill switch when typing begins; what it returns stops the
  // typing once the kill switch was turned on since. None: there is no
  // kill switch.
  std::function<tessik::support::MayGoOn()> kill_switch_since;
  // One audit line per paste attempt; a failure to write it is ignored.
  std::function<void(const std::string& id, bool ok, const std::string& detail)> record_paste;

  // To every window; a failure is ignored.
  std::function<void(std::string_view event, const nlohmann::ordered_json& payload)> emit;
  // The heads-up window: placed and shown, or hidden now.
  std::function<void()> show_hud;
  std::function<void()> hide_hud;
  // Runs `fn` once 2.5 s have passed.
  std::function<void(std::function<void()> fn)> after_hud_delay;

  platform::GlobalShortcuts* shortcuts = nullptr;

  // Runs work on the blocking pool without waiting for it.
  std::function<void(std::function<void()> work)> spawn_blocking;
  // Calls `pass` at once and then every 80 ms, on a thread of its own,
  // until it returns false or the handle goes (which waits for the thread).
  // None when no thread could be started.
  std::function<std::unique_ptr<MeterThread>(std::function<bool()> pass)> spawn_meter;
};

}  // namespace tessik::desktop::dictation
