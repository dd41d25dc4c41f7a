// The user's Documents folder, found the way `xdg-user-dir DOCUMENTS` finds
// it: XDG_DOCUMENTS_DIR in "user-dirs.dirs" of the configuration home, else
// "Documents" in the home folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "support/result.h"

namespace tessik::platform {

// The environment the lookup reads; tests give their own.
struct UserDirsEnvironment {
  std::optional<std::string> home;             // HOME
  std::optional<std::string> xdg_config_home;  // XDG_CONFIG_HOME
};

UserDirsEnvironment process_user_dirs_environment();

// Fails only when HOME is not an absolute path. The folder need not exist.
Result<std::filesystem::path> documents_folder(const UserDirsEnvironment& environment);

// The value of XDG_DOCUMENTS_DIR in the text of a "user-dirs.dirs" file, with
// "$HOME" expanded; the last valid line wins. A value that is neither
// "$HOME/..." (or "$HOME") nor an absolute path is ignored.
std::optional<std::filesystem::path> documents_entry(std::string_view user_dirs, const std::filesystem::path& home);

}  // namespace tessik::platform
