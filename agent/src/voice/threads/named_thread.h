// Starting the voice subsystem's named threads, with the failure as a value.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "support/result.h"

namespace tessik::voice {

// Starts `body` on a new thread carrying `name` (at most 15 bytes are kept).
// Fails with the system's reason when no thread can be made.
Result<std::thread> start_named_thread(std::string name, std::function<void()> body);

// Joins `thread` unless it is the calling thread (an owner destroyed from its
// own callback), which is detached instead: it ends right after.
void join_or_detach(std::thread& thread);

}  // namespace tessik::voice
