// "local-router.json": read strictly at start-up, replaced whole on each
// change (a synced temporary file renamed over the old one), pretty-printed
// with two-space indentation.
#pragma once

#include <filesystem>
#include <string>

#include "local_router/settings.h"
#include "support/result.h"

namespace tessik::local_router {

inline constexpr std::string_view kSettingsFileName = "local-router.json";
// The temporary file a save writes before it replaces the settings file.
inline constexpr std::string_view kSettingsTempPrefix = ".local-router.json.tmp-";

// A missing file gives the defaults and writes nothing. A file that does not
// read as settings is refused with the reader's line and column, and left as
// it is.
Result<RouterSettings> load_settings(const std::filesystem::path& path);

// Reads settings from the file's text (what load_settings does after reading).
Result<RouterSettings> parse_settings(std::string_view text);

// Writes the whole file; on failure the previous file stays in place.
Status save_settings(const std::filesystem::path& path, const RouterSettings& settings);

// The file's text: two-space indentation, no line break at the end.
std::string settings_text(const RouterSettings& settings);

}  // namespace tessik::local_router
