// The output volume of the sound server's default output, in percent of the
// normal volume (more when amplified). The sound server on Linux
// (platform/linux/pulse_volume.h). Every call blocks, bounded in time; none
// when no sound server answers or it has no default output.
#pragma once

#include "platform/found.h"

namespace tessik::platform {

class SoundVolume {
 public:
  virtual ~SoundVolume() = default;
  // The loudest channel's volume.
  virtual Found<unsigned> read() = 0;
  // Scales the channels so the loudest is at `percent`, keeping the
  // balance; gives the volume read afterwards.
  virtual Found<unsigned> set(unsigned percent) = 0;
};

}  // namespace tessik::platform
