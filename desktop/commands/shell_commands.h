// The shell's own commands, which the pages reach by their "plugin:" keys:
// the event channel (listen, unlisten, emit, emit_to; a page emits only the
// events its window owns), start at login (enable, disable, is_enabled) and
// the folder picker (dialog open).
#pragma once

#include <span>
#include <string_view>

#include "desktop/commands/invocation.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::commands {

// A shell command answers through `reply`, now or later (the folder picker
// answers when the user closes the dialog).
using ShellBody = void (*)(App& app, const Invocation& call, Reply reply);

struct ShellCommand {
  std::string_view name;
  ShellBody body;
};

std::span<const ShellCommand> shell_command_table();

}  // namespace tessik::desktop::commands
