// The user's Documents folder, found the way `xdg-user-dir DOCUMENTS` finds
// it: XDG_DOCUMENTS_DIR in "user-dirs.dirs" of the configuration home, else
// "Documents" in the home folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/user_folders.h"
#include "support/result.h"

namespace tessik::platform {

// Fails only when HOME is not an absolute path. The folder need not exist.
Result<std::filesystem::path> documents_folder(const EnvironmentLookup& env = process_environment());

// The value of XDG_DOCUMENTS_DIR in the text of a "user-dirs.dirs" file, with
// "$HOME" expanded; the last valid line wins. A value that is neither
// "$HOME/..." (or "$HOME") nor an absolute path is ignored.
std::optional<std::filesystem::path> documents_entry(std::string_view user_dirs, const std::filesystem::path& home);

}  // namespace tessik::platform
