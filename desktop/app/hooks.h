// What a subsystem reaches in another subsystem through one hook each, so
// that neither includes the other and tests can put a double in its place:
// the screen indicator and the pointer overlay on the tool runtime, the
// model router, dictation, the agent runner, the kill switch, the
// walkthrough controls, the assistant panel, voice push-to-talk and the
// voice runtime as dictation uses it.
//
// The composition root (desktop/composition/) fills every hook with the
// real function; a hook left empty must not be called.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/platform/shortcut.h"
#include "pointer/clear_reason.h"
#include "support/result.h"

namespace tessik::desktop {

struct App;

struct Hooks {
  // The menu-bar "looking at your screen" indicator and the pointer overlay,
  // attached to the tool runtime. Cannot fail.
  std::function<void(App&)> attach_looking;
  std::function<void(App&)> attach_pointer;
  // Opens the router manager with "local-router.json"; an error ends
  // start-up.
  std::function<Status(App&)> open_local_router;
  // Loads the dictation settings and registers its hotkeys; fails only when
  // the configuration folder cannot be found.
  std::function<Status(App&)> start_dictation;
  // Offers a shortcut event to dictation; true when it was one of its
  // hotkeys.
  std::function<bool(App&, const platform::Shortcut&, platform::KeyState)> dictation_shortcut;
  // Whether a dictation hotkey now holds this combination.
  std::function<bool(App&, const platform::Shortcut&)> dictation_takes;
  // The dictation hotkeys changed: the menu's labels that name shortcuts
  // follow.
  std::function<void(App&)> dictation_hotkeys_changed;

  // (Re)starts the agent loop for the stored credentials and folders.
  std::function<Status(App&)> start_runner;

  // The kill switch as the menu and its shortcut drive it.
  std::function<void(App&, bool)> set_kill_switch;
  // Hides the walkthrough controls when the kill switch turns on.
  std::function<void(App&)> hide_walkthrough;
  // Clears the on-screen pointer marker, with the reason (escape).
  std::function<void(App&, pointer::ClearReason)> clear_pointer;
  // Shows or hides the assistant panel.
  std::function<void(App&)> toggle_assistant;
  // Voice push-to-talk, pressed or released.
  std::function<void(App&, bool)> push_to_talk;
  // Voice as dictation uses it: listening paused around a recording (true
  // when it was listening) and resumed after, and a recording turned into
  // text on this computer (whisper mode raises quiet speech first).
  std::function<Result<bool>(App&)> pause_listening;
  std::function<Status(App&)> resume_listening;
  std::function<Result<std::string>(App&, std::vector<float> samples, bool whisper_mode)> transcribe_for_dictation;
  // Why a recording cannot be turned into text on this computer now (a
  // speech model not downloaded), or none.
  std::function<std::optional<std::string>(App&)> speech_unavailable;
};

}  // namespace tessik::desktop
