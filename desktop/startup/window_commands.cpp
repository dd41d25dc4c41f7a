/*
 * Each command does its work through the app and returns nullptr as its outcome, even when the
 * main window could not be shown, since show_main_window drops that failure.
 */
#include "desktop/startup/window_commands.h"

#include "desktop/app/app.h"
#include "desktop/startup/main_window.h"

namespace tessik::desktop::startup {

using commands::Invocation;
using commands::Outcome;

Outcome show_window(App& app, const Invocation&) {
  startup::show_main_window(app);
  return nullptr;
}

Outcome assistant_toggle(App& app, const Invocation&) {
  app.hooks.toggle_assistant(app);
  return nullptr;
}

Outcome talk_to_tessik(App& app, const Invocation&) {
  startup::show_main_window(app);
  app.events.emit("hotkey", nullptr);
  return nullptr;
}

}  // namespace tessik::desktop::startup
