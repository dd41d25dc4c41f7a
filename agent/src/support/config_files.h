// The files this program replaces whole in its configuration folder, each
// with the prefix of the temporary file it is written through. One table for
// the writers, which take their prefix from it, and for the start-up
// clean-up, which removes what a save cut short left behind; it sits this low
// because the writers live in several modules and in the application.
#pragma once

#include <filesystem>
#include <string_view>

namespace tessik::support {

struct ConfigFileWriter {
  std::string_view file;         // its name in the configuration folder
  std::string_view temp_prefix;  // its temporary file: this, then a random suffix
};

inline constexpr ConfigFileWriter kConfigFileWriters[] = {
    {"settings.json", ".settings.json.tmp-"},          // desktop::settings::save
    {"policy.json", ".policy-"},                       // tool_policy::ToolPolicy::save
    {"local-router.json", ".local-router.json.tmp-"},  // local_router::save_settings
    {"voice.json", ".voice.json.tmp-"},                // voice::save_settings
    {"dictation.json", ".dictation.json.tmp-"},        // dictation::save_dictation_settings
};

// Prefixes that earlier versions wrote temporary files with.
inline constexpr std::string_view kFormerConfigTempPrefixes[] = {".tmp-", "dictation.json.tmp-"};

// The temporary prefix of a file of the table; any other name does not
// compile.
consteval std::string_view config_temp_prefix(std::string_view file) {
  for (const auto& writer : kConfigFileWriters)
    if (writer.file == file) return writer.temp_prefix;
  throw "not a file this program writes in its configuration folder";
}

// Removes from the configuration folder the temporary files that the writers
// above, and earlier versions of them, may have left (see
// `remove_stale_temp_files`).
void remove_stale_config_temp_files(const std::filesystem::path& folder);

}  // namespace tessik::support
