/*
 * Gathers what the pages show about the cloud link and this computer and turns it into JSON. The
 * status command ends at the first read that fails, so a page gets either an error or a whole
 * answer. The link's keys are built first and this computer's are merged in behind them. The
 * activity command takes its own copy of the list and converts it entry by entry.
 */
#include "desktop/status/status.h"

#include "credentials/device_credentials.h"
#include "desktop/app/app.h"
#include "desktop/app/fixed_shortcuts.h"
#include "desktop/settings/settings_file.h"
#include "desktop/state/app_state.h"
#include "desktop/words/words.h"
#include "tools/availability.h"

namespace tessik::desktop::status {

namespace {

nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json to_json(const Status& status) {
  nlohmann::ordered_json out;
  out["paired"] = status.paired;
  out["apiUrl"] = text_or_null(status.api_url);
  out["deviceId"] = text_or_null(status.device_id);
  out["workspaceId"] = text_or_null(status.workspace_id);
  out["running"] = status.running;
  out["allowedFolders"] = status.allowed_folders;
  return out;
}

std::optional<std::string> assistant_shortcut(App& app) {
  if (app.hooks.dictation_takes(app, kAssistantShortcut)) return std::nullopt;
  return words::for_person("⌃⌥Space");
}

Result<Status> current_status(App& app) {
  auto& state = app.managed.app_state;
  if (!state) return fail("the application state is not ready yet");
  auto device = TESSIK_TRY(credentials::load(app.keychain));
  auto settings = TESSIK_TRY(settings::load(state->settings_path));
  Status status;
  // No stored credentials is the unpaired state, not an error: `paired` stays false and the three
  // texts go out as null.
  if (device) {
    status.paired = true;
    status.api_url = device->api_url;
    status.device_id = device->device_id;
    status.workspace_id = device->workspace_id;
  }
  status.running = state::runner_running(*state);
  status.allowed_folders = std::move(settings.allowed_folders);
  return status;
}

ThisComputer this_computer(App& app) {
  ThisComputer out;
  // Without a tray icon this is false and the pointer is never followed.
  out.tray_host = app.managed.tray_icon && app.managed.tray_icon->hosted();
  out.assistant_shortcut = assistant_shortcut(app);
  for (auto& tool : tessik::tools::unavailable_tools(app.tool_services, tessik::tools::program_installed))
    out.unavailable_tools.emplace_back(std::string(tool.name), std::move(tool.reason));
  return out;
}

nlohmann::ordered_json to_json(const ThisComputer& computer) {
  nlohmann::ordered_json out;
  out["trayHost"] = computer.tray_host;
  out["assistantShortcut"] = text_or_null(computer.assistant_shortcut);
  // Made an object up front, so that with no unavailable tools the page gets {} and not null.
  nlohmann::ordered_json tools = nlohmann::ordered_json::object();
  for (const auto& [name, reason] : computer.unavailable_tools) tools[name] = reason;
  out["unavailableTools"] = std::move(tools);
  return out;
}

commands::Outcome status_command(App& app, const commands::Invocation& call) {
  TESSIK_TRY(call.managed(app.managed.app_state, "state"));
  auto out = to_json(TESSIK_TRY(current_status(app)));
  // The two key sets must stay apart: `update` appends new keys in order, but a key present in
  // both would overwrite the link's value.
  out.update(to_json(this_computer(app)));
  return out;
}

commands::Outcome activity_command(App& app, const commands::Invocation& call) {
  auto state = TESSIK_TRY(call.managed(app.managed.app_state, "state"));
  auto list = nlohmann::ordered_json::array();
  for (const auto& entry : state::activity_list(*state)) list.push_back(state::to_json(entry));
  return list;
}

}  // namespace tessik::desktop::status
