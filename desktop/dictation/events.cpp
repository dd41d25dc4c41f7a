/*
 * Builds the JSON payloads that a dictation's events carry, and the lower-case names of its
 * states. ordered_json keeps keys in the order they are assigned, so the order of the statements
 * is the order in the output. transcript_payload and audio_payload share add_recording, which
 * reads a Pending without changing it. A missing selection or app key is sent as null, while a
 * missing state message is left out.
 */
#include "desktop/dictation/events.h"

#include "desktop/words/words.h"

namespace tessik::desktop::dictation {

namespace {

nlohmann::ordered_json optional_text(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
}

// What the recording was for, in both payloads' order.
void add_recording(nlohmann::ordered_json& out, const Pending& p) {
  out["selection"] = optional_text(p.selection);
  // Without a target the key is null but the name is an empty string, so both keys are present
  // either way.
  out["appKey"] = p.target ? optional_text(p.target->key) : nlohmann::ordered_json();
  out["appName"] = p.target ? p.target->name : std::string();
  out["durationMs"] = p.duration_ms;
}

}  // namespace

std::string_view text(State state) {
  switch (state) {
    case State::Listening:
      return "listening";
    case State::Transcribing:
      return "transcribing";
    case State::Cleaning:
      return "cleaning";
    case State::Done:
      return "done";
    case State::Error:
      return "error";
    case State::Cancelled:
      return "cancelled";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new state is not handled.
  return "error";
}

nlohmann::ordered_json state_payload(const std::string& id, Mode mode, State state,
                                     const std::optional<std::string>& message) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["id"] = id;
  payload["mode"] = text(mode);
  payload["state"] = text(state);
  // Shown on the heads-up strip and the main page: a person reads it.
  if (message) payload["message"] = words::for_person(*message);
  return payload;
}

nlohmann::ordered_json level_payload(const std::string& id, float level) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["id"] = id;
  payload["level"] = level;
  return payload;
}

nlohmann::ordered_json transcript_payload(const std::string& id, const Pending& p, const std::string& text,
                                          std::uint64_t stt_ms) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = id;
  // Qualified because the parameter named text hides the function of that name here.
  out["mode"] = dictation::text(p.mode);
  out["text"] = text;
  add_recording(out, p);
  out["sttMs"] = stt_ms;
  out["truncated"] = p.truncated;
  return out;
}

nlohmann::ordered_json audio_payload(const std::string& id, const Pending& p, std::string audio_base64) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = id;
  out["mode"] = text(p.mode);
  out["audioBase64"] = std::move(audio_base64);
  out["mimeType"] = "audio/wav";
  add_recording(out, p);
  out["truncated"] = p.truncated;
  return out;
}

}  // namespace tessik::desktop::dictation
