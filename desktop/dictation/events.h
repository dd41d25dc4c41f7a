// What dictation tells the pages: the events' names and the payloads that
// carry a dictation's state, its recording and its transcript.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/dictation/mode.h"
#include "desktop/dictation/pending_dictations.h"

namespace tessik::desktop::dictation {

inline constexpr std::string_view kStateEvent = "dictation:state";
inline constexpr std::string_view kLevelEvent = "dictation:level";
inline constexpr std::string_view kTranscriptEvent = "dictation:transcript";
inline constexpr std::string_view kAudioEvent = "dictation:audio";
inline constexpr std::string_view kSettingsEvent = "dictation:settings";

enum class State { Listening, Transcribing, Cleaning, Done, Error, Cancelled };
std::string_view text(State state);

// `message` is worded for a person here.
nlohmann::ordered_json state_payload(const std::string& id, Mode mode, State state,
                                     const std::optional<std::string>& message);
nlohmann::ordered_json level_payload(const std::string& id, float level);
// What the main page needs to clean `text` up and have it inserted.
nlohmann::ordered_json transcript_payload(const std::string& id, const Pending& pending, const std::string& text,
                                          std::uint64_t stt_ms);
// The recording as a WAV in Base64, for the cloud to transcribe.
nlohmann::ordered_json audio_payload(const std::string& id, const Pending& pending, std::string audio_base64);

}  // namespace tessik::desktop::dictation
