// The `tool_interrupt` command: the main window's page stopped one of its
// assistant replies, so the tool calls that carry the reply's run id stop,
// as those of a reply the voice conversation cancels do.
#pragma once

#include "desktop/commands/invocation.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::tools {

// "runId", checked as every run id is; replies null. A reply with no call
// running is still marked, so a later interrupt stops its calls too.
commands::Outcome tool_interrupt_command(App& app, const commands::Invocation& call);

}  // namespace tessik::desktop::tools
