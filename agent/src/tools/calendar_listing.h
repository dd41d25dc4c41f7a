// calendar_list_events: the events of the user's calendars between two
// instants, read from the calendar store (not through the Calendar
// application), earliest first, at most 200, as compact JSON with the
// computer's current UTC offset.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/calendar_store.h"
#include "platform/time_zone.h"
#include "support/awaitable.h"
#include "support/json_record.h"
#include "support/result.h"
#include "support/time.h"
#include "tools/personal_data.h"

namespace tessik::support {
class BlockingPool;
}

namespace tessik::tools::personal {

inline constexpr std::size_t kMaxListedEvents = 200;

struct ListEventsArgs {
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::string> calendar;
};
inline auto json_schema(support::json::Tag<ListEventsArgs>) {
  namespace json = support::json;
  return json::record<ListEventsArgs>(
      "ListEventsArgs", {.array_form = true}, json::field("from", &ListEventsArgs::from),
      json::field("to", &ListEventsArgs::to), json::field("calendar", &ListEventsArgs::calendar));
}

struct EventRange {
  std::string calendar;  // the filter, trimmed; empty: every calendar
  LocalParts from;
  LocalParts to;
};

// The range a call asks for; "from" defaults to `now_ms`, "to" to a day
// after it (not after "from"). The end must lie after the start.
Result<EventRange> list_events_range(const nlohmann::json& args, std::int64_t now_ms, const platform::TimeZone& zone);

// {"events": [...], "truncated": bool}: the events of the selected calendars
// (the title matched without regard to letter case, or all), sorted by
// start with ties kept in the store's order, cut to `cap`. Blocks.
Result<nlohmann::json> list_events(platform::CalendarStore& store, const support::DateTime& from,
                                   const support::DateTime& to, const std::string& calendar, std::size_t cap,
                                   const platform::TimeZone& zone);

// "YYYY-MM-DDTHH:MM:SS" on the local wall clock at that instant; empty
// outside the calendar range this program can write.
std::string local_iso(double seconds, const platform::TimeZone& zone);

// The tool. The arguments are borrowed until the call completes.
support::awaitable<Result<std::string>> calendar_list_events(const nlohmann::json& args, platform::CalendarStore& store,
                                                             const support::Clock& clock,
                                                             const platform::TimeZone& zone,
                                                             support::BlockingPool& pool);

}  // namespace tessik::tools::personal
