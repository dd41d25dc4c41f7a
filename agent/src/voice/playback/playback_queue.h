// The reply audio of the device back end: chunks at the device rate that the
// render callback plays in order, with Started/Finished/Cancelled per
// utterance, a 5 ms fade when stopped, and the output level for echo gating.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "voice/playback/player_event.h"
#include "voice/threads/channel.h"

namespace tessik::voice {

class PlaybackQueue {
 public:
  // The queue for a device running at `sample_rate`, and the receiving end
  // of its events.
  static std::pair<std::shared_ptr<PlaybackQueue>, Receiver<PlayerEvent>> create(std::uint32_t sample_rate);

  // Renders the next `out.size()` mono samples; called only by the render callback.
  void fill(std::span<float> out);
  // Cancels every queued utterance (each reported Cancelled), fades out what
  // was playing over 5 ms, and returns the new generation.
  std::uint64_t stop();
  // Makes the utterance live; false when `generation` is not current.
  bool begin(std::uint64_t generation, std::string_view utterance);
  // Queues samples at `sample_rate()`; an empty run with `last` ends the
  // utterance. False (the samples dropped) when `generation` is not current.
  bool enqueue(std::uint64_t generation, std::string_view utterance, std::vector<float> samples, bool last);
  // Whether reply audio is still to be heard.
  bool is_active() const;

  std::uint64_t current_generation() const { return current_generation_.load(std::memory_order_acquire); }
  float level() const { return level_.load(std::memory_order_relaxed); }
  std::uint32_t sample_rate() const { return sample_rate_; }

  // Stops delivering events (the owner is going away); later events are dropped.
  void close_events() const { events_closer_.close(); }

  PlaybackQueue(std::uint32_t sample_rate, Sender<PlayerEvent> events, ChannelCloser<PlayerEvent> closer);

 private:
  using Utterance = std::shared_ptr<const std::string>;
  struct Chunk {
    std::vector<float> samples;
    Utterance utterance;
    std::size_t pos = 0;
    bool last = false;
  };
  struct Live {
    Utterance utterance;
    bool started = false;
  };

  Utterance find_or_add_live(std::string_view utterance);                    // under the lock
  void finish(const Utterance& utterance, std::vector<PlayerEvent>& noted);  // under the lock

  Sender<PlayerEvent> events_;
  ChannelCloser<PlayerEvent> events_closer_;
  const std::uint32_t sample_rate_;
  mutable std::mutex mutex_;
  std::deque<Chunk> chunks_;
  std::vector<Live> live_;
  std::vector<float> tail_;
  std::size_t tail_pos_ = 0;
  std::uint64_t generation_ = 0;
  std::atomic<std::uint64_t> current_generation_{0};
  std::atomic<float> level_{0.0f};
};

}  // namespace tessik::voice
