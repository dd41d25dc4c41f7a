// An engine that plays whole reply buffers itself and reports each one back
// once it has been heard (the echo-cancelling engine), and its reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/result.h"

namespace tessik::voice {

class PlaybackEngine {
 public:
  virtual ~PlaybackEngine() = default;
  // The rate of every buffer given to `schedule` (mono f32); constant.
  virtual std::uint32_t sample_rate() const = 0;
  // Makes sure the engine can play now; returns at once when it runs, may
  // block while it starts. The error is shown to the user as it is.
  virtual Status prepare() = 0;
  // Queues a buffer after every earlier one not flushed. Must not block.
  // Later exactly one Played report carries `id` (after a Failed one when
  // playing it failed).
  virtual void schedule(std::uint64_t id, std::vector<float> samples) = 0;
  // Drops every buffer not yet heard and stops sound at once. Must not block.
  virtual void flush() = 0;
  // Whether the microphone signal is echo-cancelled against this output.
  virtual bool cancels_echo() const = 0;
};

struct EngineReport {
  enum class Kind { Played, Failed };
  Kind kind;
  std::uint64_t id = 0;  // Played: the buffer that finished (or was given up)
  std::string text;      // Failed: what went wrong, for the user

  static EngineReport played(std::uint64_t id) { return {Kind::Played, id, {}}; }
  static EngineReport failed(std::string text) { return {Kind::Failed, 0, std::move(text)}; }
};

}  // namespace tessik::voice
