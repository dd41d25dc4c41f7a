/*
 * Builds the voice pipeline and turns calls on its handle into messages for the engine thread.
 * Creation loads the models, picks an audio back end and starts three threads: the engine receives
 * messages and holds the senders that feed the recognition and speech workers. The handle, the
 * engine and the workers share one PipelineShared, which owns the output, the recognizer and the
 * microphone slot. Opening and closing the microphone and direct transcription run on the caller's
 * thread under the locks of that state.
 */
#include "voice/engine/pipeline.h"

#include <utility>

#include "voice/audio/wav.h"
#include "voice/engine/speech_workers.h"
#include "voice/engine/voice_engine.h"
#include "voice/engine/voice_processing_backend.h"
#include "voice/microphone/capture.h"
#include "voice/microphone/mic_permission.h"
#include "voice/models/model_paths.h"
#include "voice/playback/player.h"
#include "voice/stt/stt.h"
#include "voice/stt/transcript_text.h"
#include "voice/threads/named_thread.h"
#include "voice/tts/tts.h"
#include "voice/vad/silero_classifier.h"

namespace tessik::voice {
namespace {

// Two seconds of audio at the ring's 16 kHz.
constexpr std::size_t kRingSamples = 32000;
constexpr const char* kEngineStopped = "voice engine has stopped";

}  // namespace

AudioBackend device_backend(const PipelineServices& services) {
  AudioBackend backend;
  backend.output = [host = services.audio](PlayerEventSink events) -> Result<std::unique_ptr<AudioOutput>> {
    auto player = TESSIK_TRY(Player::create(host, std::move(events)));
    return std::make_unique<AudioOutput>(std::move(player));
  };
  backend.opener = [host = services.audio, access = services.mic_access](
                       SampleProducer producer, MicErrorReport report) -> Result<MicrophoneHandle> {
    // Access is settled before the device is touched; a refusal returns its text as the error and
    // starts no capture.
    if (auto granted = ensure_mic_access(*access); !granted) return Error{granted.failure().text()};
    auto capture = Capture::start(
        host, std::nullopt, [producer](std::span<const float> samples) mutable { producer.push(samples); },
        [report](MicError error) { report(std::move(error)); });
    if (!capture) return Error{capture.failure().text()};
    return MicrophoneHandle(std::make_shared<Capture>(std::move(capture).value()));
  };
  return backend;
}

Result<std::shared_ptr<Pipeline>> Pipeline::create(const std::filesystem::path& models_dir,
                                                   const VoiceSettings& settings, PipelineEventSink sink,
                                                   const PipelineServices& services) {
  TESSIK_TRY(settings.validate());
  const auto paths = TESSIK_TRY(models::ModelPaths::resolve(models_dir, settings.stt_model));
  const std::string language = whisper_language(settings.stt_model, settings.language);
  auto recognizer = TESSIK_TRY(Stt::create(services.speech, paths.whisper, language));
  auto synthesizer = TESSIK_TRY(Tts::create(services.speech, paths.kokoro));
  auto classifier = TESSIK_TRY(SileroClassifier::create(services.speech, paths.silero, 0.5f));
  Endpointer endpointer(std::move(classifier), EndpointerConfig{settings.end_of_speech_ms, 96, 320, 28000});
  // The back end is chosen once. update_settings only posts the new settings, and neither the
  // output nor the opener is replaced afterwards, so switching echo cancellation takes a new
  // pipeline.
  AudioBackend backend =
      settings.echo_cancellation ? TESSIK_TRY(voice_processing_backend(services)) : device_backend(services);
  return assemble(settings, std::move(sink), std::move(endpointer), std::move(recognizer), std::move(synthesizer),
                  std::move(backend));
}

Result<std::shared_ptr<Pipeline>> Pipeline::assemble(const VoiceSettings& settings, PipelineEventSink sink,
                                                     Endpointer endpointer, std::unique_ptr<Recognizer> recognizer,
                                                     std::unique_ptr<Synthesizer> synthesizer, AudioBackend backend) {
  // The channel has to exist before the output is built, because the player's event sink needs a
  // sender.
  auto [messages, receiver] = channel<Msg>();
  PlayerEventSink player_events = [messages](PlayerEvent e) { messages.send(msg::Player{std::move(e)}); };
  auto output = TESSIK_TRY(backend.output(std::move(player_events)));
  auto shared = std::make_shared<PipelineShared>(std::move(output), std::move(sink), settings, std::move(recognizer));

  auto [stt_sender, stt_receiver] = channel<SttJob>();
  auto [tts_sender, tts_receiver] = channel<TtsJob>();
  std::vector<std::thread> threads;
  // A thread that cannot start leaves the ones before it to end by
  // themselves, as their channels close when this returns.
  auto started = [&](const char* name, std::function<void()> body) -> Status {
    auto thread = start_named_thread(name, std::move(body));
    if (!thread) {
      // Destroying a joinable std::thread terminates the program, so the earlier threads are
      // detached before the vector goes out of scope.
      for (auto& t : threads) t.detach();
      return fail("cannot start {} thread: {}", name, thread.error());
    }
    threads.push_back(std::move(*thread));
    return {};
  };

  // std::function needs a copyable body, so the receiver travels behind a shared pointer and is
  // moved out on the thread. The synthesizer, a unique pointer, is passed the same way.
  auto stt_jobs = std::make_shared<Receiver<SttJob>>(std::move(stt_receiver));
  TESSIK_TRY(started("voice-stt", [shared, stt_jobs, messages]() mutable {
    stt_worker(std::move(shared), std::move(*stt_jobs), std::move(messages));
  }));
  auto tts_jobs = std::make_shared<Receiver<TtsJob>>(std::move(tts_receiver));
  auto owned_synthesizer = std::make_shared<std::unique_ptr<Synthesizer>>(std::move(synthesizer));
  TESSIK_TRY(started("voice-tts", [shared, owned_synthesizer, tts_jobs]() mutable {
    tts_worker(std::move(shared), std::move(*owned_synthesizer), std::move(*tts_jobs));
  }));
  // Bundles what the engine thread takes over. The optionals let it empty each slot after moving
  // the content out.
  struct EngineParts {
    Endpointer endpointer;
    std::optional<Sender<SttJob>> stt;
    std::optional<Sender<TtsJob>> tts;
    std::optional<Receiver<Msg>> messages;
  };
  auto parts = std::make_shared<EngineParts>(
      EngineParts{std::move(endpointer), std::move(stt_sender), std::move(tts_sender), std::move(receiver)});
  TESSIK_TRY(started("voice-engine", [shared, parts]() mutable {
    {
      VoiceEngine engine(std::move(shared), std::move(parts->endpointer), std::move(*parts->stt),
                         std::move(*parts->tts));
      // Emptied before the engine runs, so that no sender left in this bundle can keep a worker's
      // channel open once the engine is gone.
      parts->stt.reset();
      parts->tts.reset();
      auto messages = std::move(*parts->messages);
      parts->messages.reset();
      engine.run(std::move(messages));
    }  // the engine and its job senders go here, which ends both workers
    parts.reset();
  }));
  return std::shared_ptr<Pipeline>(
      new Pipeline(std::move(messages), std::move(threads), std::move(shared), std::move(backend.opener)));
}

Pipeline::~Pipeline() {
  // The order matters: the microphone goes first so that no new audio comes in, then the sound is
  // cut, and only then is the engine told to end.
  MicrophoneHandle microphone = shared_->take_microphone();
  microphone.reset();
  shared_->output->stop();
  (void)messages_.send(msg::Shutdown{});
  // The recognition worker holds a message sender of its own and ends only after the engine does,
  // so the engine cannot wait for its channel to close. Shutdown ends it, its job senders go with
  // it, and both workers follow.
  for (auto& thread : threads_) join_or_detach(thread);
}

Status Pipeline::send(Msg message) {
  if (!messages_.send(std::move(message))) return Error{kEngineStopped};
  return {};
}

Status Pipeline::start() {
  {
    std::lock_guard lock(shared_->microphone_mutex);
    // A start while the microphone is open succeeds without opening another or posting a second
    // Start.
    if (shared_->microphone) return {};
    auto [producer, consumer] = sample_ring(kRingSamples);
    // A failure report names its opening, and the slot says which opening
    // it holds: a late report of an earlier microphone closes nothing.
    const std::uint64_t opening = ++microphones_opened_;
    MicErrorReport report = [messages = messages_, opening](MicError error) {
      messages.send(msg::MicError{std::move(error), opening});
    };
    // A failed opener leaves the slot empty but uses up the number: after a failed first opening,
    // the next one is 2. The lock is held throughout, so taking the microphone out waits until its
    // opening number is recorded too.
    shared_->microphone = TESSIK_TRY(opener_(std::move(producer), std::move(report)));
    shared_->microphone_opening = opening;
    // Sent under the lock, so the engine hears of the openings in order.
    if (!messages_.send(msg::Start{std::move(consumer), opening})) return Error{kEngineStopped};
  }
  return {};
}

Status Pipeline::stop() {
  // The microphone is released on the caller's thread before Stop is posted, and Stop is posted
  // even when none was open.
  MicrophoneHandle microphone = shared_->take_microphone();
  microphone.reset();
  return send(msg::Stop{});
}

Status Pipeline::push_to_talk(bool pressed) {
  // Checked on the caller's thread, so the caller gets the error directly and the engine is sent
  // nothing.
  if (!microphone_open()) return Error{"voice is not started"};
  return send(msg::PushToTalk{pressed});
}

Status Pipeline::speak_as(const std::string& text, const std::string& utterance_id, std::optional<std::string> voice,
                          std::optional<float> speed, bool append) {
  // An id of blanks alone gives npos, and so does an empty one, so both are refused along with
  // those over 100.
  const auto first = utterance_id.find_first_not_of(" \t\n\r\f\v");
  if (utterance_id.size() > 100 || first == std::string::npos) return Error{"utteranceId must be 1-100 characters"};
  return send(msg::Speak{text, utterance_id, std::move(voice), speed, append});
}

Status Pipeline::stop_speaking() { return send(msg::StopSpeaking{}); }
Status Pipeline::resume_listening(const std::string& run_id) { return send(msg::ResumeListening{run_id}); }
Status Pipeline::begin_run(const std::string& run_id) { return send(msg::BeginRun{run_id}); }
Status Pipeline::first_token(const std::string& run_id) { return send(msg::FirstToken{run_id}); }

Status Pipeline::update_settings(const VoiceSettings& settings) {
  // Invalid settings are refused here, before anything is posted.
  TESSIK_TRY(settings.validate());
  return send(msg::UpdateSettings{settings});
}

bool Pipeline::microphone_open() const {
  std::lock_guard lock(shared_->microphone_mutex);
  return shared_->microphone != nullptr;
}

Result<Transcript> Pipeline::transcribe_samples(std::span<const float> samples) {
  // The recognizer is shared state, so a call waits for whoever holds this lock and then keeps it
  // for the whole transcription.
  std::lock_guard lock(shared_->recognizer_mutex);
  return shared_->recognizer->transcribe(samples);
}

Result<Transcript> Pipeline::transcribe_wav(const std::filesystem::path& path) {
  // The file is read before the recognizer lock is taken, so a slow or failing read holds up no
  // other transcription.
  const auto samples = TESSIK_TRY(read_mono_16k(path));
  return transcribe_samples(samples);
}

}  // namespace tessik::voice
