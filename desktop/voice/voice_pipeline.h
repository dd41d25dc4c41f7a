// The voice pipeline as the desktop drives it, and the services that make
// one and answer the device questions of the voice status. The engine's
// pipeline stands behind it in the application; tests put a double there.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/result.h"
#include "voice/engine/pipeline_event.h"
#include "voice/microphone/mic_error.h"
#include "voice/models/download_options.h"
#include "voice/settings/voice_settings.h"
#include "voice/stt/recognizer.h"

namespace tessik::platform {
class AudioHost;
}

namespace tessik::desktop::voice {

class VoicePipeline {
 public:
  virtual ~VoicePipeline() = default;
  virtual Status start() = 0;
  virtual Status stop() = 0;
  virtual Status push_to_talk(bool pressed) = 0;
  virtual Status speak_as(const std::string& text, const std::string& utterance_id, std::optional<std::string> voice,
                          std::optional<float> speed, bool append) = 0;
  virtual Status stop_speaking() = 0;
  virtual Status resume_listening(const std::string& run_id) = 0;
  virtual Status begin_run(const std::string& run_id) = 0;
  virtual Status first_token(const std::string& run_id) = 0;
  virtual Status update_settings(const tessik::voice::VoiceSettings& settings) = 0;
  virtual tessik::voice::VoiceState state() const = 0;
  virtual float input_level() const = 0;
  virtual bool microphone_open() const = 0;
  virtual Result<tessik::voice::Transcript> transcribe_samples(std::span<const float> samples) = 0;
  virtual Result<tessik::voice::Transcript> transcribe_wav(const std::filesystem::path& path) = 0;
};

// What the voice status reports of the computer's audio.
struct AudioDevices {
  tessik::voice::MicPermission permission = tessik::voice::MicPermission::Undetermined;
  std::vector<std::string> inputs;            // empty when they cannot be listed
  std::optional<std::string> default_output;  // none without one
};

struct VoiceServices {
  // Loads the speech models from the folder and builds a pipeline.
  std::function<Result<std::shared_ptr<VoicePipeline>>(const std::filesystem::path& models_dir,
                                                       const tessik::voice::VoiceSettings& settings,
                                                       tessik::voice::PipelineEventSink sink)>
      make_pipeline;
  std::function<AudioDevices()> devices;
  // The folder the speech models live in.
  std::function<Result<std::filesystem::path>()> models_dir;
  // Where the models are downloaded from and how: the built-in catalogue
  // over the system's trust store unless a test gives its own.
  tessik::voice::models::DownloadOptions downloads{};
};

// The system's sound server (`host`) and the speech engine of this build;
// the models under "models" in the user's data folder for the application.
VoiceServices system_voice_services(std::shared_ptr<tessik::platform::AudioHost> host,
                                    std::function<Result<std::filesystem::path>()> config_folder);

}  // namespace tessik::desktop::voice
