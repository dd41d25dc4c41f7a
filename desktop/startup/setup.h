// The setup step: runs once on the main thread when the event loop is
// ready, and creates the shell's shared state in a fixed order. The first
// step that fails ends start-up with its error.
#pragma once

#include "support/result.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::startup {

// 1. the application state (where "settings.json" lives, an empty runner
//    slot, an empty activity list);
// 2. the tool runtime; 3. the looking indicator; 4. the pointer overlay;
// 5. the model router; 6. dictation and its hotkeys;
// 7. the menu-bar icon and its menu; 8. the fixed global shortcuts;
// 9. the agent loop, when this computer is paired and a folder is allowed.
Status setup(App& app);

// Runs the setup step. When it fails, start-up ends: the error goes to
// standard error, and to the person in a dialog that names the file in the
// way and what to do (started from a menu or at login, nobody reads
// standard error); the application ends with status 1 once it is closed.
// Whether start-up ran to its end.
bool start(App& app);

}  // namespace tessik::desktop::startup
