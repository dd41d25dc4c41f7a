// The dictation settings record ("dictation.json"): its defaults and limits,
// the strict reading shared by the file and the settings command, the pretty
// file form and the compact form sent to the pages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "support/json_record.h"
#include "support/result.h"

namespace tessik::dictation {

inline constexpr std::string_view kSettingsFileName = "dictation.json";

// Where speech is turned into text: on this computer, or by the pages
// through the cloud.
enum class SttProvider { Local, Cloud };
// The clean-up style the pages use where no per-application style applies.
enum class DictationStyle { Auto, Formal, Casual, Raw };

struct DictationSettings {
  bool enabled = true;
  std::string hold_hotkey = "Control+Alt+Space";
  std::string command_hotkey = "Control+Alt+Shift+Space";
  SttProvider stt_provider = SttProvider::Local;
  std::string local_model = "qwen3:4b-instruct";
  bool cleanup = true;
  DictationStyle default_style = DictationStyle::Auto;
  bool whisper_mode = false;
  bool privacy_mode = false;
  std::uint16_t history_days = 30;

  // The message of the first limit that is broken.
  Status validate() const;

  // A finished recording goes to the pages for cloud transcription.
  bool uses_cloud() const { return stt_provider == SttProvider::Cloud && !privacy_mode; }

  bool operator==(const DictationSettings&) const = default;
};

// Strict reading: unknown or repeated keys and values of the wrong type are
// refused; a missing key takes its default. Does not validate.
Result<DictationSettings> read_dictation_settings(std::string_view text);
Result<DictationSettings> read_dictation_settings_value(const nlohmann::json& value);

// Two-space indentation, keys in their fixed order, no final line break.
std::string dictation_settings_file_text(const DictationSettings& settings);
// The same keys, without white space.
nlohmann::ordered_json to_json(const DictationSettings& settings);

// A missing file gives the defaults; anything else that is wrong gives
// "cannot read dictation settings: {}" or "dictation settings file is
// invalid: {}".
Result<DictationSettings> load_dictation_settings(const std::filesystem::path& path);

// Validates, creates the folder when needed, and replaces the file whole
// through a synced temporary file beside it.
Status save_dictation_settings(const std::filesystem::path& path, const DictationSettings& settings);

// For the strict reader.
support::json::Check json_read(const support::json::Node& node, DictationSettings& out);

}  // namespace tessik::dictation
