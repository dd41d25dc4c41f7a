// Microphone capture: opens an input device and hands its audio, converted to
// 16 kHz mono f32, to a samples callback as it arrives.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_host.h"
#include "support/result.h"
#include "voice/microphone/mic_error.h"

namespace tessik::voice {

// Runs on the device's audio thread once per device buffer, possibly with no
// samples; must not block for long.
using SamplesCallback = std::function<void(std::span<const float>)>;
// Runs on the audio layer's threads, any number of times, concurrently with
// the samples callback.
using MicErrorCallback = std::function<void(MicError)>;

class Capture {
 public:
  // Opens `device` (none: the default input) and returns once the stream
  // runs or has failed; a failed start leaves no thread and no stream. The
  // stream lives on the thread "voice-input" until shutdown.
  static support::Result<Capture, MicError> start(std::shared_ptr<platform::AudioHost> host,
                                                  std::optional<std::string> device, SamplesCallback on_samples,
                                                  MicErrorCallback on_error);

  Capture(Capture&&) noexcept;
  Capture& operator=(Capture&&) noexcept;
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  ~Capture();

  // Stops the stream and waits for the capture thread; when it returns no
  // callback runs any more. Safe to call more than once.
  void shutdown();

 private:
  struct Parking;
  Capture(std::shared_ptr<Parking> parking, std::thread thread);

  std::shared_ptr<Parking> parking_;
  std::thread thread_;
};

// What an error of the running stream means for its owner; nothing for the
// kinds that capture rides out (a route change, refused real-time
// scheduling, an overrun).
std::optional<MicError> mic_stream_error(const platform::AudioError& error);
// An error of opening or starting the microphone.
MicError mic_open_error(const platform::AudioError& error);

// Names of the microphones, in the host's order; empty when they cannot be listed.
std::vector<std::string> input_devices(platform::AudioHost& host);

}  // namespace tessik::voice
