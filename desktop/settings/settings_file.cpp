/*
 * Converts the settings between a JSON file and the struct. Loading reads the text and parses it
 * by the record's schema; saving makes the parent folder, then replaces the file with the text
 * from `to_text`.
 */
#include "desktop/settings/settings_file.h"

#include <nlohmann/json.hpp>

#include "support/config_files.h"
#include "support/files.h"
#include "support/json_write.h"

namespace tessik::desktop::settings {

namespace fs = std::filesystem;

Result<Settings> load(const fs::path& path) {
  auto text = support::read_file_if_exists(path);
  if (!text) return fail("cannot read settings: {}", text.error());
  // Only a missing file gives defaults. Text that does not parse is an error, so a damaged file is
  // not taken for an empty folder list.
  if (!text->has_value()) return Settings{};
  auto settings = support::json::read_text<Settings>(**text);
  if (!settings) return fail("settings file is invalid: {}", settings.error());
  return std::move(settings).value();
}

std::string to_text(const Settings& settings) {
  nlohmann::ordered_json out;
  out["allowedFolders"] = settings.allowed_folders;
  return support::json::pretty(out);
}

Status save(const fs::path& path, const Settings& settings) {
  // A bare "settings.json" has no parent path, so there is nothing to create.
  if (path.has_parent_path()) {
    if (auto created = support::create_folders(path.parent_path()); !created)
      return fail("cannot create settings folder: {}", created.error());
  }
  // A value here means failure, the reverse of the check above.
  if (auto failed = support::replace_file(path, to_text(settings),
                                          {.temp_prefix = std::string(support::config_temp_prefix("settings.json")),
                                           .mode = 0644,
                                           .create_folder = false}))
    return fail("cannot save settings: {}", failed->system_text);
  return {};
}

}  // namespace tessik::desktop::settings
