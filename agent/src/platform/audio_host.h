// The audio devices of the system: finding the default microphone and
// speakers and running input and output streams in the device's own format.
// On Linux a PulseAudio client (platform/linux/pulse_audio_host.h); tests use
// an implementation in memory and need no sound server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio_error.h"
#include "support/result.h"

namespace tessik::platform {

// Sample formats a device may use, named as the audio layer names them.
enum class SampleFormat { F32, I16, U16, I8, I24, I32, I64, U8, U24, U32, U64, F64, DsdU8, DsdU16 };

// "f32", "i16", "u16", "i8", "i24", ...
std::string_view format_name(SampleFormat format);
// Bytes of one sample in a stream (0 for formats streams never use here).
std::size_t sample_bytes(SampleFormat format);

struct StreamConfig {
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 48000;
  SampleFormat format = SampleFormat::F32;
  bool operator==(const StreamConfig&) const = default;
};

struct InputDevice {
  std::string name;  // the description shown to the user
  std::string id;    // the host's own handle of the device
  StreamConfig config;
};

struct OutputDevice {
  std::string name;
  std::string id;
  StreamConfig config;
  // Period sizes the device accepts, in frames; none when it does not say.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> buffer_frames;
};

// A running stream. Destroying it stops the device; once the destructor has
// returned no callback of the stream runs any more.
class AudioStream {
 public:
  virtual ~AudioStream() = default;
  // An output stream: drops what it holds but has not played yet, so that
  // what is rendered next is heard at once. Does not wait for the device.
  virtual void drop_buffered() {}
};

// Both callbacks run on the audio layer's own threads.
struct InputCallbacks {
  // Interleaved samples in the stream's format (possibly none).
  std::function<void(std::span<const std::byte>)> data;
  std::function<void(AudioError)> error;
};

struct OutputCallbacks {
  // Fills the whole period with interleaved samples in the stream's format.
  std::function<void(std::span<std::byte>)> render;
  std::function<void(AudioError)> error;
};

template <class T>
using AudioResult = support::Result<T, AudioError>;

class AudioHost {
 public:
  virtual ~AudioHost() = default;

  // Names of the devices that can record, in the host's order; the monitors
  // of outputs are not microphones and are left out.
  virtual AudioResult<std::vector<std::string>> input_device_names() = 0;
  // The default input (`name` empty) or the first input whose name is `name`
  // byte for byte; nothing when there is no such device.
  virtual AudioResult<std::optional<InputDevice>> find_input(const std::optional<std::string>& name) = 0;
  virtual AudioResult<std::optional<OutputDevice>> default_output() = 0;

  // Builds and starts a stream on the device in `config`.
  virtual AudioResult<std::unique_ptr<AudioStream>> open_input(const InputDevice& device, const StreamConfig& config,
                                                               InputCallbacks callbacks) = 0;
  // `buffer_frames`: the period wanted, or none for the device's default.
  virtual AudioResult<std::unique_ptr<AudioStream>> open_output(const OutputDevice& device, const StreamConfig& config,
                                                                std::optional<std::uint32_t> buffer_frames,
                                                                OutputCallbacks callbacks) = 0;
};

}  // namespace tessik::platform
