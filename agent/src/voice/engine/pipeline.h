// The voice engine as the rest of the system sees it: created from the
// models folder, the voice settings and an event sink; every command method
// only posts a message to the engine thread, except the microphone methods
// (which open or close it on the caller's thread) and the transcription
// methods (which run the recognizer and wait for it).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_host.h"
#include "platform/mic_access.h"
#include "support/result.h"
#include "voice/echo_canceller/hardware.h"
#include "voice/engine/engine_message.h"
#include "voice/engine/pipeline_event.h"
#include "voice/engine/pipeline_shared.h"
#include "voice/speech/speech_engine.h"
#include "voice/threads/channel.h"
#include "voice/tts/synthesizer.h"
#include "voice/vad/endpointer.h"

namespace tessik::voice {

// Builds the output back end, given where its player events go.
using OutputFactory = std::function<Result<std::unique_ptr<AudioOutput>>(PlayerEventSink)>;
// Where an open microphone reports that it failed later (any thread).
using MicErrorReport = std::function<void(MicError)>;
// Opens the microphone into a sample ring.
using MicrophoneOpener = std::function<Result<MicrophoneHandle>(SampleProducer, MicErrorReport)>;

struct AudioBackend {
  OutputFactory output;
  MicrophoneOpener opener;
};

// The platform services a pipeline works with.
struct PipelineServices {
  std::shared_ptr<platform::AudioHost> audio;
  std::shared_ptr<platform::MicAccess> mic_access;
  speech::SpeechEngine speech;
  // The echo-cancelling graph; none: the one on the system's sound server.
  echo_canceller::HardwareFactory voice_graph;
};

// The plain back end: the device player and the device microphone.
AudioBackend device_backend(const PipelineServices& services);

class Pipeline {
 public:
  // Loads the three speech models and chooses the back end by
  // settings.echoCancellation.
  static Result<std::shared_ptr<Pipeline>> create(const std::filesystem::path& models_dir,
                                                  const VoiceSettings& settings, PipelineEventSink sink,
                                                  const PipelineServices& services);
  // Wires the shared state, the channels and the threads "voice-stt",
  // "voice-tts" and "voice-engine".
  static Result<std::shared_ptr<Pipeline>> assemble(const VoiceSettings& settings, PipelineEventSink sink,
                                                    Endpointer endpointer, std::unique_ptr<Recognizer> recognizer,
                                                    std::unique_ptr<Synthesizer> synthesizer, AudioBackend backend);

  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;
  // Closes the microphone, stops the sound at once and waits for the three threads.
  ~Pipeline();

  Status start();
  Status stop();
  Status push_to_talk(bool pressed);
  Status speak_as(const std::string& text, const std::string& utterance_id, std::optional<std::string> voice,
                  std::optional<float> speed, bool append);
  Status stop_speaking();
  Status resume_listening(const std::string& run_id);
  Status begin_run(const std::string& run_id);
  Status first_token(const std::string& run_id);
  Status update_settings(const VoiceSettings& settings);

  VoiceState state() const { return shared_->state_now(); }
  float input_level() const { return shared_->input_level.load(); }
  bool microphone_open() const;

  Result<Transcript> transcribe_samples(std::span<const float> samples);
  Result<Transcript> transcribe_wav(const std::filesystem::path& path);

  Status send(Msg message);

 private:
  Pipeline(Sender<Msg> messages, std::vector<std::thread> threads, std::shared_ptr<PipelineShared> shared,
           MicrophoneOpener opener)
      : messages_(std::move(messages)),
        threads_(std::move(threads)),
        shared_(std::move(shared)),
        opener_(std::move(opener)) {}

  Sender<Msg> messages_;
  std::vector<std::thread> threads_;
  std::shared_ptr<PipelineShared> shared_;
  MicrophoneOpener opener_;
  std::uint64_t microphones_opened_ = 0;  // under the microphone lock
};

}  // namespace tessik::voice
