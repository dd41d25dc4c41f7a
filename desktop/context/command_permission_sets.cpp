/*
 * Decides, from fixed tables of names, which window may call which command and which page may send
 * which event. allowed() first turns the window's label into a permission set and then looks the
 * command up in that set's lists, while may_emit() matches label and event as a pair. Names are
 * compared exactly, and whatever no table names is refused. The tables are constexpr, so calls
 * from several threads need no lock.
 */
#include "desktop/context/command_permission_sets.h"

#include <algorithm>
#include <array>

namespace tessik::desktop::context {

namespace {

// The size is written out by hand: a name too many does not compile, but one too few leaves an
// empty string at the end, which the main window's lookup would then match for an empty command
// name. Change the number together with the list.
constexpr std::array<std::string_view, 78> kCoreCommands{
    "status",
    "start_pairing",
    "set_allowed_folders",
    "start_agent",
    "stop_agent",
    "approvals",
    "decide",
    "activity",
    "unpair",
    "show_window",
    "talk_to_tessik",
    "dictation_cloud_transcript",
    "dictation_transcribe_local",
    "dictation_cancel",
    "dictation_insert",
    "dictation_fail",
    "dictation_end",
    "dictation_begin",
    "dictation_settings_set",
    "dictation_settings_get",
    "voice_transcribe_wav",
    "user_files_open",
    "user_files_list",
    "user_files_read",
    "user_files_save",
    "voice_first_token",
    "voice_run_begin",
    "voice_resume_listening",
    "voice_stop_speaking",
    "voice_speak",
    "voice_push_to_talk",
    "voice_stop",
    "voice_start",
    "voice_download_models",
    "voice_set_settings",
    "voice_status",
    "local_router_reveal_key",
    "local_router_rotate_key",
    "local_router_remove_combo",
    "local_router_update_combo",
    "local_router_add_combo",
    "local_router_list_combos",
    "local_router_set_connection_pricing",
    "local_router_remove_connection",
    "local_router_add_connection",
    "local_router_set_ollama_url",
    "local_router_set_port",
    "local_router_disable",
    "local_router_enable",
    "local_router_status",
    "tool_audit",
    "permissions_request",
    "permissions_status",
    "kill_switch",
    "assistant_hide",
    "assistant_set_activity",
    "assistant_command",
    "assistant_activity",
    "assistant_push_to_talk",
    "assistant_take_commands",
    "walkthrough_log",
    "walkthrough_set",
    "pointer_clear",
    "tray_looking",
    "tool_policy_set",
    "tool_policy_get",
    "tool_approve",
    "tool_deny",
    "tool_execute",
    "tool_interrupt",
    "input_target",
    "tool_input_window",
    "tool_write_preview",
    "session_clear",
    "session_load",
    "session_save",
    "storage_check",
    "assistant_toggle",
};

// Core commands of the assistant panel that the main window may not call.
constexpr std::array<std::string_view, 3> kAssistantOnly{"assistant_activity", "assistant_command",
                                                         "assistant_push_to_talk"};
// Core commands both the main window and the assistant panel may call.
constexpr std::array<std::string_view, 3> kMainAndAssistant{"assistant_hide", "show_window", "talk_to_tessik"};

// The event channel, for every window.
constexpr std::array<std::string_view, 4> kEventCommands{"plugin:event|listen", "plugin:event|unlisten",
                                                         "plugin:event|emit", "plugin:event|emit_to"};
// Start at login and the folder picker, for the main window.
constexpr std::array<std::string_view, 4> kMainShellCommands{"plugin:autostart|enable", "plugin:autostart|disable",
                                                             "plugin:autostart|is_enabled", "plugin:dialog|open"};

// The events the pages send each other, with the window whose page owns
// each; the core may send some of them too ("walkthrough:next").
struct PageEvent {
  std::string_view event;
  std::string_view window;
};
constexpr std::array<PageEvent, 8> kPageEvents{{
    {"walkthrough:next", "walkthrough"},
    {"walkthrough:stop", "walkthrough"},
    {"walkthrough:state", "main"},
    {"assistant:run", "main"},
    {"assistant:approvals", "main"},
    {"assistant:killed", "main"},
    {"assistant:brand", "main"},
    {"assistant:ready", "assistant"},
}};

constexpr auto kShellCommands = [] {
  // The size follows the two lists, now 4 + 4 = 8, and i ends at 8, so no slot stays empty when
  // either list grows.
  std::array<std::string_view, kEventCommands.size() + kMainShellCommands.size()> all{};
  std::size_t i = 0;
  for (auto c : kEventCommands) all[i++] = c;
  for (auto c : kMainShellCommands) all[i++] = c;
  return all;
}();

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// The labels must be the ones in app_config.cpp's window table; a window added there gets no set,
// and so no command, until it is named here.
std::optional<PermissionSet> permission_set(std::string_view window_label) {
  if (window_label == "main") return PermissionSet::Main;
  if (window_label == "assistant") return PermissionSet::Assistant;
  if (window_label == "hud" || window_label == "pointer" || window_label == "walkthrough")
    return PermissionSet::Companion;
  return std::nullopt;
}

std::span<const std::string_view> core_commands() { return kCoreCommands; }
std::span<const std::string_view> shell_commands() { return kShellCommands; }

bool allowed(std::string_view window_label, std::string_view command) {
  const auto set = permission_set(window_label);
  if (!set) return false;
  // Checked before the sets are told apart, so a companion window passes here too. Which event is
  // sent is not looked at; may_emit() answers that.
  if (contains(kEventCommands, command)) return true;
  switch (*set) {
    case PermissionSet::Main:
      if (contains(kMainShellCommands, command)) return true;
      // The main window gets the whole core list less the assistant's own: "status" passes, while
      // "assistant_command" is in the core list and still refused.
      return contains(kCoreCommands, command) && !contains(kAssistantOnly, command);
    case PermissionSet::Assistant:
      // These two short lists are the panel's whole share of the core. They are not compared with
      // kCoreCommands, so a new core command stays closed to the panel until it is added to one of
      // them.
      return contains(kAssistantOnly, command) || contains(kMainAndAssistant, command);
    case PermissionSet::Companion:
      return false;
  }
  return false;
}

bool may_emit(std::string_view window_label, std::string_view event) {
  // Both halves must match one row: "main" may send "walkthrough:state", but "walkthrough" may
  // not, though it owns "walkthrough:next".
  return std::any_of(kPageEvents.begin(), kPageEvents.end(),
                     [&](const PageEvent& owned) { return owned.event == event && owned.window == window_label; });
}

}  // namespace tessik::desktop::context
