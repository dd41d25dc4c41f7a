/*
 * Checks the window's permission first, then tries the shell's commands, and hands the remaining
 * names to the dispatcher.
 */
#include "desktop/commands/router.h"

#include "desktop/commands/command_table.h"
#include "desktop/commands/dispatcher.h"
#include "desktop/commands/shell_commands.h"
#include "desktop/context/permissions.h"

namespace tessik::desktop::commands {

void handle_call(App& app, Invocation call, Reply reply) {
  if (!context::allowed(call.window, call.command)) return reply(fail("Command {} not allowed by ACL", call.command));
  // Bodies get a reference to this function's own call, so one that answers later must copy what
  // it needs.
  for (const auto& shell : shell_command_table())
    if (shell.name == call.command) return shell.body(app, call, std::move(reply));
  dispatch(app, command_table(), std::move(call), std::move(reply));
}

}  // namespace tessik::desktop::commands
