// Dictation in the application: start-up and the shortcut hook, as the
// shell's start-up and shortcut handler call them.
#pragma once

#include "desktop/platform/shortcut.h"
#include "support/result.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::dictation {

// Loads "dictation.json" (the defaults, and the reason as the hotkey error,
// when it cannot be used), keeps the dictation state in the application and
// registers the hotkeys. Fails only when the configuration folder cannot be
// found.
Status init(App& app);

// Offered every shortcut event but plain Escape: true when it was a
// dictation hotkey, whose begin or end is then queued.
bool on_shortcut(App& app, const platform::Shortcut& shortcut, platform::KeyState state);

}  // namespace tessik::desktop::dictation
