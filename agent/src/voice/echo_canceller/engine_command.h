// What the echo-cancelling engine's worker thread is asked to do. Every
// other thread only posts these; the worker alone touches the audio graph.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "support/result.h"
#include "voice/audio/sample_ring.h"
#include "voice/threads/channel.h"

namespace tessik::voice::echo_canceller {

namespace command {
struct Start {
  Sender<Status> reply;
};
struct Schedule {
  std::vector<float> samples;  // mono, 48 kHz
  std::uint64_t id = 0;
};
struct Flush {};
struct Played {
  std::uint64_t id = 0;
};
struct OpenMic {
  Sender<Status> reply;
  SampleProducer producer;
  std::function<void(std::string)> on_error;
};
struct CloseMic {};
struct ConfigurationChanged {};
struct Shutdown {};
}  // namespace command

using Command = std::variant<command::Start, command::Schedule, command::Flush, command::Played, command::OpenMic,
                             command::CloseMic, command::ConfigurationChanged, command::Shutdown>;

}  // namespace tessik::voice::echo_canceller
