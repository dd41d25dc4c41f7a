// The echo-cancelling audio graph on the system's sound server: the reply
// player renders to the default output, whose audio is the echo canceller's
// reference, and the default microphone, recorded at 48 kHz, is cleaned
// against it before it reaches the tap.
#pragma once

#include <memory>

#include "platform/audio_host.h"
#include "voice/echo_canceller/hardware.h"

namespace tessik::voice::echo_canceller {

// The graph's fixed rate, for replies and the recorded input.
inline constexpr std::uint32_t kGraphRate = 48000;

HardwareFactory echo_cancelling_graph_factory(std::shared_ptr<platform::AudioHost> host);

}  // namespace tessik::voice::echo_canceller
