// "settings.json": the folders the user allowed the assistant to use, in the
// user's order, stored exactly as given. The file is the only store; every
// reader loads it afresh.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/json_record.h"
#include "support/result.h"

namespace tessik::desktop::settings {

// Its name in the configuration folder.
inline constexpr const char* kSettingsFile = "settings.json";

struct Settings {
  std::vector<std::string> allowed_folders;
};

inline auto json_schema(support::json::Tag<Settings>) {
  namespace json = support::json;
  return json::record<Settings>("Settings", {.ignore_unknown = true},
                                json::field("allowedFolders", &Settings::allowed_folders));
}

// A missing file gives the defaults (no folders).
Result<Settings> load(const std::filesystem::path& path);

// Creates the folder when needed and replaces the file as a whole, so a
// reader never meets a partly written one.
Status save(const std::filesystem::path& path, const Settings& settings);

// The file's text: pretty JSON, two-space indentation, no final newline.
std::string to_text(const Settings& settings);

}  // namespace tessik::desktop::settings
