/*
 * Reads the system's wall and steady clocks in milliseconds and writes epoch milliseconds as UTC
 * text. format_rfc3339 splits its input into whole days and a rest within the day, and
 * civil_from_days turns the days into a calendar date.
 */
#include "support/time.h"

#include <chrono>
#include <cstdio>

namespace tessik::support {

namespace {

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Years are counted from 1 March, so a leap day comes last, in eras of 400 years or 146097 days.
  // Day 0 becomes 719468: era 4, year 369, day 306, which is 1 January, and the last line moves
  // 1969 on to 1970.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

}  // namespace

MonotonicClock::MonotonicClock()
    : start_ns_(
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
              .count()) {}

std::uint64_t MonotonicClock::now_ms() const {
  const std::int64_t now_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  // Subtracts in nanoseconds and only then rounds down: 2,999,999 ns is 2 ms.
  return now_ns <= start_ns_ ? 0 : static_cast<std::uint64_t>(now_ns - start_ns_) / 1'000'000;
}

std::uint64_t now_ms() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

std::string format_rfc3339(std::int64_t epoch_ms, SecondsFormat format) {
  std::int64_t days = epoch_ms / 86400000;
  std::int64_t rest = epoch_ms % 86400000;
  // Division truncates towards zero, so times before 1970 borrow a day: -1 gives day -1 and rest
  // 86399999, or 1969-12-31T23:59:59.999Z.
  if (rest < 0) {
    rest += 86400000;
    --days;
  }
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  const auto ms = static_cast<int>(rest % 1000);
  const auto secs = static_cast<int>(rest / 1000);
  char buf[64];
  if (format == SecondsFormat::Millis) {
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<long long>(y), m, d,
                  secs / 3600, secs / 60 % 60, secs % 60, ms);
  } else {
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02dZ", static_cast<long long>(y), m, d, secs / 3600,
                  secs / 60 % 60, secs % 60);
  }
  return buf;
}

}  // namespace tessik::support
