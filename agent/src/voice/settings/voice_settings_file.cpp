/*
 * Loads and saves the voice settings file and turns each kind of failure into a message. Loading
 * goes through reading, the UTF-8 check, parsing and validation in that order, and the first step
 * that fails yields fresh defaults with its reason, never a half-read record.
 */
#include "voice/settings/voice_settings_file.h"

#include "support/files.h"
#include "support/text.h"

namespace tessik::voice {

LoadedVoiceSettings load_voice_settings(const std::filesystem::path& path) {
  auto text = support::read_file_if_exists(path);
  if (!text) return {VoiceSettings{}, "cannot read voice settings: " + text.error()};
  // The read succeeded but found no file: the empty result holds the defaults and no error.
  if (!text->has_value()) return {};
  if (!support::is_utf8(**text))
    return {VoiceSettings{}, "cannot read voice settings: stream did not contain valid UTF-8"};
  auto settings = read_voice_settings(**text);
  if (!settings) return {VoiceSettings{}, "voice settings file is invalid: " + settings.error()};
  if (auto valid = settings->validate(); !valid)
    return {VoiceSettings{}, "voice settings file is invalid: " + valid.error()};
  return {std::move(*settings), std::nullopt};
}

Status save_settings(const std::filesystem::path& path, const VoiceSettings& settings) {
  const auto failure = support::replace_file(path, voice_settings_file_text(settings),
                                             {.temp_prefix = ".voice.json.tmp-", .mode = 0644});
  // An empty result means the file was replaced; otherwise the stage picks the message.
  if (!failure) return {};
  switch (failure->stage) {
    case support::ReplaceStage::NoParent:
      return fail("cannot save voice settings: the path has no folder");
    case support::ReplaceStage::CreateFolder:
      return fail("cannot create settings folder: {}", failure->system_text);
    default:
      return fail("cannot save voice settings: {}", failure->system_text);
  }
}

}  // namespace tessik::voice
