/*
 * Runs the default output device on a thread of its own and pulls its sound from a PlaybackQueue.
 * create starts that thread, which opens the stream, reports the outcome over a channel and then
 * parks until it is released; the event dispatcher starts only after a successful open. In
 * between, the render callback turns the queue's mono floats into the device's format and
 * channels. Shutdown depends on its order: stop the queue, release the output thread, close the
 * events, then wait for the dispatcher.
 */
#include "voice/playback/player.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include "voice/threads/channel.h"
#include "voice/threads/named_thread.h"

namespace tessik::voice {

using platform::SampleFormat;

// Both the player and the output thread hold this through a shared_ptr, so it stays valid
// whichever of them ends first.
struct Player::Parking {
  std::mutex mutex;
  std::condition_variable wake;
  std::atomic<bool> stop{false};
  platform::AudioStream* stream = nullptr;  // while open, under `mutex`

  void release() {
    {
      std::lock_guard lock(mutex);
      // Set under the mutex, or the notify could fall between the waiter's check of the flag and
      // its going to sleep, and be lost.
      stop.store(true, std::memory_order_release);
    }
    wake.notify_all();
  }
};

namespace {

struct Opened {
  std::unique_ptr<platform::AudioStream> stream;
  std::shared_ptr<PlaybackQueue> queue;
  std::shared_ptr<Receiver<PlayerEvent>> events;
  std::string device_name;
};

std::int16_t render_i16(float x) {
  // 0.5 becomes 16384, while 1.0 scales to 32768 and is clamped to 32767. The clamp has to precede
  // the cast, since converting an out-of-range float to an integer is undefined.
  return static_cast<std::int16_t>(std::clamp(std::trunc(x * 32768.0f), -32768.0f, 32767.0f));
}

template <class T>
void put(std::byte* out, T value) {
  // Copied bytewise because the device's buffer is only known as bytes and need not be aligned for
  // T.
  std::memcpy(out, &value, sizeof(T));
}

// Renders one period: the queue's mono samples copied into every channel,
// in the device's sample format.
void render_period(PlaybackQueue& queue, std::vector<float>& scratch, std::span<std::byte> out, std::uint16_t channels,
                   SampleFormat format) {
  const std::size_t width = platform::sample_bytes(format);
  // 1920 bytes of two-channel I16 make 480 frames; the division drops an incomplete last frame.
  const std::size_t frames = out.size() / width / channels;
  // The vector is kept between periods, so it allocates only when a period outgrows its capacity.
  scratch.resize(frames);
  queue.fill(scratch);
  std::byte* p = out.data();
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::uint16_t c = 0; c < channels; ++c, p += width) {
      switch (format) {
        case SampleFormat::F32:
          put(p, scratch[i]);
          break;
        case SampleFormat::I16:
          put(p, render_i16(scratch[i]));
          break;
        default:  // U16: the signed value with its top bit inverted
          // Silence (0) becomes 0x8000, the middle of the unsigned range, and -32768 becomes 0.
          put(p, static_cast<std::uint16_t>(std::uint16_t(render_i16(scratch[i])) ^ 0x8000));
          break;
      }
    }
  }
  std::memset(p, 0, std::size_t(out.data() + out.size() - p));  // a partial frame, if any
}

Result<Opened> open_output(platform::AudioHost& host) {
  auto found = host.default_output();
  if (!found) return fail("cannot read the output format: {}", found.failure().text());
  if (!*found) return fail("no audio output device is available");
  const platform::OutputDevice& device = **found;
  const platform::StreamConfig config = device.config;
  std::optional<std::uint32_t> buffer;
  // The size is requested only when the device states a range that includes it; otherwise `buffer`
  // stays empty.
  if (device.buffer_frames && device.buffer_frames->first <= Player::kBufferFrames &&
      device.buffer_frames->second >= Player::kBufferFrames)
    buffer = Player::kBufferFrames;
  // Refused here because render_period treats every format other than F32 and I16 as U16.
  if (config.format != SampleFormat::F32 && config.format != SampleFormat::I16 && config.format != SampleFormat::U16)
    return fail("unsupported output sample format {}", platform::format_name(config.format));

  auto [queue, events] = PlaybackQueue::create(config.sample_rate);
  platform::OutputCallbacks callbacks;
  // `scratch` sits behind a pointer because the lambda is not mutable, yet render_period resizes
  // the vector. A channel count of 0 is raised to 1, since render_period divides by it.
  callbacks.render = [queue = queue, scratch = std::make_shared<std::vector<float>>(),
                      channels = std::max<std::uint16_t>(1, config.channels), format = config.format](
                         std::span<std::byte> out) { render_period(*queue, *scratch, out, channels, format); };
  callbacks.error = [](platform::AudioError error) {
    std::fprintf(stderr, "audio output error: %s\n", error.text().c_str());
  };
  auto stream = host.open_output(device, config, buffer, std::move(callbacks));
  if (!stream) return fail("cannot open the audio output: {}", stream.failure().text());
  return Opened{std::move(*stream), std::move(queue), std::make_shared<Receiver<PlayerEvent>>(std::move(events)),
                device.name};
}

}  // namespace

