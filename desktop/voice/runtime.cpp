/*
 * Keeps one VoiceRuntime per application and one pipeline inside it, both made on demand. A caller
 * first gets the runtime from `runtime`, which reads the folders and the settings file, then asks
 * `ensure_pipeline` to fill the slot or takes what `current_pipeline` finds there. Small accessors
 * copy a field out under its own lock, so callers work on the copy with no lock held. Dictation
 * borrows the same pipeline: it pauses listening, transcribes and resumes. VoiceHome owns the two
 * threads and ends them in `stop`.
 */
#include "desktop/voice/runtime.h"

#include <fmt/format.h>

#include "desktop/app/app.h"
#include "desktop/voice/events.h"
#include "desktop/voice/level_meter.h"
#include "dictation/transcribe_recording.h"
#include "voice/models/model_paths.h"
#include "voice/settings/voice_settings_file.h"
#include "voice/threads/named_thread.h"

namespace tessik::desktop::voice {

tessik::voice::VoiceSettings VoiceRuntime::settings_now() {
  std::lock_guard guard(settings_lock);
  return settings;
}

// Also drops the load error, so `settings_error_now` gives none from here on. The inner block
// frees `settings_lock` before the second lock is taken, because the two are never held together.
// Only memory changes; nothing is written to `settings_path`.
void VoiceRuntime::set_settings(const tessik::voice::VoiceSettings& next) {
  {
    std::lock_guard guard(settings_lock);
    settings = next;
  }
  std::lock_guard guard(settings_error_lock);
  settings_error.reset();
}

std::optional<std::string> VoiceRuntime::settings_error_now() {
  std::lock_guard guard(settings_error_lock);
  return settings_error;
}

std::shared_ptr<VoicePipeline> VoiceRuntime::current_pipeline() {
  std::lock_guard guard(slot_lock);
  return pipeline;
}

void VoiceRuntime::set_pipeline(std::shared_ptr<VoicePipeline> next) {
  std::shared_ptr<VoicePipeline> old;
  {
    std::lock_guard guard(slot_lock);
    old = std::exchange(pipeline, std::move(next));
  }
  // `old` is released here, outside the slot's lock: ending a pipeline
  // waits for its threads.
}

std::optional<std::string> VoiceRuntime::current_run_now() {
  std::lock_guard guard(run_lock);
  return current_run;
}

void VoiceRuntime::set_current_run(std::string run_id) {
  std::lock_guard guard(run_lock);
  current_run = std::move(run_id);
}

VoiceHome::~VoiceHome() { stop(); }

void VoiceHome::stop() {
  {
    // `global_push_to_talk` tests `stopping` under this same lock, so no worker can start once the
    // flag is set. The joins below come after the lock is freed: a thread that needs it to see
    // `stopping` could otherwise never finish.
    std::lock_guard guard(threads_lock);
    stopping = true;
    if (push_to_talk_closer) push_to_talk_closer->close();
  }
  stop_signal.notify_all();
  tessik::voice::join_or_detach(push_to_talk_worker);
  tessik::voice::join_or_detach(level_meter);
}

std::shared_ptr<VoiceHome> make_voice_home() { return std::make_shared<VoiceHome>(); }

void use_services(App& app, VoiceServices replacement) {
  std::lock_guard guard(app.voice->lock);
  app.voice->services = std::move(replacement);
}

VoiceServices& services(App& app) {
  // The lock covers only the creation. The reference is used after it is freed, so the services
  // must not be replaced once callers work with them.
  std::lock_guard guard(app.voice->lock);
  if (!app.voice->services) app.voice->services = system_voice_services(app.audio_host, app.config_folder);
  return *app.voice->services;
}

Result<std::shared_ptr<VoiceRuntime>> runtime(App& app) {
  auto& home = *app.voice;
  {
    // Freed before `services` is called, which takes the same non-recursive mutex and would
    // deadlock.
    std::lock_guard guard(home.lock);
    if (home.runtime) return home.runtime;
  }
  auto& found = services(app);
  auto config = TESSIK_TRY(app.config_folder());
  auto models = TESSIK_TRY(found.models_dir());

  std::lock_guard guard(home.lock);
  // Another caller may have made it meanwhile; the first one made stays.
  if (home.runtime) return home.runtime;
  auto made = std::make_shared<VoiceRuntime>();
  made->settings_path = config / tessik::voice::kVoiceSettingsFileName;
  made->models_dir = std::move(models);
  // A load error does not fail the call: it is kept in `settings_error` beside whatever settings
  // the loader gave. The fields are written without their locks because no one else has `made`
  // until it is stored in `home.runtime`.
  auto loaded = tessik::voice::load_voice_settings(made->settings_path);
  made->settings = std::move(loaded.settings);
  made->settings_error = std::move(loaded.error);
  home.runtime = made;
  return made;
}

Result<std::shared_ptr<VoicePipeline>> ensure_pipeline(App& app, VoiceRuntime& runtime) {
  // Covers both the check and the build: a second first user waits here, then finds the finished
  // pipeline in the slot.
  std::lock_guard creating(runtime.create_lock);
  if (auto existing = runtime.current_pipeline()) return existing;
  // A copy, so `set_settings` during the build does not alter what this pipeline is made with.
  auto settings = runtime.settings_now();
  auto made = TESSIK_TRY(services(app).make_pipeline(runtime.models_dir, settings, event_sink(app)));
  runtime.set_pipeline(made);
  start_level_meter(app);
  return made;
}

bool take_if_current(VoiceRuntime& runtime, const std::string& run_id) {
  std::lock_guard guard(runtime.run_lock);
  // Compared and cleared under one lock, so a newer id cannot slip in between and be lost. With
  // "a" recorded, asking for "b" gives false and keeps "a"; with none recorded, every id gives
  // false.
  if (runtime.current_run != run_id) return false;
  runtime.current_run.reset();
  return true;
}

bool needs_new_pipeline(const tessik::voice::VoiceSettings& old_settings,
                        const tessik::voice::VoiceSettings& new_settings) {
  return old_settings.stt_model != new_settings.stt_model || old_settings.language != new_settings.language ||
         old_settings.echo_cancellation != new_settings.echo_cancellation;
}

Result<bool> pause_listening(App& app) {
  auto found = TESSIK_TRY(runtime(app));
  if (!found->started.load(std::memory_order_acquire)) return false;
  auto pipeline = found->current_pipeline();
  if (!pipeline) return false;
  TESSIK_TRY(pipeline->stop());
  return true;
}

Status resume_listening(App& app) {
  auto found = TESSIK_TRY(runtime(app));
  // Read afresh, so a microphone paused for dictation stays closed if voice was turned off
  // meanwhile.
  if (!found->started.load(std::memory_order_acquire)) return {};
  auto pipeline = found->current_pipeline();
  if (!pipeline) return {};
  return pipeline->start();
}

Result<std::string> transcribe_for_dictation(App& app, std::vector<float> samples, bool whisper_mode) {
  auto found = TESSIK_TRY(runtime(app));
  // This counted reference keeps the pipeline alive through the transcription, even if
  // `set_pipeline` replaces it meanwhile.
  auto pipeline = TESSIK_TRY(ensure_pipeline(app, *found));
  return tessik::dictation::transcribe_recording(
      std::move(samples), whisper_mode,
      [&pipeline](std::span<const float> audio) { return pipeline->transcribe_samples(audio); });
}

std::optional<std::string> speech_unavailable(App& app) {
  auto found = runtime(app);
  if (!found || (*found)->current_pipeline()) return std::nullopt;
  const auto settings = (*found)->settings_now();
  auto missing = tessik::voice::models::missing((*found)->models_dir, settings.stt_model, services(app).downloads.specs());
  // A check that itself fails also counts as nothing missing.
  if (!missing || missing->empty()) return std::nullopt;
  return fmt::format("model {} is not downloaded", missing->front());
}

}  // namespace tessik::desktop::voice
