// The audio devices through a PulseAudio server (or PipeWire's pulse
// server), with libpulse's threaded main loop. Each stream has its own
// connection and main-loop thread, on which its callbacks run.
#pragma once

#include <optional>
#include <string>

#include "platform/audio_host.h"

namespace tessik::platform {

class PulseAudioHost final : public AudioHost {
 public:
  // `server`: the server to use ("unix:/path/to/socket"); none for the
  // user's own server, found the way libpulse finds it. A server that is not
  // running is never started from here.
  explicit PulseAudioHost(std::optional<std::string> server = std::nullopt);

  AudioResult<std::vector<std::string>> input_device_names() override;
  AudioResult<std::optional<InputDevice>> find_input(const std::optional<std::string>& name) override;
  AudioResult<std::optional<OutputDevice>> default_output() override;
  AudioResult<std::unique_ptr<AudioStream>> open_input(const InputDevice& device, const StreamConfig& config,
                                                       InputCallbacks callbacks) override;
  AudioResult<std::unique_ptr<AudioStream>> open_output(const OutputDevice& device, const StreamConfig& config,
                                                        std::optional<std::uint32_t> buffer_frames,
                                                        OutputCallbacks callbacks) override;

 private:
  std::optional<std::string> server_;
};

}  // namespace tessik::platform