Result<Player> Player::create(std::shared_ptr<platform::AudioHost> host, PlayerEventSink sink) {
  auto parking = std::make_shared<Parking>();
  struct Ready {
    std::shared_ptr<PlaybackQueue> queue;
    std::shared_ptr<Receiver<PlayerEvent>> events;
    std::string device_name;
  };
  auto [report, reports] = channel<Result<Ready>>();
  auto output = start_named_thread("voice-output", [host = std::move(host), parking, report = std::move(report)] {
    try {
      auto opened = open_output(*host);
      if (!opened) {
        report.send(std::move(opened).take_error());
        return;
      }
      {
        // The stream is published before the Ready report, so drop_buffered finds it from the
        // moment create returns a player.
        std::lock_guard lock(parking->mutex);
        parking->stream = opened->stream.get();
      }
      report.send(Ready{opened->queue, opened->events, opened->device_name});
      {
        std::unique_lock lock(parking->mutex);
        parking->wake.wait(lock, [&] { return parking->stop.load(std::memory_order_acquire); });
        // Cleared under the mutex before the stream is destroyed: drop_buffered, which holds the
        // same mutex, sees either an open stream or null.
        parking->stream = nullptr;
      }
      opened->stream.reset();  // closed on the thread that opened it
    } catch (...) {
      // Ends the thread; a start that never reported shows as "audio output thread exited".
    }
  });
  if (!output) return fail("cannot start audio output thread: {}", output.error());

  auto ready = reports.recv();
  if (!ready || !*ready) {
    // On either failure the thread is on its way out without parking, so it needs no release; it
    // must be joined because destroying a joinable std::thread terminates the program.
    output->join();
    if (!ready) return fail("audio output thread exited");
    return std::move(*ready).take_error();
  }
  auto dispatcher = spawn_dispatcher(std::move(*(*ready)->events), std::move(sink));
  if (!dispatcher) {
    // The output thread is parked by now or about to be, so joining it without a release would
    // wait forever.
    parking->release();
    output->join();
    return std::move(dispatcher).take_error();
  }
  return Player(std::move((*ready)->device_name), std::move((*ready)->queue), std::move(parking), std::move(*output),
                std::move(*dispatcher));
}

Player::Player(std::string device_name, std::shared_ptr<PlaybackQueue> queue, std::shared_ptr<Parking> parking,
               std::thread output_thread, std::thread dispatcher)
    : device_name_(std::move(device_name)),
      queue_(std::move(queue)),
      parking_(std::move(parking)),
      output_thread_(std::move(output_thread)),
      dispatcher_(std::move(dispatcher)) {}

// Leaves the source's `queue_` null, which its destructor takes to mean there is nothing to shut
// down.
Player::Player(Player&&) noexcept = default;

void Player::drop_buffered() {
  std::lock_guard lock(parking_->mutex);
  if (parking_->stream) parking_->stream->drop_buffered();
}

Player::~Player() {
  if (!queue_) return;  // moved from
  // Comes first so that the Cancelled events go out while their channel is still open.
  queue_->stop();
  parking_->release();
  join_or_detach(output_thread_);
  // The queue may outlive the player in other hands; its events end here,
  // after the Cancelled ones just sent.
  queue_->close_events();
  join_or_detach(dispatcher_);
}

}  // namespace tessik::voice
