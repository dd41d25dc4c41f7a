// The application's one voice runtime: the voice settings as loaded at first
// use, the single pipeline (made on demand, shared by counted reference),
// whether the user turned voice on, and the assistant run announced while no
// pipeline exists. Every desktop path to the pipeline goes through it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/voice/voice_pipeline.h"
#include "support/result.h"
#include "voice/settings/voice_settings.h"
#include "voice/threads/channel.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::voice {

struct VoiceRuntime {
  std::filesystem::path settings_path;  // "voice.json" in the configuration folder
  std::filesystem::path models_dir;

  // Each lock guards one field and is never held with another, nor while a
  // pipeline is called; `create_lock` comes first when both are needed.
  std::mutex settings_lock;
  tessik::voice::VoiceSettings settings;
  std::mutex settings_error_lock;
  std::optional<std::string> settings_error;
  std::mutex slot_lock;
  std::shared_ptr<VoicePipeline> pipeline;
  // Held across the construction of a pipeline (seconds: it loads the
  // models) and while one is discarded, so concurrent first users share one.
  std::mutex create_lock;
  std::mutex run_lock;
  std::optional<std::string> current_run;  // only while no pipeline exists

  std::atomic<bool> started{false};      // the user turned voice on
  std::atomic<bool> downloading{false};  // a model download runs

  tessik::voice::VoiceSettings settings_now();
  void set_settings(const tessik::voice::VoiceSettings& next);
  std::optional<std::string> settings_error_now();
  std::shared_ptr<VoicePipeline> current_pipeline();
  void set_pipeline(std::shared_ptr<VoicePipeline> pipeline);
  std::optional<std::string> current_run_now();
  void set_current_run(std::string run_id);
};

// What the application keeps of voice: the services, the runtime once made,
// and the push-to-talk worker and level meter once started. Destroying it
// ends both threads (the application does so only when it exits).
struct VoiceHome {
  std::mutex lock;  // the services and the runtime's creation
  std::optional<VoiceServices> services;
  std::shared_ptr<VoiceRuntime> runtime;

  std::mutex threads_lock;
  std::optional<tessik::voice::Sender<bool>> push_to_talk;
  std::optional<tessik::voice::ChannelCloser<bool>> push_to_talk_closer;
  std::thread push_to_talk_worker;
  bool level_meter_tried = false;
  std::thread level_meter;
  bool stopping = false;  // under threads_lock
  std::condition_variable stop_signal;

  VoiceHome() = default;
  // Ends the push-to-talk worker and the level meter and waits for them;
  // no new ones start afterwards.
  void stop();
  VoiceHome(const VoiceHome&) = delete;
  VoiceHome& operator=(const VoiceHome&) = delete;
  ~VoiceHome();
};

std::shared_ptr<VoiceHome> make_voice_home();

// Puts other services in place of the system's; only before the runtime is
// first used.
void use_services(App& app, VoiceServices services);

VoiceServices& services(App& app);

// The runtime, made at the first call: the settings are read from
// "voice.json" then and never again. Fails when the configuration or data
// folder cannot be found; the next call tries again.
Result<std::shared_ptr<VoiceRuntime>> runtime(App& app);

// The pipeline in the slot, building it when there is none (the level meter
// starts with the first). A failed build leaves the slot empty.
Result<std::shared_ptr<VoicePipeline>> ensure_pipeline(App& app, VoiceRuntime& runtime);

// Clears the recorded run id when it is exactly `run_id`.
bool take_if_current(VoiceRuntime& runtime, const std::string& run_id);

// A change of recognition model, language or echo cancelling needs a new
// pipeline; every other setting is applied to the one there is.
bool needs_new_pipeline(const tessik::voice::VoiceSettings& old_settings,
                        const tessik::voice::VoiceSettings& new_settings);

// Dictation's pause around its recordings: true when a listening pipeline
// was stopped; voice stays turned on, so resuming restarts it.
Result<bool> pause_listening(App& app);
Status resume_listening(App& app);

// A dictation recording (16 kHz mono) on the voice recognizer, trimmed;
// builds the pipeline without starting to listen.
Result<std::string> transcribe_for_dictation(App& app, std::vector<float> samples, bool whisper_mode);

// "model {id} is not downloaded" for the first required speech model of
// the current settings that is not installed; none when all are, when a
// pipeline is already built, or when the runtime cannot be reached (the
// transcription then says why).
std::optional<std::string> speech_unavailable(App& app);

}  // namespace tessik::desktop::voice
