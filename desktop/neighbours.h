// What the shell uses of subsystems that live elsewhere: the screen
// indicator and the pointer overlay on the tool runtime, the model router,
// dictation, the device credentials, the agent runner, the kill switch, the
// walkthrough controls, the assistant panel and voice push-to-talk. Each is
// one hook here, so start-up and the commands reach them in one place, and
// tests replace them.
//
// Until a subsystem is part of the build its hook does the least the shell
// needs: nothing to open, nothing registered, no device paired.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "desktop/kill_switch/kill_switch.h"
#include "desktop/platform/shortcut.h"
#include "pointer/clear_reason.h"
#include "support/result.h"

namespace tessik::desktop {

struct App;

// Until the assistant panel is part of the build: hides its window when it
// shows, else shows it and tells its page ("assistant:shown").
void show_or_hide_assistant(App& app);

// Until the walkthrough is part of the build: hides its window and disables
// the menu's "Next step".
void hide_walkthrough_controls(App& app);

// Opens the router manager over the tool runtime that setup opened.
Status open_router_manager(App& app);

// Removes the on-screen pointer marker through the tool runtime, if it is
// open.
void clear_pointer_marker(App& app, pointer::ClearReason reason);

// The parts of the stored device credentials that the pages may see (never
// the token).
struct PairedDevice {
  std::string api_url;
  std::string device_id;
  std::string workspace_id;
};

struct Neighbours {
  // The menu-bar "looking at your screen" indicator and the pointer overlay,
  // attached to the tool runtime. Cannot fail.
  std::function<void(App&)> attach_looking = [](App&) {};
  std::function<void(App&)> attach_pointer = [](App&) {};
  // Opens the router manager with "local-router.json"; an error ends
  // start-up.
  std::function<Status(App&)> open_local_router = open_router_manager;
  // Loads the dictation settings and registers its hotkeys; fails only when
  // the configuration folder cannot be found.
  std::function<Status(App&)> start_dictation = [](App&) { return Status{}; };
  // Offers a shortcut event to dictation; true when it was one of its
  // hotkeys.
  std::function<bool(App&, const platform::Shortcut&, platform::KeyState)> dictation_shortcut =
      [](App&, const platform::Shortcut&, platform::KeyState) { return false; };

  // The stored device credentials: none when this computer is not paired.
  std::function<Result<std::optional<PairedDevice>>(App&)> load_credentials =
      [](App&) -> Result<std::optional<PairedDevice>> { return std::optional<PairedDevice>{}; };
  // (Re)starts the agent loop for the stored credentials and folders.
  std::function<Status(App&)> start_runner = [](App&) -> Status { return fail("this Mac is not paired"); };

  // The kill switch as the menu and its shortcut drive it.
  std::function<void(App&, bool)> set_kill_switch = kill_switch::set_kill_switch;
  // Hides the walkthrough controls when the kill switch turns on.
  std::function<void(App&)> hide_walkthrough = hide_walkthrough_controls;
  // Clears the on-screen pointer marker, with the reason (escape).
  std::function<void(App&, pointer::ClearReason)> clear_pointer = clear_pointer_marker;
  // Shows or hides the assistant panel.
  std::function<void(App&)> toggle_assistant = show_or_hide_assistant;
  // Voice push-to-talk, pressed or released.
  std::function<void(App&, bool)> push_to_talk = [](App&, bool) {};
};

}  // namespace tessik::desktop
