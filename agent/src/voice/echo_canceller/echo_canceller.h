// Removes from the microphone signal what the speakers play: the played
// audio is given as the reference, the recorded audio is cleaned against it.
// Both run in 10 ms blocks; pieces of any size are gathered into blocks.
//
// The canceller learns the room from what it plays. Until it has heard a
// second of sound played, it cannot yet take the echo out, so while anything
// plays in that time the microphone is given as silence: a first reply is
// never taken for someone speaking over it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "support/result.h"

namespace tessik::voice::echo_canceller {

class EchoCanceller {
 public:
  // Mono audio at `sample_rate` (8000, 16000, 32000 or 48000 Hz).
  static Result<std::unique_ptr<EchoCanceller>> create(std::uint32_t sample_rate);
  ~EchoCanceller();

  // What the speakers play, as it is handed to them.
  void reference(std::span<const float> played);
  // The recorded audio; the cleaned audio of every block it completes is
  // appended to `cleaned`.
  void clean(std::span<const float> recorded, std::vector<float>& cleaned);
  // The time from handing audio to the speakers to recording it again.
  void set_delay_ms(int delay_ms);

 private:
  struct Processor;
  explicit EchoCanceller(std::unique_ptr<Processor> processor, std::size_t block);

  std::unique_ptr<Processor> processor_;
  const std::size_t block_;
  std::mutex mutex_;  // the processor takes one call at a time
  std::vector<float> played_;
  std::vector<float> recorded_;
  std::vector<float> block_out_;
  int delay_ms_ = 0;
  std::size_t blocks_heard_ = 0;  // blocks of the reference with sound in them
  std::size_t playing_for_ = 0;   // blocks of the recording the last sound played may still reach
};

}  // namespace tessik::voice::echo_canceller
