// The fixed global shortcuts and the one handler that every shortcut event
// reaches.
#pragma once

#include <array>

#include "desktop/platform/shortcut.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::startup {

// Hold to talk (the press also brings up the main window).
inline const platform::Shortcut kTalkShortcut{platform::kControl | platform::kShift, "Space"};
// The kill switch.
inline const platform::Shortcut kKillShortcut{platform::kControl | platform::kShift, "Escape"};
// The assistant panel.
inline const platform::Shortcut kAssistantShortcut{platform::kControl | platform::kAlt, "Space"};
// Registered only while an on-screen pointer marker shows; clears it.
inline const platform::Shortcut kEscapeShortcut{0, "Escape"};

// In the order they are registered at start-up.
inline const std::array<platform::Shortcut, 3> kFixedShortcuts{kTalkShortcut, kKillShortcut, kAssistantShortcut};

// Registers the fixed shortcuts; one that cannot be registered is reported
// on standard error and skipped.
void register_fixed_shortcuts(App& app);

// Routes one shortcut event: plain Escape to the pointer, then dictation
// first, then the fixed shortcuts.
void on_shortcut(App& app, const platform::Shortcut& shortcut, platform::KeyState state);

}  // namespace tessik::desktop::startup
