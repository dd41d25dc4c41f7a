// "voice.json" in the configuration folder: loaded once, never repaired (a
// bad file means the defaults plus an error to show), and replaced whole on
// each save.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"
#include "voice/settings/voice_settings.h"

namespace tessik::voice {

inline constexpr std::string_view kVoiceSettingsFileName = "voice.json";

struct LoadedVoiceSettings {
  VoiceSettings settings;
  std::optional<std::string> error;  // why the defaults are in use
};

// Never fails: a missing file gives the defaults without an error; a file
// that cannot be read, read as settings or validated gives the defaults and
// the reason.
LoadedVoiceSettings load_voice_settings(const std::filesystem::path& path);

// Writes the file form through a synced temporary file renamed over the old
// file, creating the folder when needed. Does not validate. On failure the
// previous file is untouched.
Status save_settings(const std::filesystem::path& path, const VoiceSettings& settings);

}  // namespace tessik::voice
