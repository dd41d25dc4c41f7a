// The output back end the voice pipeline speaks through: the device player,
// or the scheduled player over the echo-cancelling engine.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "support/result.h"
#include "voice/playback/player.h"
#include "voice/playback/scheduled_player.h"

namespace tessik::voice {

class AudioOutput {
 public:
  explicit AudioOutput(Player player) : backend_(std::move(player)) {}
  explicit AudioOutput(ScheduledPlayer player) : backend_(std::move(player)) {}

  // Whether reply audio is still to be heard.
  bool is_active() const;
  // Ends the current reply (every live utterance reported Cancelled) and
  // returns the new generation.
  std::uint64_t stop();
  std::uint64_t current_generation() const;
  bool begin(std::uint64_t generation, std::string_view utterance);
  // Hands mono samples at `sample_rate` to the back end, resampled to its
  // rate; an empty run with `last` ends the utterance. False: the generation
  // is stale.
  Result<bool> enqueue(std::uint64_t generation, std::string_view utterance, std::span<const float> samples,
                       std::uint32_t sample_rate, bool last);
  // The output level for echo gating.
  float level() const;
  const std::string& device_name() const;
  bool cancels_echo() const;

  Player* device() { return std::get_if<Player>(&backend_); }
  ScheduledPlayer* scheduled() { return std::get_if<ScheduledPlayer>(&backend_); }

 private:
  std::variant<Player, ScheduledPlayer> backend_;
};

}  // namespace tessik::voice
