// The state of the cloud link as the pages see it, and the two commands that
// read the shell's state.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/commands/invocation.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::state {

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

// Built afresh from the stored credentials, the settings file and the
// runner slot; the first of those that cannot be read gives its error.
Result<Status> current_status(App& app);

// Commands: `status` and `activity`.
commands::Outcome status_command(App& app, const commands::Invocation& call);
commands::Outcome activity_command(App& app, const commands::Invocation& call);

}  // namespace tessik::desktop::state
