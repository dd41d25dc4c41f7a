// The voice settings record ("voice.json"), its checks, and its two JSON
// forms: the pretty file form and the compact form sent to the pages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/json_record.h"
#include "support/result.h"

namespace tessik::voice {

enum class VoiceMode { HandsFree, PushToTalk, Off };
enum class SttEngine { Whisper, Moonshine, Parakeet };
enum class TtsEngine { Kokoro, System };
// The pipeline's state as events and the voice status show it.
enum class VoiceState { Idle, Listening, Transcribing, Thinking, Speaking, Error };

struct VoiceSettings {
  VoiceMode mode = VoiceMode::HandsFree;
  SttEngine stt_engine = SttEngine::Whisper;
  std::string stt_model = "small.en";
  TtsEngine tts_engine = TtsEngine::Kokoro;
  std::string tts_voice = "af_heart";
  float tts_speed = 1.0f;
  std::string language = "en";
  bool wake_word_enabled = false;
  std::string wake_word = "hey tessik";
  std::uint32_t end_of_speech_ms = 700;
  bool stream_speech = true;
  bool barge_in = true;
  bool echo_cancellation = false;
  bool show_captions = false;

  // The message of the first check that fails.
  Status validate() const;

  bool operator==(const VoiceSettings&) const = default;
};

// Strict reading: unknown or repeated keys and unknown values are errors,
// missing keys keep their defaults. Does not validate.
Result<VoiceSettings> read_voice_settings(std::string_view text);
Result<VoiceSettings> read_voice_settings_value(const nlohmann::json& value);

// The file form: two-space indentation, keys in their fixed order, no final
// line break.
std::string voice_settings_file_text(const VoiceSettings& settings);
// The same keys, compact.
std::string voice_settings_json(const VoiceSettings& settings);

std::string_view voice_mode_text(VoiceMode mode);
std::string_view voice_state_text(VoiceState state);

// For the strict reader.
support::json::Check json_read(const support::json::Node& node, VoiceSettings& out);

}  // namespace tessik::voice
