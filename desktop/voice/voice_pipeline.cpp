/*
 * Connects the desktop's voice interface to the engine. `system_voice_services` returns callables:
 * the one that makes pipelines and the one that reports devices share a SystemAudio, while the
 * folder lookup stands alone. Making a pipeline opens the speech engine if it is not open yet,
 * creates the engine's pipeline and wraps it in EnginePipeline, which passes each call on.
 */
#include "desktop/voice/voice_pipeline.h"

#include <mutex>

#include "platform/audio_host.h"
#include "platform/mic_access.h"
#include "platform/user_folders.h"
#include "voice/engine/pipeline.h"
#include "voice/microphone/capture.h"
#include "voice/microphone/mic_permission.h"
#include "voice/playback/output_device.h"
#include "voice/speech/speech_engine.h"

namespace tessik::desktop::voice {

namespace {

namespace engine = tessik::voice;

// Adds no state, locking or error handling of its own: results and failures reach the desktop just
// as the engine's pipeline gives them.
class EnginePipeline final : public VoicePipeline {
 public:
  explicit EnginePipeline(std::shared_ptr<engine::Pipeline> pipeline) : pipeline_(std::move(pipeline)) {}

  Status start() override { return pipeline_->start(); }
  Status stop() override { return pipeline_->stop(); }
  Status push_to_talk(bool pressed) override { return pipeline_->push_to_talk(pressed); }
  Status speak_as(const std::string& text, const std::string& utterance_id, std::optional<std::string> voice,
                  std::optional<float> speed, bool append) override {
    return pipeline_->speak_as(text, utterance_id, std::move(voice), speed, append);
  }
  Status stop_speaking() override { return pipeline_->stop_speaking(); }
  Status resume_listening(const std::string& run_id) override { return pipeline_->resume_listening(run_id); }
  Status begin_run(const std::string& run_id) override { return pipeline_->begin_run(run_id); }
  Status first_token(const std::string& run_id) override { return pipeline_->first_token(run_id); }
  Status update_settings(const engine::VoiceSettings& settings) override {
    return pipeline_->update_settings(settings);
  }
  engine::VoiceState state() const override { return pipeline_->state(); }
  float input_level() const override { return pipeline_->input_level(); }
  bool microphone_open() const override { return pipeline_->microphone_open(); }
  Result<engine::Transcript> transcribe_samples(std::span<const float> samples) override {
    return pipeline_->transcribe_samples(samples);
  }
  Result<engine::Transcript> transcribe_wav(const std::filesystem::path& path) override {
    return pipeline_->transcribe_wav(path);
  }

 private:
  std::shared_ptr<engine::Pipeline> pipeline_;
};

// The sound server and the speech engine, opened at the first pipeline and
// shared by every later one.
struct SystemAudio {
  std::shared_ptr<tessik::platform::AudioHost> host;
  // One object serves both the pipelines and the permission shown in the voice status, so both ask
  // the same source.
  std::shared_ptr<tessik::platform::MicAccess> mic_access = std::make_shared<tessik::platform::GrantedMicAccess>();
  std::mutex engine_mutex;
  std::optional<engine::speech::SpeechEngine> speech;

  Result<engine::speech::SpeechEngine> speech_engine() {
    // Held while the engine opens, so concurrent first callers open it once and the later one gets
    // a copy of the result.
    std::lock_guard lock(engine_mutex);
    if (!speech) {
      // A failed open returns before `speech` is set, so the next pipeline tries again.
      auto opened = TESSIK_TRY(engine::speech::SpeechEngine::open(engine::speech::build_engine_locations()));
      speech = std::move(opened);
    }
    return *speech;
  }
};

}  // namespace

VoiceServices system_voice_services(std::shared_ptr<tessik::platform::AudioHost> host,
                                    std::function<Result<std::filesystem::path>()> config_folder) {
  // Held by pointer because std::function needs copyable callables and SystemAudio, with its
  // mutex, cannot be copied. It lives as long as any copy of the callables that captured it.
  auto audio = std::make_shared<SystemAudio>();
  audio->host = std::move(host);
  return VoiceServices{
      .make_pipeline = [audio](const std::filesystem::path& models_dir, const engine::VoiceSettings& settings,
                               engine::PipelineEventSink sink) -> Result<std::shared_ptr<VoicePipeline>> {
        // The engine opens here rather than when the services are made, so asking for devices or
        // the models folder does not open it. An error from this step or the next goes to the
        // caller, and no wrapper is made.
        auto speech = TESSIK_TRY(audio->speech_engine());
        engine::PipelineServices services{audio->host, audio->mic_access, std::move(speech), {}};
        auto pipeline = TESSIK_TRY(engine::Pipeline::create(models_dir, settings, std::move(sink), services));
        return std::shared_ptr<VoicePipeline>(std::make_shared<EnginePipeline>(std::move(pipeline)));
      },
      .devices =
          [audio] {
            // Asked again at each call; nothing is cached here.
            return AudioDevices{
                .permission = engine::mic_permission(*audio->mic_access),
                .inputs = engine::input_devices(*audio->host),
                .default_output = engine::default_output_name(*audio->host),
            };
          },
      // Beside the configuration folder's name in the user's data folder.
      .models_dir = [config_folder = std::move(config_folder)]() -> Result<std::filesystem::path> {
        // Looked up at each call. With the configuration in "/c/app" and a data home of "/d", the
        // result is "/d/app/models"; only the last part of the configuration path is used. Either
        // lookup failing fails the call.
        auto config = TESSIK_TRY(config_folder());
        auto data = TESSIK_TRY(tessik::platform::data_home());
        return data / config.filename() / "models";
      },
  };
}

}  // namespace tessik::desktop::voice
