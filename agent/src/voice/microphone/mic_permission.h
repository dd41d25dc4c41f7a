// The microphone permission: learning it, and asking for it before recording.
#pragma once

#include <chrono>

#include "platform/mic_access.h"
#include "support/result.h"
#include "voice/microphone/mic_error.h"

namespace tessik::voice {

// How long the user may take to answer the permission prompt.
inline constexpr std::chrono::seconds kMicPromptLimit{120};

// Makes sure the application may record, asking the user when the system
// has not decided yet and waiting up to `limit` for the answer (an answer
// that comes later is dropped).
support::Result<void, MicError> ensure_mic_access(platform::MicAccess& access,
                                                  std::chrono::milliseconds limit = kMicPromptLimit);

// The current permission, found without asking the user.
MicPermission mic_permission(platform::MicAccess& access);

}  // namespace tessik::voice
