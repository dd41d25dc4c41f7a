// What the voice pipeline reports: the only event type it sends to its sink.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "voice/latency/turn_latency.h"
#include "voice/settings/voice_settings.h"

namespace tessik::voice {

enum class SpeakingPhase { Started, Finished, Interrupted };

namespace event {
struct State {
  VoiceState state;
  std::uint64_t at_ms = 0;  // voice clock
  bool operator==(const State&) const = default;
};
struct Transcript {
  std::string text;
  std::string utterance_id;
  std::uint64_t duration_ms = 0;  // length of the utterance's audio
  bool operator==(const Transcript&) const = default;
};
struct Speaking {
  std::string utterance_id;
  SpeakingPhase phase;
  bool operator==(const Speaking&) const = default;
};
struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};
struct RunCancelled {
  std::optional<std::string> run_id;
  CancelReason reason;
  bool operator==(const RunCancelled&) const = default;
};
struct Latency {
  TurnLatency record;
  bool operator==(const Latency&) const = default;
};
}  // namespace event

using PipelineEvent =
    std::variant<event::State, event::Transcript, event::Speaking, event::Error, event::RunCancelled, event::Latency>;

// Callable from any thread, several at once.
using PipelineEventSink = std::function<void(PipelineEvent)>;

}  // namespace tessik::voice
