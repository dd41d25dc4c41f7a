// The book of reply utterances and buffers handed to a PlaybackEngine: turns
// the engine's reports into Started/Finished/Cancelled events and tells how
// loud the output is, for echo gating.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/time.h"
#include "voice/playback/playback_engine.h"
#include "voice/playback/player_event.h"
#include "voice/threads/channel.h"

namespace tessik::voice {

class ScheduledQueue {
 public:
  // `clock` measures the output level's decay (milliseconds, monotonic).
  static std::pair<std::shared_ptr<ScheduledQueue>, Receiver<PlayerEvent>> create(
      std::shared_ptr<PlaybackEngine> engine, std::shared_ptr<const support::Clock> clock);

  // Cancels every live utterance (each reported Cancelled), flushes the
  // engine and returns the new generation.
  std::uint64_t stop();
  bool begin(std::uint64_t generation, std::string_view utterance);
  // Samples at the engine's rate; an empty run is a marker the engine never
  // sees. False when `generation` is not current.
  bool enqueue(std::uint64_t generation, std::string_view utterance, std::vector<float> samples, bool last);
  // The engine has played buffer `id` (and everything before it).
  void on_played(std::uint64_t id);
  // Sends an event in order with the others (an engine failure).
  void report(PlayerEvent event);
  // The level of what plays now, or a decay of the last one heard.
  float output_rms() const;
  bool has_live() const;
  std::uint64_t current_generation() const { return current_generation_.load(std::memory_order_acquire); }
  void close_events() const { events_closer_.close(); }

  ScheduledQueue(std::shared_ptr<PlaybackEngine> engine, std::shared_ptr<const support::Clock> clock,
                 Sender<PlayerEvent> events, ChannelCloser<PlayerEvent> closer);

 private:
  using Utterance = std::shared_ptr<const std::string>;
  struct Scheduled {
    Utterance utterance;
    std::uint64_t id = 0;
    float rms = 0.0f;
    bool empty = false;
    bool last = false;
  };
  struct Live {
    Utterance utterance;
    bool started = false;
  };

  // All under the lock.
  void advance();
  void finish(const Utterance& utterance);
  void heard(const Scheduled& entry);

  const std::shared_ptr<PlaybackEngine> engine_;
  const std::shared_ptr<const support::Clock> clock_;
  Sender<PlayerEvent> events_;
  ChannelCloser<PlayerEvent> events_closer_;
  mutable std::mutex mutex_;
  std::deque<Scheduled> scheduled_;
  std::vector<Live> live_;
  float fade_level_ = 0.0f;
  std::optional<std::uint64_t> fade_since_ms_;
  std::uint64_t generation_ = 0;
  std::uint64_t next_id_ = 0;
  std::atomic<std::uint64_t> current_generation_{0};
};

}  // namespace tessik::voice
