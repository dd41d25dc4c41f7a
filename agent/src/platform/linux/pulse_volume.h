// The output volume as the volume of the sound server's default sink
// (PulseAudio, or PipeWire's PulseAudio server), in percent of the normal
// volume. The calls block, bounded in time; none when no sound server
// answers or it has no default output.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/found.h"
#include "platform/sound_volume.h"

namespace tessik::platform::pulse {

inline constexpr std::chrono::milliseconds kPulseTimeLimit = std::chrono::seconds(5);

// The loudest channel's volume, 0 to 100 (more when amplified).
Found<unsigned> read_volume(std::chrono::milliseconds time_limit = kPulseTimeLimit);

// Scales the channels so the loudest is at `percent`, keeping the balance;
// gives the volume read afterwards.
Found<unsigned> set_volume(unsigned percent, std::chrono::milliseconds time_limit = kPulseTimeLimit);

// The default output's volume through the functions above.
class PulseVolume final : public SoundVolume {
 public:
  Found<unsigned> read() override { return read_volume(); }
  Found<unsigned> set(unsigned percent) override { return set_volume(percent); }
};

}  // namespace tessik::platform::pulse
