// The `set_allowed_folders` command: checks a new list of folders, stores it
// as given, and brings a running agent loop in line with it.
#pragma once

#include "desktop/commands/invocation.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::tools {

// Argument "folders" (list of paths); replies the new status.
commands::Outcome set_allowed_folders_command(App& app, const commands::Invocation& call);

}  // namespace tessik::desktop::tools
