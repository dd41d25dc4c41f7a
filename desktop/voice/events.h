// The "voice:" events the pages hear, and the sink that turns the
// pipeline's events into them. Payloads are compact JSON with their keys in
// a fixed order.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "voice/engine/pipeline_event.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::voice {

// The label of the only window that hears "voice:level".
inline constexpr const char* kLevelWindow = "assistant";

nlohmann::ordered_json state_payload(tessik::voice::VoiceState state, std::uint64_t at_ms);
// "code" is left out, not null, when there is none.
nlohmann::ordered_json error_payload(const std::string& message, std::optional<std::string> code = std::nullopt);
nlohmann::ordered_json level_payload(float level);

// The event's name and payload as the pages receive it.
struct VoiceEvent {
  std::string name;
  nlohmann::ordered_json payload;
};
VoiceEvent voice_event(const tessik::voice::PipelineEvent& event);

// Emits to every window; a run cancelled with a known id first stops that
// run's tool call in the tool runtime, when there is one.
tessik::voice::PipelineEventSink event_sink(App& app);

// "voice:error" {message} to every window.
void emit_error(App& app, const std::string& message);
// "voice:state" {state, atMs of the voice clock now} to every window.
void emit_state_now(App& app, tessik::voice::VoiceState state);

}  // namespace tessik::desktop::voice
