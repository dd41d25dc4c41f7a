// Small questions about the output device, for the voice status and echo handling.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/audio_host.h"

namespace tessik::voice {

// The default output device's name; nothing when there is none or it cannot be read.
std::optional<std::string> default_output_name(platform::AudioHost& host);

// Whether a device name denotes a computer's built-in speakers, where a
// reply is easily heard again by the microphone.
bool is_builtin_speakers(std::string_view name);

}  // namespace tessik::voice
