// The desktop application's entry: builds the application and runs its
// event loop.
#pragma once

#include <functional>

#include "desktop/app/hooks.h"
#include "desktop/commands/invocation.h"

namespace tessik::desktop::shell {

// What the composition root hands the shell: the hooks between the
// subsystems, and where every call of a page goes.
struct Wiring {
  Hooks hooks;
  std::function<void(App&, commands::Invocation, commands::Reply)> handle_call;
};

// Returns the process's exit status once the event loop has ended.
int run(Wiring wiring);

}  // namespace tessik::desktop::shell
