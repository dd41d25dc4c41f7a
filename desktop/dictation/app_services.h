// What dictation uses of the application: the microphone, the application
// in front, the audit log, the event channel, the heads-up window, the
// global shortcuts and the threads its work runs on.
#pragma once

#include "desktop/dictation/services.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::dictation {

// The application's services for dictation: the microphone, the focused
// application, and the voice runtime, which pauses listening around a
// recording and transcribes on this computer.
Services app_services(App& app);

}  // namespace tessik::desktop::dictation
