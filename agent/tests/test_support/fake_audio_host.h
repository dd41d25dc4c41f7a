// Audio devices in memory: the test delivers microphone buffers and pulls
// rendered periods itself, standing in for the device's audio thread.
#pragma once

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio_host.h"

namespace tessik::test {

class FakeAudioHost final : public platform::AudioHost {
 public:
  // Devices, in the host's order. The default input is the first marked so.
  struct Input {
    platform::InputDevice device;
    bool is_default = false;
  };
  std::vector<Input> inputs;
  std::optional<platform::OutputDevice> output;
  // Set: the listing or lookup fails with it.
  std::optional<platform::AudioError> list_error;
  // Set: opening a stream fails with it.
  std::optional<platform::AudioError> open_error;

  static platform::InputDevice input(std::string name, platform::StreamConfig config) {
    return {name, "id:" + name, config};
  }

  // What an open stream's callbacks reach; safe to use from the test thread.
  struct Stream {
    std::mutex mutex;
    platform::InputCallbacks input;
    platform::OutputCallbacks output;
    platform::StreamConfig config;
    std::optional<std::uint32_t> buffer_frames;
    bool open = true;
    int dropped = 0;  // how often its buffered output was dropped
  };

  // The input stream opened last (null before the first).
  std::shared_ptr<Stream> input_stream() const {
    std::lock_guard lock(mutex_);
    return input_stream_;
  }
  std::shared_ptr<Stream> output_stream() const {
    std::lock_guard lock(mutex_);
    return output_stream_;
  }

  // Delivers one device buffer; false when no input stream is open.
  template <class T>
  bool deliver(std::span<const T> samples) {
    auto stream = input_stream();
    if (!stream) return false;
    std::lock_guard lock(stream->mutex);
    if (!stream->open) return false;
    stream->input.data(std::as_bytes(samples));
    return true;
  }
  // Reports an error of the running input stream.
  bool fail_input(platform::AudioError error) {
    auto stream = input_stream();
    if (!stream) return false;
    std::lock_guard lock(stream->mutex);
    if (!stream->open) return false;
    stream->input.error(std::move(error));
    return true;
  }
  // Renders one period of `frames` frames and returns its bytes.
  std::vector<std::byte> render(std::size_t frames) {
    auto stream = output_stream();
    if (!stream) return {};
    std::lock_guard lock(stream->mutex);
    if (!stream->open) return {};
    std::vector<std::byte> out(frames * stream->config.channels * platform::sample_bytes(stream->config.format));
    stream->output.render(out);
    return out;
  }
  // The same for an f32 device, as floats.
  std::vector<float> render_f32(std::size_t frames) {
    const auto bytes = render(frames);
    std::vector<float> out(bytes.size() / sizeof(float));
    // An empty vector's data() may be null, which memcpy may not be given.
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
  }

  // AudioHost
  platform::AudioResult<std::vector<std::string>> input_device_names() override {
    if (list_error) return *list_error;
    std::vector<std::string> names;
    for (const auto& i : inputs) names.push_back(i.device.name);
    return names;
  }
  platform::AudioResult<std::optional<platform::InputDevice>> find_input(
      const std::optional<std::string>& name) override {
    if (list_error) return *list_error;
    for (const auto& i : inputs)
      if (name ? i.device.name == *name : i.is_default) return std::optional(i.device);
    return std::optional<platform::InputDevice>();
  }
  platform::AudioResult<std::optional<platform::OutputDevice>> default_output() override {
    if (list_error) return *list_error;
    return output;
  }
  platform::AudioResult<std::unique_ptr<platform::AudioStream>> open_input(
      const platform::InputDevice&, const platform::StreamConfig& config, platform::InputCallbacks callbacks) override {
    if (open_error) return *open_error;
    auto stream = std::make_shared<Stream>();
    stream->input = std::move(callbacks);
    stream->config = config;
    std::lock_guard lock(mutex_);
    input_stream_ = stream;
    return std::unique_ptr<platform::AudioStream>(new Handle(stream));
  }
  platform::AudioResult<std::unique_ptr<platform::AudioStream>> open_output(
      const platform::OutputDevice&, const platform::StreamConfig& config, std::optional<std::uint32_t> buffer_frames,
      platform::OutputCallbacks callbacks) override {
    if (open_error) return *open_error;
    auto stream = std::make_shared<Stream>();
    stream->output = std::move(callbacks);
    stream->config = config;
    stream->buffer_frames = buffer_frames;
    std::lock_guard lock(mutex_);
    output_stream_ = stream;
    return std::unique_ptr<platform::AudioStream>(new Handle(stream));
  }

 private:
  // Closing waits for a callback in progress, as a real device does.
  struct Handle final : platform::AudioStream {
    explicit Handle(std::shared_ptr<Stream> s) : stream(std::move(s)) {}
    ~Handle() override {
      std::lock_guard lock(stream->mutex);
      stream->open = false;
      stream->input = {};
      stream->output = {};
    }
    void drop_buffered() override {
      std::lock_guard lock(stream->mutex);
      ++stream->dropped;
    }
    std::shared_ptr<Stream> stream;
  };

  mutable std::mutex mutex_;
  std::shared_ptr<Stream> input_stream_;
  std::shared_ptr<Stream> output_stream_;
};

}  // namespace tessik::test
