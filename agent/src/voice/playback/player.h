// The device back end of reply playback: renders a PlaybackQueue on the
// default output device. The stream lives on the thread "voice-output";
// events reach the sink on "voice-events".
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/audio_host.h"
#include "support/result.h"
#include "voice/playback/playback_queue.h"
#include "voice/playback/player_event.h"

namespace tessik::voice {

class Player {
 public:
  // The period asked of the device when it allows it: 10 ms at 48 kHz.
  static constexpr std::uint32_t kBufferFrames = 480;

  // Opens the default output device and starts rendering silence; nothing
  // keeps running when it fails.
  static Result<Player> create(std::shared_ptr<platform::AudioHost> host, PlayerEventSink sink);

  Player(Player&&) noexcept;
  Player& operator=(Player&&) = delete;
  Player(const Player&) = delete;
  // Cancels what is queued (reported Cancelled), closes the stream and ends
  // both threads.
  ~Player();

  PlaybackQueue& queue() const { return *queue_; }
  const std::shared_ptr<PlaybackQueue>& shared_queue() const { return queue_; }
  // The output device's name (empty when it cannot be read).
  const std::string& device_name() const { return device_name_; }
  // Drops what the device holds of the queue's earlier output: after a stop
  // of the queue, silence follows at once instead of the device's buffer.
  void drop_buffered();

 private:
  struct Parking;
  Player(std::string device_name, std::shared_ptr<PlaybackQueue> queue, std::shared_ptr<Parking> parking,
         std::thread output_thread, std::thread dispatcher);

  std::string device_name_;
  std::shared_ptr<PlaybackQueue> queue_;
  std::shared_ptr<Parking> parking_;
  std::thread output_thread_;
  std::thread dispatcher_;
};

}  // namespace tessik::voice
