/*
 * Turns date-time text into UTC seconds plus nanoseconds, and back. Parsing subtracts the offset
 * and keeps it beside the count; formatting adds it again through civil_time, so a text prints at
 * its own local time. A leap second travels as 1,000,000,000 or more nanoseconds on the 59th
 * second, which format_rfc3339 turns back into :60.
 */
#include "support/date_time.h"

#include <date/date.h>
#include <fmt/format.h>

#include <chrono>

namespace tessik::support {

namespace {

// Tests the length before reading a character. On a non-digit `out` holds a partial number, so it
// is usable only after true.
bool date_digits(std::string_view s, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > s.size()) return false;
  out = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

// Division in C++ rounds towards zero; this rounds down, which times before 1970 need: -1 / 1000
// gives 0, then the remainder and the differing signs take off 1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

std::optional<DateTime> parse_rfc3339(std::string_view s) {
  int year, month, day, hour, minute, second;
  // Twenty characters are the 19 of date and time plus at least a Z, so the fixed indexes here and
  // s[19] below stay in range.
  if (s.size() < 20 || !date_digits(s, 0, 4, year) || s[4] != '-' || !date_digits(s, 5, 2, month) || s[7] != '-' ||
      !date_digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !date_digits(s, 11, 2, hour) ||
      s[13] != ':' || !date_digits(s, 14, 2, minute) || s[16] != ':' || !date_digits(s, 17, 2, second))
    return std::nullopt;
  const date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                                 date::day{static_cast<unsigned>(day)}};
  // Building the date checks nothing; ok() is what rejects February 30. Second 60 passes here and
  // is folded into the nanoseconds below.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;

  std::size_t pos = 19;
  std::uint32_t nanos = 0;
  if (s[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    // The first digit is worth 100,000,000 ns, so .25 adds 200,000,000 and 50,000,000.
    std::uint32_t scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += static_cast<std::uint32_t>(s[pos] - '0') * scale;  // digits past the ninth are dropped
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  std::int32_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!date_digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !date_digits(s, pos + 4, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;

  if (second == 60) {  // a leap second is the 59th with a second's worth of nanoseconds
    second = 59;
    nanos += 1'000'000'000;
  }
  const auto days = date::sys_days(ymd).time_since_epoch().count();
  DateTime out;
  // Local time minus the offset is UTC: 09:00 at +02:00 gives 32400 - 7200 = 25200, or 07:00.
  out.seconds = static_cast<std::int64_t>(days) * 86400 + hour * 3600 + minute * 60 + second - offset;
  out.nanos = nanos;
  out.offset = offset;
  return out;
}

CivilTime civil_time(std::int64_t seconds, std::int32_t offset) {
  const std::int64_t local = seconds + offset;
  const std::int64_t days = floor_div(local, 86400);
  const date::year_month_day ymd{date::sys_days{date::days{days}}};
  CivilTime out;
  out.year = static_cast<int>(ymd.year());
  out.month = static_cast<unsigned>(ymd.month());
  out.day = static_cast<unsigned>(ymd.day());
  out.seconds = static_cast<std::int32_t>(local - days * 86400);
  return out;
}

std::string format_offset(std::int32_t offset) {
  const char sign = offset < 0 ? '-' : '+';
  const std::int32_t magnitude = offset < 0 ? -offset : offset;
  // The sign is written apart from the magnitude, so -1800 keeps its minus although its hours are
  // zero: -00:30.
  return fmt::format("{}{:02}:{:02}", sign, magnitude / 3600, magnitude / 60 % 60);
}

std::string format_rfc3339(const DateTime& time) {
  const CivilTime civil = civil_time(time.seconds, time.offset);
  const bool leap = time.nanos >= 1'000'000'000;
  const std::uint32_t nanos = leap ? time.nanos - 1'000'000'000 : time.nanos;
  const int second = civil.seconds % 60 + (leap ? 1 : 0);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", civil.year, civil.month, civil.day,
                                civil.seconds / 3600, civil.seconds / 60 % 60, second);
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      out += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      out += fmt::format(".{:06}", nanos / 1'000);
    } else {
      out += fmt::format(".{:09}", nanos);
    }
  }
  return out + format_offset(time.offset);
}

DateTime from_epoch_ms(std::int64_t milliseconds, std::int32_t offset) {
  DateTime out;
  out.seconds = floor_div(milliseconds, 1000);
  // Rounding down keeps the nanoseconds from going negative: -1 ms becomes second -1 with
  // 999,000,000 ns.
  out.nanos = static_cast<std::uint32_t>(milliseconds - out.seconds * 1000) * 1'000'000;
  out.offset = offset;
  return out;
}

}  // namespace tessik::support
