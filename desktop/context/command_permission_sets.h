// The command permission sets: which window may call which command. Every
// call of a page is checked against the set of the window that sent it
// before any handler sees it.
//
// Three sets: the main window's, the assistant panel's, and the companion
// set shared by the heads-up, pointer and walkthrough windows. The companion
// pages may use the event channel but call no command of the core; showing,
// hiding and placing windows always goes through a core command.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace tessik::desktop::context {

enum class PermissionSet { Main, Assistant, Companion };

// The set of a window label; none for a label the configuration lacks.
std::optional<PermissionSet> permission_set(std::string_view window_label);

// The core's 73 commands, in the order of the dispatcher's table.
std::span<const std::string_view> core_commands();

// The shell's own commands ("plugin:event|listen") that some set allows.
std::span<const std::string_view> shell_commands();

// True when the window may call the command (a core command by its name, a
// shell command by its "plugin:" key). Unknown names are never allowed.
bool allowed(std::string_view window_label, std::string_view command);

// True when a page of the window may send the event over the channel (to
// every window or to one): only the events the pages pass among themselves,
// each by the one page that owns it. The core's own events ("kill-switch",
// "voice:transcript", "dictation:transcript", ...) never come from a page,
// so no page can make another act on one.
bool may_emit(std::string_view window_label, std::string_view event);

}  // namespace tessik::desktop::context
