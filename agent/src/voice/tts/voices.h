// The synthesis model's 53 voices (a voice's speaker id is its position in
// the table) and the rules that pick the voice and speed of a reply.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/result.h"

namespace tessik::voice::tts {

extern const std::array<std::string_view, 53> kVoiceNames;

inline constexpr float kMinSpeed = 0.5f;
inline constexpr float kMaxSpeed = 2.0f;

// Exact, case-sensitive; "unknown voice '{}'; try …" otherwise.
Result<std::int32_t> speaker_id(std::string_view name);

struct ResolvedVoice {
  std::string voice;
  float speed = 1.0f;
  bool operator==(const ResolvedVoice&) const = default;
};

// A given voice is trimmed and used when it is in the table; a given speed
// when it is finite and within 0.5..2.0; the defaults otherwise.
ResolvedVoice resolve_voice(const std::optional<std::string>& voice, std::optional<float> speed,
                            std::string_view default_voice, float default_speed);

}  // namespace tessik::voice::tts
