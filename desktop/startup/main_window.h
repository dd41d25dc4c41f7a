// Bringing up the main window, from the menu, the shortcuts and commands.
#pragma once

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::startup {

// Shows the main window and gives it keyboard focus; failures are ignored.
void show_main_window(App& app);

}  // namespace tessik::desktop::startup
