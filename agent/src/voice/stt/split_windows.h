// Cuts long 16 kHz audio into consecutive pieces of bounded length, each cut
// made in the middle of the quietest 100 ms frame of the piece's last 4 s.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace tessik::voice {

inline constexpr std::size_t kSplitFrameSamples = 1600;

// Views into `samples` that cover every sample in order, each at most
// `window` long. `window` must be longer than one frame (1600 samples).
std::vector<std::span<const float>> split_windows(std::span<const float> samples, std::size_t window);

}  // namespace tessik::voice
