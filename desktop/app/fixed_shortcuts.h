// The application's fixed global shortcuts. Dictation's hotkeys are the
// user's own and live with dictation.
#pragma once

#include <array>

#include "desktop/platform/shortcut.h"

namespace tessik::desktop {

// Hold to talk (the press also brings up the main window).
inline const platform::Shortcut kTalkShortcut{platform::kControl | platform::kShift, "Space"};
// The kill switch.
inline const platform::Shortcut kKillShortcut{platform::kControl | platform::kShift, "Escape"};
// The assistant panel, unless a dictation hotkey takes the combination.
inline const platform::Shortcut kAssistantShortcut{platform::kControl | platform::kAlt, "Space"};
// Registered only while an on-screen pointer marker shows; clears it.
inline const platform::Shortcut kEscapeShortcut{0, "Escape"};

// In the order they are registered at start-up.
inline const std::array<platform::Shortcut, 3> kFixedShortcuts{kTalkShortcut, kKillShortcut, kAssistantShortcut};

}  // namespace tessik::desktop
