// What the voice engine is told: commands of the pipeline's methods, results
// of the recognition worker, playback events and microphone failures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "support/result.h"
#include "voice/audio/sample_ring.h"
#include "voice/microphone/mic_error.h"
#include "voice/playback/player_event.h"
#include "voice/settings/voice_settings.h"
#include "voice/stt/recognizer.h"

namespace tessik::voice {

namespace msg {
// Listening begins. With a ring: the microphone of that opening feeds it.
struct Start {
  std::optional<SampleConsumer> ring;
  std::uint64_t microphone = 0;
};
struct Stop {};
struct PushToTalk {
  bool pressed = false;
};
struct Speak {
  std::string text;
  std::string utterance_id;
  std::optional<std::string> voice;
  std::optional<float> speed;
  bool append = false;
};
struct StopSpeaking {};
struct ResumeListening {
  std::string run_id;
};
struct BeginRun {
  std::string run_id;
};
struct FirstToken {
  std::string run_id;
};
struct UpdateSettings {
  VoiceSettings settings;
};
struct SttDone {
  std::string utterance_id;
  Result<voice::Transcript> result;
};
struct Player {
  PlayerEvent event;
};
struct MicError {
  voice::MicError error;
  std::uint64_t microphone = 0;  // the opening that failed
};
struct Shutdown {};
}  // namespace msg

using Msg = std::variant<msg::Start, msg::Stop, msg::PushToTalk, msg::Speak, msg::StopSpeaking, msg::ResumeListening,
                         msg::BeginRun, msg::FirstToken, msg::UpdateSettings, msg::SttDone, msg::Player, msg::MicError,
                         msg::Shutdown>;

}  // namespace tessik::voice
