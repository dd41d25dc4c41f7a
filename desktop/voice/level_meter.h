// The microphone level for the assistant panel: thread "voice-level" sends
// "voice:level" to the "assistant" window 20 times a second while the panel
// is visible and the pipeline listens, and one silent level when that stops.
#pragma once

#include <memory>

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::voice {

struct VoiceRuntime;

// Starts the meter the first time in the process; later calls do nothing.
void start_level_meter(App& app);

// One tick of the meter; `sent` says a level went out on the previous tick.
void level_tick(App& app, VoiceRuntime& runtime, bool window_visible, bool& sent);

}  // namespace tessik::desktop::voice
