// What dictation uses of the application: the microphone, the application
// in front, the audit log, the event channel, the heads-up window, the
// global shortcuts and the threads its work runs on.
#pragma once

#include <string_view>

#include "desktop/dictation/services.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::dictation {

// Until the voice pipeline serves dictation, voice listening counts as not
// running and recognition on this computer answers `kNoRecognizer`.
Services app_services(App& app);

inline constexpr std::string_view kNoRecognizer =
    "speech recognition on this computer is not available yet; choose cloud transcription in the dictation "
    "settings";

}  // namespace tessik::desktop::dictation
