// The state of the cloud link as the pages see it, and the two commands that
// read the shell's state.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/commands/invocation.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::status {

// Sent to every window when the link's state changed (paired, unpaired,
// the agent loop started or stopped).
inline constexpr std::string_view kStatusChangedEvent = "status-changed";

// Never holds the device token.
struct Status {
  bool paired = false;
  std::optional<std::string> api_url;
  std::optional<std::string> device_id;
  std::optional<std::string> workspace_id;
  bool running = false;
  std::vector<std::string> allowed_folders;
};

// {"paired", "apiUrl", "deviceId", "workspaceId", "running",
// "allowedFolders"}, in that order, every key always present.
nlohmann::ordered_json to_json(const Status& status);

// What this computer offers the person, beside the link's state.
struct ThisComputer {
  // Whether the desktop shows the menu-bar (tray) icon and its menu.
  bool tray_host = false;
  // The assistant panel's shortcut as a person reads it, none while a
  // dictation hotkey takes it (the panel then opens from the menu, or from
  // the main window with `assistant_toggle`).
  std::optional<std::string> assistant_shortcut;
  // The tools that can only fail here, each with what this computer lacks.
  std::vector<std::pair<std::string, std::string>> unavailable_tools;
};
ThisComputer this_computer(App& app);

// The assistant panel's shortcut as a person reads it ("Ctrl+Alt+Space"),
// none while a dictation hotkey takes that combination.
std::optional<std::string> assistant_shortcut(App& app);
// {"trayHost", "assistantShortcut", "unavailableTools": {tool: reason}}.
nlohmann::ordered_json to_json(const ThisComputer& computer);

// Built afresh from the stored credentials, the settings file and the
// runner slot; the first of those that cannot be read gives its error.
Result<Status> current_status(App& app);

// Commands: `status` (the link's state, then this computer's keys) and
// `activity`.
commands::Outcome status_command(App& app, const commands::Invocation& call);
commands::Outcome activity_command(App& app, const commands::Invocation& call);

}  // namespace tessik::desktop::status
