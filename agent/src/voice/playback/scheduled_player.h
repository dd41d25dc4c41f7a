// The scheduled back end of reply playback: hands whole reply buffers to a
// PlaybackEngine and follows its reports on the thread "voice-played".
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "support/result.h"
#include "support/time.h"
#include "voice/playback/playback_engine.h"
#include "voice/playback/player_event.h"
#include "voice/playback/scheduled_queue.h"
#include "voice/threads/channel.h"

namespace tessik::voice {

class ScheduledPlayer {
 public:
  // `reports` is the receiving end of the engine's report channel;
  // `device_name` the output device the engine plays through (may be empty).
  static Result<ScheduledPlayer> create(
      std::shared_ptr<PlaybackEngine> engine, Receiver<EngineReport> reports, std::string device_name,
      PlayerEventSink sink, std::shared_ptr<const support::Clock> clock = std::make_shared<support::MonotonicClock>());

  ScheduledPlayer(ScheduledPlayer&&) noexcept;
  ScheduledPlayer& operator=(ScheduledPlayer&&) = delete;
  ScheduledPlayer(const ScheduledPlayer&) = delete;
  // Cancels what is queued (reported Cancelled, the engine flushed) and ends
  // both threads.
  ~ScheduledPlayer();

  // Queues `samples` (mono f32 at `sample_rate`) for the utterance, resampled
  // to the engine's rate. False when `generation` is stale (nothing done); an
  // error when the engine cannot play (nothing queued).
  Result<bool> enqueue(std::uint64_t generation, std::string_view utterance, std::span<const float> samples,
                       std::uint32_t sample_rate, bool last);

  ScheduledQueue& queue() const { return *queue_; }
  PlaybackEngine& engine() const { return *engine_; }
  const std::string& device_name() const { return device_name_; }

 private:
  ScheduledPlayer(std::string device_name, std::shared_ptr<ScheduledQueue> queue,
                  std::shared_ptr<PlaybackEngine> engine, ChannelCloser<EngineReport> reports_closer,
                  std::thread dispatcher, std::thread completions);

  std::string device_name_;
  std::shared_ptr<ScheduledQueue> queue_;
  std::shared_ptr<PlaybackEngine> engine_;
  std::optional<ChannelCloser<EngineReport>> reports_closer_;
  std::thread dispatcher_;
  std::thread completions_;
};

}  // namespace tessik::voice
