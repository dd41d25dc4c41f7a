// The audio graph the echo-cancelling worker drives: a microphone input
// cleaned of what the graph itself plays, and a reply player. The worker is
// written against this; the platform's graph implements it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "support/result.h"
#include "voice/echo_canceller/engine_command.h"
#include "voice/echo_canceller/microphone_tap.h"
#include "voice/threads/channel.h"

namespace tessik::voice::echo_canceller {

class Hardware {
 public:
  virtual ~Hardware() = default;
  // The rate of the processed input in Hz; "No microphone is available."
  // when the input has no usable format.
  virtual Result<std::uint32_t> input_rate() = 0;
  // Starts delivering the processed input to `tap` (through `tap_input`).
  virtual Status install_tap(std::shared_ptr<MicrophoneTap> tap) = 0;
  virtual void remove_tap() = 0;
  // Starts the graph and its player, when they do not run.
  virtual Status start() = 0;
  // Queues 48 kHz mono samples on the player; once heard, `Played` with
  // `id` is posted on `commands`.
  virtual Status schedule(std::uint64_t id, std::vector<float> samples, Sender<Command> commands) = 0;
  virtual bool is_running() = 0;
  // Drops what the player holds and silences it; it must be started again.
  virtual void stop_player() = 0;
  virtual void stop_engine() = 0;
};

// Builds a graph; `commands` lets it post completions and configuration changes.
using HardwareFactory = std::function<Result<std::unique_ptr<Hardware>>(Sender<Command> commands)>;

}  // namespace tessik::voice::echo_canceller
