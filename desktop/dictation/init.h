// Dictation in the application: start-up, the shortcut hook, and the
// services it is built over.
#pragma once

#include "desktop/dictation/services.h"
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

// What dictation uses of the application. Until the voice pipeline serves
// dictation, voice listening counts as not running and recognition
// answers with `kNoRecognizer`.
Services app_services(App& app);

inline constexpr std::string_view kNoRecognizer =
    "speech recognition on this computer is not available yet; choose cloud transcription in the dictation "
    "settings";

}  // namespace tessik::desktop::dictation
