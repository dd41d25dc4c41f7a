// The user's calendars as macOS's EventKit offers them: the authorization
// state, the event calendars and the events of a range. The calls block:
// callers run them on the blocking pool. Instants are seconds since 1970.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/result.h"

namespace tessik::platform {

// EventKit's entity types.
enum class CalendarEntity { Event = 0, Reminder = 1 };

// EventKit's authorization states for an entity type.
inline constexpr std::int64_t kNotDetermined = 0;
inline constexpr std::int64_t kRestricted = 1;
inline constexpr std::int64_t kDenied = 2;
inline constexpr std::int64_t kFullAccess = 3;
inline constexpr std::int64_t kWriteOnly = 4;

struct StoreCalendar {
  std::string id;
  std::string title;
};

struct StoreEvent {
  std::string title;
  std::optional<std::string> calendar;  // the calendar's title
  std::optional<std::string> location;
  double start = 0;
  double end = 0;
  bool all_day = false;
};

class CalendarStore {
 public:
  virtual ~CalendarStore() = default;
  // The authorization state (the numbers above, or another the system
  // reports); none when this computer has no EventKit.
  virtual std::optional<std::int64_t> authorization_status(CalendarEntity entity) = 0;
  virtual Result<std::vector<StoreCalendar>> event_calendars() = 0;
  // The events of these calendars that overlap the range, in any order.
  virtual Result<std::vector<StoreEvent>> events(double from, double to,
                                                 const std::vector<StoreCalendar>& calendars) = 0;
  // Shows the system's prompt for full access to events. `answer` runs at
  // most once, on any thread, possibly long after the caller stopped
  // waiting; a store that drops it unanswered gives no answer.
  virtual void request_full_access(std::function<void(bool granted)> answer) = 0;
};

// The store of a computer without EventKit: no authorization state, no
// prompt (access is never granted), and "EventKit is not available" for
// everything else.
class NoCalendarStore final : public CalendarStore {
 public:
  std::optional<std::int64_t> authorization_status(CalendarEntity) override { return std::nullopt; }
  Result<std::vector<StoreCalendar>> event_calendars() override { return fail("EventKit is not available"); }
  Result<std::vector<StoreEvent>> events(double, double, const std::vector<StoreCalendar>&) override {
    return fail("EventKit is not available");
  }
  void request_full_access(std::function<void(bool)> answer) override { answer(false); }
};

}  // namespace tessik::platform
