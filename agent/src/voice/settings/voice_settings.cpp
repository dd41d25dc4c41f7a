/*
 * Converts voice settings between JSON and VoiceSettings and checks their values. Both read
 * functions go through json_read, which applies settings_schema; both writers go through render,
 * so the file form and the page form carry the same members. Enum names come from the json_schema
 * tables, which serve reading and writing alike. Reading does not validate and neither does
 * writing, so a caller that takes settings from outside has to run validate itself before using or
 * saving them.
 */
#include "voice/settings/voice_settings.h"

#include <fmt/format.h>

#include <cmath>

#include "support/json_members.h"
#include "support/json_write.h"
#include "support/text.h"
#include "voice/models/model_catalogue.h"
#include "voice/tts/voices.h"

namespace tessik::voice {

namespace json = support::json;

// Stands in the enum's own namespace, where argument-dependent lookup on Tag<VoiceMode> can find
// it. The names are saved in files: renaming one makes older files that hold it unreadable, since
// unknown values are errors.
inline auto json_schema(json::Tag<VoiceMode>) {
  return json::enumeration<VoiceMode>(
      "VoiceMode",
      {{"hands_free", VoiceMode::HandsFree}, {"push_to_talk", VoiceMode::PushToTalk}, {"off", VoiceMode::Off}});
}
// Lists engines that validate refuses, so "moonshine" reads well and then gets the message about
// this build instead of an unknown-value error.
inline auto json_schema(json::Tag<SttEngine>) {
  return json::enumeration<SttEngine>(
      "SttEngine",
      {{"whisper", SttEngine::Whisper}, {"moonshine", SttEngine::Moonshine}, {"parakeet", SttEngine::Parakeet}});
}
inline auto json_schema(json::Tag<TtsEngine>) {
  return json::enumeration<TtsEngine>("TtsEngine", {{"kokoro", TtsEngine::Kokoro}, {"system", TtsEngine::System}});
}

namespace {

// Any JSON number, as a 32-bit float.
json::Check read_speed(const json::Node& node, float& out) {
  // Whole numbers arrive as their own kinds, so a hand-written 1 or 2 is taken as well as 1.0.
  switch (node.kind) {
    case json::Kind::Float:
      out = static_cast<float>(node.float_value);
      return std::nullopt;
    case json::Kind::Unsigned:
      out = static_cast<float>(node.unsigned_value);
      return std::nullopt;
    case json::Kind::Signed:
      out = static_cast<float>(node.signed_value);
      return std::nullopt;
    default:
      return json::detail::invalid_type(node, "f32");
  }
}

// render holds its own list of the same keys. A new setting belongs in both: missing there it is
// lost on saving, missing here the saved file is refused for an unknown key.
auto settings_schema() {
  return json::record<VoiceSettings>("VoiceSettings", {}, json::field_or_default("mode", &VoiceSettings::mode),
                                     json::field_or_default("sttEngine", &VoiceSettings::stt_engine),
                                     json::field_or_default("sttModel", &VoiceSettings::stt_model),
                                     json::field_or_default("ttsEngine", &VoiceSettings::tts_engine),
                                     json::field_or_default("ttsVoice", &VoiceSettings::tts_voice),
                                     json::field_with("ttsSpeed", &VoiceSettings::tts_speed, &read_speed, true),
                                     json::field_or_default("language", &VoiceSettings::language),
                                     json::field_or_default("wakeWordEnabled", &VoiceSettings::wake_word_enabled),
                                     json::field_or_default("wakeWord", &VoiceSettings::wake_word),
                                     json::field_or_default("endOfSpeechMs", &VoiceSettings::end_of_speech_ms),
                                     json::field_or_default("streamSpeech", &VoiceSettings::stream_speech),
                                     json::field_or_default("bargeIn", &VoiceSettings::barge_in),
                                     json::field_or_default("echoCancellation", &VoiceSettings::echo_cancellation),
                                     json::field_or_default("showCaptions", &VoiceSettings::show_captions));
}

// Shortest text that reads back as the same 32-bit float, with a fraction.
std::string speed_text(float value) {
  if (!std::isfinite(value)) return "null";  // JSON has no such number; validation never lets one through
  std::string text = fmt::format("{}", value);
  // 1.0f formats as "1" and becomes "1.0"; 1.25f already has a point, and a text with an exponent
  // is left alone.
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

template <class E>
std::string enum_text(E value) {
  return json::quote(json::variant_name(value));
}

std::string render(const VoiceSettings& s, bool pretty) {
  // The order here is the key order of the output. Texts and enum names are quoted; numbers and
  // booleans are already JSON text and go in bare.
  const json::WrittenMember fields[] = {
      {"mode", enum_text(s.mode)},
      {"sttEngine", enum_text(s.stt_engine)},
      {"sttModel", json::quote(s.stt_model)},
      {"ttsEngine", enum_text(s.tts_engine)},
      {"ttsVoice", json::quote(s.tts_voice)},
      {"ttsSpeed", speed_text(s.tts_speed)},
      {"language", json::quote(s.language)},
      {"wakeWordEnabled", s.wake_word_enabled ? "true" : "false"},
      {"wakeWord", json::quote(s.wake_word)},
      {"endOfSpeechMs", std::to_string(s.end_of_speech_ms)},
      {"streamSpeech", s.stream_speech ? "true" : "false"},
      {"bargeIn", s.barge_in ? "true" : "false"},
      {"echoCancellation", s.echo_cancellation ? "true" : "false"},
      {"showCaptions", s.show_captions ? "true" : "false"},
  };
  return json::object_from_members(fields, pretty);
}

// Both bounds are inclusive, and size() counts UTF-8 bytes.
bool length_between(std::string_view text, std::size_t low, std::size_t high) {
  return text.size() >= low && text.size() <= high;
}

}  // namespace

json::Check json_read(const json::Node& node, VoiceSettings& out) {
  return json::detail::read_record(node, out, settings_schema());
}

Result<VoiceSettings> read_voice_settings(std::string_view text) { return json::read_text<VoiceSettings>(text); }

// Takes JSON that is already parsed, in which an object holds each key once, so repeated keys can
// only be noticed by the text reader above.
Result<VoiceSettings> read_voice_settings_value(const nlohmann::json& value) {
  return json::read_value<VoiceSettings>(value);
}

Status VoiceSettings::validate() const {
  // Written as a negated range so that NaN fails: its comparisons are false, which the negation
  // turns into the error. Testing for "below or above" would let NaN pass.
  if (!(tts_speed >= tts::kMinSpeed && tts_speed <= tts::kMaxSpeed))
    return fail("ttsSpeed must be between 0.5 and 2.0");
  if (end_of_speech_ms < 200 || end_of_speech_ms > 3000) return fail("endOfSpeechMs must be between 200 and 3000");
  // Trimming only decides whether the name is blank; the limit applies to the name as given, so 58
  // letters and 3 spaces make 61 and fail.
  if (support::trim_unicode(stt_model).empty() || stt_model.size() > 60)
    return fail("sttModel must be 1-60 characters");
  if (support::trim_unicode(tts_voice).empty() || tts_voice.size() > 60)
    return fail("ttsVoice must be 1-60 characters");
  if (!length_between(language, 2, 10)) return fail("language must be 2-10 characters");
  // Measured after trimming, so " a " counts as 1 and fails, while the stored value keeps its
  // spaces.
  if (!length_between(support::trim_unicode(wake_word), 2, 40)) return fail("wakeWord must be 2-40 characters");
  if (stt_engine != SttEngine::Whisper)
    return fail("only the whisper speech-to-text engine is available in this build");
  if (tts_engine != TtsEngine::Kokoro) return fail("only the kokoro text-to-speech engine is available in this build");
  if (wake_word_enabled) return fail("wake-word detection is not available in this build");
  // These lookups run for their errors only; what they find is not kept.
  TESSIK_TRY(models::stt_spec(stt_model));
  TESSIK_TRY(tts::speaker_id(tts_voice));
  return {};
}

std::string voice_settings_file_text(const VoiceSettings& settings) { return render(settings, true); }
std::string voice_settings_json(const VoiceSettings& settings) { return render(settings, false); }

std::string_view voice_mode_text(VoiceMode mode) { return json::variant_name(mode); }

std::string_view voice_state_text(VoiceState state) {
  switch (state) {
    case VoiceState::Idle:
      return "idle";
    case VoiceState::Listening:
      return "listening";
    case VoiceState::Transcribing:
      return "transcribing";
    case VoiceState::Thinking:
      return "thinking";
    case VoiceState::Speaking:
      return "speaking";
    // Leaves the switch for the shared return, which also covers a value outside the enum. Without
    // a default, compilers can warn about a state that has no case.
    case VoiceState::Error:
      break;
  }
  return "error";
}

}  // namespace tessik::voice
