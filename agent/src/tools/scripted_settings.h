// The system settings as macOS offers them: volume and dark mode through
// AppleScript, Do Not Disturb through two Shortcuts that the user creates
// (started with "/usr/bin/shortcuts"), display sleep through "/usr/bin/pmset".
// Each program is named by an absolute path in the options, so tests put a
// recording program in its place; on a computer without the programs every
// operation fails with the runner's or launcher's "could not start" sentence.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_settings.h"
#include "support/awaitable.h"
#include "support/result.h"
#include "tools/script.h"

namespace tessik::tools::system {

inline constexpr std::string_view kReadVolumeScript = "return output volume of (get volume settings)";
inline constexpr std::string_view kSetVolumeScript =
    "on run argv\nset volume output volume ((item 1 of argv) as integer)\nreturn output volume of (get volume "
    "settings)\nend run";
inline constexpr std::string_view kReadDarkModeScript =
    "tell application \"System Events\" to return dark mode of appearance preferences";
inline constexpr std::string_view kSetDarkModeScript =
    "on run argv\nset wanted to ((item 1 of argv) is \"true\")\ntell application \"System Events\" to tell "
    "appearance preferences to set dark mode to wanted\nreturn wanted\nend run";
inline constexpr std::string_view kDoNotDisturbOnShortcut = "Tessik Do Not Disturb On";
inline constexpr std::string_view kDoNotDisturbOffShortcut = "Tessik Do Not Disturb Off";

// Starts a program that only has to succeed (platform/launcher.h); the product's
// is platform::launch_program.
using LaunchProgram = std::function<support::awaitable<Status>(std::string, std::vector<std::string>)>;

struct ScriptedSettingsOptions {
  script::ScriptOptions script{};
  std::string shortcuts = "/usr/bin/shortcuts";
  std::string pmset = "/usr/bin/pmset";
  LaunchProgram launch{};  // empty: platform::launch_program
  std::chrono::milliseconds list_time_limit = std::chrono::seconds(60);
};

class ScriptedSettings final : public platform::SystemSettings {
 public:
  explicit ScriptedSettings(ScriptedSettingsOptions options = {});

  support::awaitable<Result<std::string>> read_volume() override;
  support::awaitable<Result<std::string>> set_volume(std::uint8_t level, support::MayGoOn go_ahead) override;
  // On when the script prints exactly "true".
  support::awaitable<Result<bool>> read_dark_mode() override;
  support::awaitable<Status> set_dark_mode(bool on, support::MayGoOn go_ahead) override;
  // Runs the shortcut only when the user's list has it.
  support::awaitable<Status> set_do_not_disturb(bool on, support::MayGoOn go_ahead) override;
  // "/usr/bin/pmset" "displaysleepnow".
  support::awaitable<Status> sleep_display(support::MayGoOn go_ahead) override;

 private:
  ScriptedSettingsOptions options_;
};

// True when a line of the listing, trimmed, is exactly `name`.
bool shortcut_listed(std::string_view listing, std::string_view name);

// Why Do Not Disturb needs the two shortcuts, naming the missing one.
std::string missing_shortcut_message(std::string_view name);

// Succeeds when "{program} list" names `name`:
//   "could not start shortcuts: {}", "shortcuts list timed out",
//   "shortcuts list failed: {stderr, trimmed, first 300 characters}",
//   or missing_shortcut_message(name).
support::awaitable<Status> ensure_shortcut_exists(std::string program, std::string name,
                                                  std::chrono::milliseconds time_limit);

}  // namespace tessik::tools::system
