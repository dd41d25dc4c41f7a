// The per-user folders, by the XDG base directory conventions: a variable
// that holds an absolute path wins, else the folder under HOME.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "support/result.h"

namespace tessik::platform {

// Reads one environment variable; null when unset. Tests pass their own.
using EnvironmentLookup = std::function<const char*(const char* name)>;

const EnvironmentLookup& process_environment();

// $XDG_CONFIG_HOME, else $HOME/.config.
Result<std::filesystem::path> config_home(const EnvironmentLookup& env = process_environment());
// $XDG_DATA_HOME, else $HOME/.local/share.
Result<std::filesystem::path> data_home(const EnvironmentLookup& env = process_environment());
// $XDG_CACHE_HOME, else $HOME/.cache.
Result<std::filesystem::path> cache_home(const EnvironmentLookup& env = process_environment());

}  // namespace tessik::platform
