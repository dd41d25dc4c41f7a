/*
 * Derives the voice time from a steady clock, so setting the system time neither moves it back nor
 * makes it jump.
 */
#include "voice/latency/voice_clock.h"

#include <limits>

namespace tessik::voice {

std::uint64_t clock_value(std::chrono::nanoseconds elapsed) {
  if (elapsed.count() <= 0) return 0;
  const auto ns = static_cast<std::uint64_t>(elapsed.count());
  const std::uint64_t seconds = ns / 1'000'000'000;
  // 1,234,567,890 ns is 1 s and 234 ms, giving 1234; anything below a millisecond is cut off.
  const std::uint64_t sub_ms = (ns % 1'000'000'000) / 1'000'000;
  if (seconds > (std::numeric_limits<std::uint64_t>::max() - sub_ms) / 1000)
    return std::numeric_limits<std::uint64_t>::max();
  return seconds * 1000 + sub_ms;
}

std::uint64_t clock_ms() {
  // Set on the first call, by whichever thread comes first.
  static const auto epoch = std::chrono::steady_clock::now();
  return clock_value(std::chrono::steady_clock::now() - epoch);
}

}  // namespace tessik::voice
