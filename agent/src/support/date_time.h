// Date-times as RFC 3339 texts that carry their offset (the one reader of
// them), kept with that offset and to the nanosecond, and the local calendar
// parts of an instant at an offset.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessik::support {

struct DateTime {
  std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z, leap seconds not counted
  // Nanoseconds into that second; a leap second (":60") is the 59th second
  // with 1,000,000,000 added here.
  std::uint32_t nanos = 0;
  std::int32_t offset = 0;  // seconds east of UTC, as the text wrote it

  // Instants compare to the nanosecond; the offset plays no part.
  friend bool operator==(const DateTime& a, const DateTime& b) { return a.seconds == b.seconds && a.nanos == b.nanos; }
  friend std::strong_ordering operator<=>(const DateTime& a, const DateTime& b) {
    if (auto c = a.seconds <=> b.seconds; c != 0) return c;
    return a.nanos <=> b.nanos;
  }
};

// "2025-06-01T09:00:00+02:00", "2025-06-01t07:00:00.5Z", "2025-06-01 07:00:00z":
// a full date, a time with seconds, an optional fraction, and an offset. A
// date alone, a time without offset or an impossible date (February 30) is
// none.
std::optional<DateTime> parse_rfc3339(std::string_view text);

// The instant in its own offset, "+00:00" for UTC; a fraction only when it
// is not zero, in 3, 6 or 9 digits as it needs.
std::string format_rfc3339(const DateTime& time);

// The instant `milliseconds` after the epoch, seen in `offset`.
DateTime from_epoch_ms(std::int64_t milliseconds, std::int32_t offset);

// A local date and time of day.
struct CivilTime {
  std::int32_t year = 0;
  unsigned month = 0;        // 1 to 12
  unsigned day = 0;          // 1 to 31
  std::int32_t seconds = 0;  // since local midnight, 0 to 86399
};

// The date and time of day at `seconds` since the epoch shifted by `offset`.
CivilTime civil_time(std::int64_t seconds, std::int32_t offset);

// "+02:00", "-05:30", "+00:00".
std::string format_offset(std::int32_t offset);

}  // namespace tessik::support
