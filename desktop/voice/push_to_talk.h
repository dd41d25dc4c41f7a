// Push-to-talk from the shortcut and the assistant panel: the press and
// release are queued for thread "voice-hotkey", which builds and starts the
// pipeline when needed and forwards each change; a repeated value (the key's
// auto-repeat) is dropped.
#pragma once

#include "voice/threads/channel.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::voice {

// Queues one press (true) or release (false); never blocks. The first call
// starts the worker.
void global_push_to_talk(App& app, bool pressed);

// The worker's body: handles the events in order until the channel ends.
void push_to_talk_worker(App& app, tessik::voice::Receiver<bool> events);

}  // namespace tessik::desktop::voice
