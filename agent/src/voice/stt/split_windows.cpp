/*
 * Walks the audio from the front, cutting one piece at a time while more than a window remains;
 * the rest becomes the last piece. The pieces are views, so the caller's samples must outlive
 * them.
 */
#include "voice/stt/split_windows.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>

namespace tessik::voice {

namespace {

constexpr std::size_t kLookBackSamples = 64000;

float frame_level(std::span<const float> frame) {
  double sum = 0;
  for (float s : frame) sum += static_cast<double>(s) * s;
  return static_cast<float>(std::sqrt(sum / static_cast<double>(frame.size())));
}

}  // namespace

std::vector<std::span<const float>> split_windows(std::span<const float> samples, std::size_t window) {
  // abort() also stops builds in which assert is compiled out.
  if (window <= kSplitFrameSamples) {
    assert(!"window must be longer than one frame");
    std::abort();
  }
  std::vector<std::span<const float>> pieces;
  std::size_t start = 0;
  while (samples.size() - start > window) {
    const std::size_t end = start + window;
    const std::size_t back = end < kLookBackSamples ? 0 : end - kLookBackSamples;
    // Starting one frame in keeps each cut past `start`, so the loop advances. With start 0 and a
    // window of 448000, the search runs from 384000 to 448000, which is 40 frames.
    const std::size_t first = std::max(start + kSplitFrameSamples, back);
    // Stays at the window's end if no whole frame fits the search range, as with a window of 2000.
    std::size_t cut = end;
    float quietest = 0;
    bool found = false;
    for (std::size_t f = first; f + kSplitFrameSamples <= end; f += kSplitFrameSamples) {
      const float level = frame_level(samples.subspan(f, kSplitFrameSamples));
      // Strictly lower wins, so the earliest frame keeps a tie.
      if (!found || level < quietest) {
        quietest = level;
        cut = f + kSplitFrameSamples / 2;
        found = true;
      }
    }
    pieces.push_back(samples.subspan(start, cut - start));
    start = cut;
  }
  if (start < samples.size()) pieces.push_back(samples.subspan(start));
  return pieces;
}

}  // namespace tessik::voice
