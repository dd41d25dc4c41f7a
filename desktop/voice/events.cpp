/*
 * Turns what the pipeline reports into named JSON events and emits them to the pages. The sink
 * from event_sink first stops the tools of a cancelled run, then has voice_event choose the name
 * and payload by the event's type. emit_error and emit_state_now serve callers that have no
 * pipeline event, and use the same payload builders, so the pages see one shape by either route.
 */
#include "desktop/voice/events.h"

#include <type_traits>

#include "desktop/app/app.h"
#include "desktop/words/words.h"
#include "runtime/tool_runtime.h"
#include "voice/latency/turn_latency.h"
#include "voice/latency/voice_clock.h"

namespace tessik::desktop::voice {

namespace engine = tessik::voice;

namespace {

std::string_view phase_text(engine::SpeakingPhase phase) {
  switch (phase) {
    case engine::SpeakingPhase::Started:
      return "started";
    case engine::SpeakingPhase::Finished:
      return "finished";
    case engine::SpeakingPhase::Interrupted:
      return "interrupted";
  }
  // Reached only by a value outside the enumerators above. With no default case, compilers can
  // still warn when an enumerator is added and not handled.
  return "finished";
}

}  // namespace

nlohmann::ordered_json state_payload(engine::VoiceState state, std::uint64_t at_ms) {
  nlohmann::ordered_json out;
  out["state"] = engine::voice_state_text(state);
  out["atMs"] = at_ms;
  return out;
}

nlohmann::ordered_json error_payload(const std::string& message, std::optional<std::string> code) {
  nlohmann::ordered_json out;
  // Shown under the orb and in setup: a person reads it.
  out["message"] = words::for_person(message);
  if (code) out["code"] = *code;
  return out;
}

nlohmann::ordered_json level_payload(float level) {
  nlohmann::ordered_json out;
  out["level"] = level;
  return out;
}

VoiceEvent voice_event(const engine::PipelineEvent& event) {
  return std::visit(
      [](const auto& e) -> VoiceEvent {
        using E = std::decay_t<decltype(e)>;
        nlohmann::ordered_json out;
        if constexpr (std::is_same_v<E, engine::event::State>) {
          return {"voice:state", state_payload(e.state, e.at_ms)};
        } else if constexpr (std::is_same_v<E, engine::event::Transcript>) {
          out["text"] = e.text;
          out["utteranceId"] = e.utterance_id;
          out["durationMs"] = e.duration_ms;
          return {"voice:transcript", std::move(out)};
        } else if constexpr (std::is_same_v<E, engine::event::Speaking>) {
          out["utteranceId"] = e.utterance_id;
          out["phase"] = phase_text(e.phase);
          return {"voice:speaking", std::move(out)};
        } else if constexpr (std::is_same_v<E, engine::event::Error>) {
          return {"voice:error", error_payload(e.message)};
        } else if constexpr (std::is_same_v<E, engine::event::RunCancelled>) {
          // An unknown run is sent as null, not left out, so the page finds the key either way.
          out["runId"] = e.run_id ? nlohmann::ordered_json(*e.run_id) : nlohmann::ordered_json(nullptr);
          out["reason"] = engine::cancel_reason_text(e.reason);
          return {"voice:run-cancelled", std::move(out)};
        } else {
          // Takes every remaining type, so a new event type without its own branch compiles only
          // if it has a record that turn_latency_json accepts.
          return {"voice:latency", nlohmann::ordered_json::parse(engine::turn_latency_json(e.record))};
        }
      },
      event);
}

// The sink keeps a plain pointer to the application, which must outlive whatever holds the sink.
engine::PipelineEventSink event_sink(App& app) {
  return [app = &app](engine::PipelineEvent event) {
    // Without a run id there are no tool calls to match, so none are stopped, but the event is
    // still emitted below.
    if (const auto* cancelled = std::get_if<engine::event::RunCancelled>(&event); cancelled && cancelled->run_id) {
      // The run's tool call stops before the pages hear that the run ended.
      if (auto tools = app->managed.tool_runtime) tools->interrupt_ui(*cancelled->run_id);
    }
    auto out = voice_event(event);
    app->events.emit(std::move(out.name), std::move(out.payload));
  };
}

void emit_error(App& app, const std::string& message) { app.events.emit("voice:error", error_payload(message)); }

void emit_state_now(App& app, engine::VoiceState state) {
  app.events.emit("voice:state", state_payload(state, engine::clock_ms()));
}

}  // namespace tessik::desktop::voice
