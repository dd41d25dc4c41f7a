// Wall-clock time in milliseconds since the Unix epoch, and its text forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessik::support {

std::uint64_t now_ms();

// The clock that code under test receives instead of reading the system's.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint64_t now_ms() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::uint64_t now_ms() const override { return support::now_ms(); }
};

// Milliseconds since the clock was made, on the system's monotonic clock: it
// never jumps when the wall clock is set, so waits and expiries measured with
// it stay right.
class MonotonicClock final : public Clock {
 public:
  MonotonicClock();
  std::uint64_t now_ms() const override;

 private:
  std::int64_t start_ns_;
};

// A clock that moves only when told to.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::uint64_t start_ms = 0) : now_(start_ms) {}
  std::uint64_t now_ms() const override { return now_; }
  void set(std::uint64_t ms) { now_ = ms; }
  void advance(std::uint64_t ms) { now_ += ms; }

 private:
  std::uint64_t now_;
};

enum class SecondsFormat { Seconds, Millis };

// "2024-03-05T07:08:09Z" or "2024-03-05T07:08:09.123Z" in UTC.
std::string format_rfc3339(std::int64_t epoch_ms, SecondsFormat format = SecondsFormat::Millis);
// (RFC 3339 texts are read by support/date_time.h.)

}  // namespace tessik::support
