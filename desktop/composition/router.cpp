/*
 * Answers a page's call: refused by permission, served from the shell's table, or passed to the
 * core dispatcher, in that order.
 */
#include "desktop/composition/router.h"

#include "desktop/commands/dispatcher.h"
#include "desktop/commands/shell_commands.h"
#include "desktop/composition/command_table.h"
#include "desktop/context/command_permission_sets.h"

namespace tessik::desktop::composition {

using commands::Invocation;
using commands::Reply;

void handle_call(App& app, Invocation call, Reply reply) {
  if (!context::allowed(call.window, call.command)) return reply(fail("Command {} not allowed by ACL", call.command));
  // A name found here does not reach the core's table, even if it stands in both.
  for (const auto& shell : commands::shell_command_table())
    if (shell.name == call.command) return shell.body(app, call, std::move(reply));
  commands::dispatch(app, command_table(), std::move(call), std::move(reply));
}

}  // namespace tessik::desktop::composition
