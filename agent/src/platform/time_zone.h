// A time zone's rules: the offset from UTC in force at an instant, daylight
// saving included. The product asks this computer's current zone; tests name
// a fixed zone so they never depend on the machine's.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "support/result.h"

namespace tessik::platform {

class TimeZone {
 public:
  virtual ~TimeZone() = default;
  // Seconds east of UTC at `seconds` since the epoch.
  virtual std::int32_t offset_at(std::int64_t seconds) const = 0;
};

// A zone of the system's time-zone database ("Europe/Berlin"), or
// "unknown time zone {}".
Result<std::shared_ptr<const TimeZone>> zone_named(std::string_view name);

// This computer's zone, looked up again at every question, so a change of
// zone while the program runs is followed; UTC when none is configured.
std::shared_ptr<const TimeZone> local_zone();

}  // namespace tessik::platform
