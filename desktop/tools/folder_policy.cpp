/*
 * Chains three steps: finding the configuration folder, loading the settings and building the
 * policy from their folder list. The first to fail returns its error and the rest are skipped.
 */
#include "desktop/tools/folder_policy.h"

#include <filesystem>
#include <vector>

#include "desktop/app/app.h"
#include "desktop/settings/settings_file.h"

namespace tessik::desktop::tools {

Result<tessik::policy::Policy> folder_policy(App& app) {
  auto folder = TESSIK_TRY(app.config_folder());
  auto settings = TESSIK_TRY(settings::load(folder / settings::kSettingsFile));
  return tessik::policy::Policy::create(
      std::vector<std::filesystem::path>(settings.allowed_folders.begin(), settings.allowed_folders.end()));
}

}  // namespace tessik::desktop::tools
