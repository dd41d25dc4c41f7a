// The desktop application's entry: builds the application and runs its
// event loop.
#pragma once

namespace tessik::desktop::shell {

// Returns the process's exit status once the event loop has ended.
int run();

}  // namespace tessik::desktop::shell
