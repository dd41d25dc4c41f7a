/*
 * Starts one echo-cancelling engine and wraps it in two closures, one that creates the playback
 * output and one that opens the microphone. Both hold the engine through a shared pointer, so it
 * lives as long as either of them does. The engine's reports come over a channel whose single
 * receiver goes to the player. If the engine cannot start, its error is returned and there is no
 * back end.
 */
#include "voice/engine/voice_processing_backend.h"

#include "voice/echo_canceller/echo_cancelling_engine.h"
#include "voice/echo_canceller/echo_cancelling_graph.h"
#include "voice/microphone/mic_permission.h"
#include "voice/playback/output_device.h"
#include "voice/playback/scheduled_player.h"

namespace tessik::voice {

Result<AudioBackend> voice_processing_backend(const PipelineServices& services) {
  auto [reports, report_receiver] = channel<EngineReport>();
  auto graph =
      services.voice_graph ? services.voice_graph : echo_canceller::echo_cancelling_graph_factory(services.audio);
  std::shared_ptr<echo_canceller::EchoCancellingEngine> engine = TESSIK_TRY(
      echo_canceller::EchoCancellingEngine::start(std::move(reports), std::move(graph), services.mic_access));
  std::string name = default_output_name(*services.audio).value_or("");

  AudioBackend backend;
  // Shared so that copies of the closure see the same slot: a receiver taken through one copy is
  // gone for the others.
  auto receiver = std::make_shared<std::optional<Receiver<EngineReport>>>(std::move(report_receiver));
  backend.output = [engine, receiver, name](PlayerEventSink events) -> Result<std::unique_ptr<AudioOutput>> {
    if (!*receiver) return Error{"the echo-cancelling audio engine has stopped"};
    auto reports = std::move(**receiver);
    // Moving the value out leaves the optional engaged, so it is emptied by hand; that is what
    // makes a second call return the error above.
    receiver->reset();
    auto player = TESSIK_TRY(ScheduledPlayer::create(engine, std::move(reports), name, std::move(events)));
    return std::make_unique<AudioOutput>(std::move(player));
  };
  backend.opener = [engine, access = services.mic_access](SampleProducer producer,
                                                          MicErrorReport report) -> Result<MicrophoneHandle> {
    // Access is asked for at each opening, before the engine is touched.
    if (auto granted = ensure_mic_access(*access); !granted) return Error{granted.failure().text()};
    auto on_error = [report](std::string text) { report(MicError::other(std::move(text))); };
    auto microphone = TESSIK_TRY(engine->open_microphone(std::move(producer), std::move(on_error)));
    return MicrophoneHandle(std::shared_ptr<echo_canceller::EchoCancellingMicrophone>(std::move(microphone)));
  };
  return backend;
}

}  // namespace tessik::voice
