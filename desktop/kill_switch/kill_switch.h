// The kill switch as the shell drives it. It has three entries: the menu's
// "Pause" and "Resume" items and Ctrl+Shift+Escape go through
// `set_kill_switch`, which notes the change in the activity list and tells
// every window ("kill-switch"); the main window's `kill_switch` command only
// replies the new policy to the page that asked. All three hide the
// walkthrough controls when they turn the switch on.
//
// Rules that were not read at start (the file did not read) hold the switch
// on: turning it off reads the file again and puts its rules in force
// first, and refuses, the switch left on, while the file still does not
// read.
#pragma once

#include "desktop/commands/invocation.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::kill_switch {

inline constexpr const char* kKillSwitchEvent = "kill-switch";

// Turns the switch on or off for the menu and the shortcut. A switch that
// could not be saved is still reported: the entry carries the failure, and
// the event the switch's real state.
void set_kill_switch(App& app, bool enabled);

// `kill_switch`: "enabled"; replies the tool policy with the switch as it is
// now. No activity entry, no event.
commands::Outcome kill_switch_command(App& app, const commands::Invocation& call);

}  // namespace tessik::desktop::kill_switch
