// The voice clock: monotonic milliseconds since its first use in the
// process. Every voice time (state events, turn records) is on it, so they
// compare with each other; it is not wall-clock time.
#pragma once

#include <chrono>
#include <cstdint>

namespace tessik::voice {

std::uint64_t clock_ms();

// The clock's value for `elapsed` since its start: whole seconds × 1000 plus
// the sub-second part in whole milliseconds, the largest value when too large.
std::uint64_t clock_value(std::chrono::nanoseconds elapsed);

}  // namespace tessik::voice
