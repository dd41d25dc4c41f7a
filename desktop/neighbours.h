// What start-up, the menu, the shortcuts and the commands reach through one
// hook each, so tests can put a double in its place: the screen indicator
// and the pointer overlay on the tool runtime, the model router, dictation,
// the agent runner, the kill switch, the walkthrough controls, the assistant
// panel and voice push-to-talk.
//
// Until a subsystem is part of the build its hook does the least the shell
// needs: nothing to open, nothing registered.
#pragma once

#include <functional>

#include "desktop/assistant/assistant_panel.h"
#include "desktop/dictation/init.h"
#include "desktop/kill_switch/kill_switch.h"
#include "desktop/platform/shortcut.h"
#include "desktop/runner/runner.h"
#include "desktop/startup/tray_menu.h"
#include "desktop/voice/push_to_talk.h"
#include "pointer/clear_reason.h"
#include "support/result.h"

namespace tessik::desktop {

struct App;

// Ends the walkthrough's controls for the kill switch: hides the strip,
// disables the menu's "Next step", gives markers their usual hold again and
// dismisses a marker still shown.
void hide_walkthrough_controls(App& app);

// Installs the menu-bar "looking at your screen" indicator on the tool
// runtime that setup opened.
void attach_looking_indicator(App& app);

// Installs the pointer overlay, the window that draws on-screen markers, as
// the pointer sink of the tool runtime that setup opened.
void attach_pointer_overlay(App& app);

// Opens the router manager over the tool runtime that setup opened.
Status open_router_manager(App& app);

// Removes the on-screen pointer marker through the tool runtime, if it is
// open.
void clear_pointer_marker(App& app, pointer::ClearReason reason);

struct Neighbours {
  // The menu-bar "looking at your screen" indicator and the pointer overlay,
  // attached to the tool runtime. Cannot fail.
  std::function<void(App&)> attach_looking = attach_looking_indicator;
  std::function<void(App&)> attach_pointer = attach_pointer_overlay;
  // Opens the router manager with "local-router.json"; an error ends
  // start-up.
  std::function<Status(App&)> open_local_router = open_router_manager;
  // Loads the dictation settings and registers its hotkeys; fails only when
  // the configuration folder cannot be found.
  std::function<Status(App&)> start_dictation = dictation::init;
  // Offers a shortcut event to dictation; true when it was one of its
  // hotkeys.
  std::function<bool(App&, const platform::Shortcut&, platform::KeyState)> dictation_shortcut = dictation::on_shortcut;
  // The dictation hotkeys changed: the menu's labels that name shortcuts
  // follow.
  std::function<void(App&)> dictation_hotkeys_changed = startup::refresh_tray_labels;

  // (Re)starts the agent loop for the stored credentials and folders.
  std::function<Status(App&)> start_runner = runner::start_runner;

  // The kill switch as the menu and its shortcut drive it.
  std::function<void(App&, bool)> set_kill_switch = kill_switch::set_kill_switch;
  // Hides the walkthrough controls when the kill switch turns on.
  std::function<void(App&)> hide_walkthrough = hide_walkthrough_controls;
  // Clears the on-screen pointer marker, with the reason (escape).
  std::function<void(App&, pointer::ClearReason)> clear_pointer = clear_pointer_marker;
  // Shows or hides the assistant panel.
  std::function<void(App&)> toggle_assistant = assistant::toggle;
  // Voice push-to-talk, pressed or released.
  std::function<void(App&, bool)> push_to_talk = voice::global_push_to_talk;
};

}  // namespace tessik::desktop
