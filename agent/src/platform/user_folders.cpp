/*
 * Finds the per-user config, data and cache folders from environment variables, read through a
 * lookup the caller supplies; nothing is created or checked on disk.
 */
#include "platform/user_folders.h"

#include <cstdlib>

namespace tessik::platform {

namespace {

// With XDG_CACHE_HOME "tmp" and HOME "/home/a", the cache folder is /home/a/.cache.
Result<std::filesystem::path> base_folder(const EnvironmentLookup& env, const char* variable, const char* under_home) {
  const char* set = env(variable);
  // The conventions ignore a relative path here.
  if (set && set[0] == '/') return std::filesystem::path(set);
  // Read only now, so a missing HOME is no error while the specific variable holds an absolute
  // path.
  const char* home = env("HOME");
  if (!home || home[0] != '/') return fail("cannot find the per-user folders: HOME is not set to an absolute path");
  return std::filesystem::path(home) / under_home;
}

}  // namespace

const EnvironmentLookup& process_environment() {
  // Static, because callers get a reference; each lookup still asks getenv afresh.
  static const EnvironmentLookup lookup = [](const char* name) -> const char* { return std::getenv(name); };
  return lookup;
}

Result<std::filesystem::path> config_home(const EnvironmentLookup& env) {
  return base_folder(env, "XDG_CONFIG_HOME", ".config");
}

Result<std::filesystem::path> data_home(const EnvironmentLookup& env) {
  return base_folder(env, "XDG_DATA_HOME", ".local/share");
}

Result<std::filesystem::path> cache_home(const EnvironmentLookup& env) {
  return base_folder(env, "XDG_CACHE_HOME", ".cache");
}

}  // namespace tessik::platform
