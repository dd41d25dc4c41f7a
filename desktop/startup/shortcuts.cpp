/*
 * Registers the fixed shortcuts one at a time, so a refused one does not hold back the rest, and
 * passes each shortcut event to the hook it belongs to.
 */
#include "desktop/startup/shortcuts.h"

#include <fmt/format.h>

#include <cstdio>

#include "desktop/app/app.h"
#include "desktop/startup/main_window.h"

namespace tessik::desktop::startup {

using platform::KeyState;

void register_fixed_shortcuts(App& app) {
  for (const auto& shortcut : kFixedShortcuts) {
    if (auto registered = app.shortcuts.register_shortcut(shortcut); !registered)
      fmt::print(stderr, "global shortcut {} unavailable: {}\n", platform::text(shortcut), registered.error());
  }
}

void on_shortcut(App& app, const platform::Shortcut& shortcut, KeyState state) {
  if (shortcut == kEscapeShortcut) {
    // Never offered to dictation.
    if (state == KeyState::Pressed) app.hooks.clear_pointer(app, pointer::ClearReason::Escape);
    return;
  }
  // A true result means dictation took the event, so a combination that it shares with a fixed
  // shortcut has no second effect.
  if (app.hooks.dictation_shortcut(app, shortcut, state)) return;
  if (shortcut == kAssistantShortcut) {
    if (state == KeyState::Pressed) app.hooks.toggle_assistant(app);
  } else if (shortcut == kKillShortcut) {
    if (state == KeyState::Pressed) app.hooks.set_kill_switch(app, true);
  } else if (shortcut == kTalkShortcut) {
    if (state == KeyState::Pressed) show_main_window(app);
    // Called for the release too, with false, so that talking ends when the key is let go; the
    // window comes up on the press alone.
    app.hooks.push_to_talk(app, state == KeyState::Pressed);
  }
}

}  // namespace tessik::desktop::startup
