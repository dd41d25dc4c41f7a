/*
 * Turns a call's arguments into a range of two instants, reads the store's events in it and writes
 * them as JSON in local wall-clock time. calendar_list_events checks the range first, sends the
 * blocking list_events to the pool, then adds the range and the UTC offset to the answer. Times
 * change form on the way: milliseconds from the clock, whole seconds plus nanoseconds in DateTime,
 * and fractional seconds for the store. The pool job holds the store and the zone by reference, so
 * both must outlive it.
 */
#include "tools/calendar_listing.h"

#include <algorithm>
#include <cmath>
#include <compare>

#include "support/async.h"
#include "support/blocking.h"
#include "support/text.h"
#include "tools/arguments.h"

namespace tessik::tools::personal {

namespace {

constexpr std::int64_t kDefaultSpanMs = 86'400'000;
// Milliseconds this program writes as a calendar date: years -9999 to 9999
// and well inside what the calendar arithmetic can hold.
constexpr double kMaxWrittenMs = 253'402'300'799'999.0;
constexpr double kMinWrittenMs = -377'705'116'800'000.0;

// The instant as seconds since 1970 at millisecond precision.
double to_store_seconds(const support::DateTime& time) {
  // Digits below a millisecond are dropped: 12 s and 345,678,901 ns become 12,345 ms and then
  // 12.345.
  const std::int64_t ms = time.seconds * 1000 + static_cast<std::int64_t>(time.nanos / 1'000'000);
  return static_cast<double>(ms) / 1000.0;
}

std::string now_text(std::int64_t ms, const platform::TimeZone& zone) {
  // Integer division rounds toward zero, so times before 1970 are shifted first to round down: -1
  // ms gives -1000 / 1000 = -1, where plain division would give second 0.
  const std::int64_t seconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  return support::format_rfc3339(support::from_epoch_ms(ms, zone.offset_at(seconds)));
}

// A missing calendar or location is written as an empty string, so the object has the same keys
// for each event.
nlohmann::json event_json(const platform::StoreEvent& event, const platform::TimeZone& zone) {
  nlohmann::json out = nlohmann::json::object();
  out["allDay"] = event.all_day;
  out["calendar"] = event.calendar.value_or("");
  out["end"] = local_iso(event.end, zone);
  out["location"] = event.location.value_or("");
  out["start"] = local_iso(event.start, zone);
  out["title"] = event.title;
  return out;
}

}  // namespace

Result<EventRange> list_events_range(const nlohmann::json& args, std::int64_t now_ms, const platform::TimeZone& zone) {
  const auto parsed = TESSIK_TRY(parse<ListEventsArgs>(args));
  auto calendar = TESSIK_TRY(optional_name("calendar", parsed.calendar));
  const std::string from_text = parsed.from ? *parsed.from : now_text(now_ms, zone);
  // The default end is counted from now even when "from" is given, so a "from" more than a day
  // ahead needs its own "to" or fails the check below.
  const std::string to_text = parsed.to ? *parsed.to : now_text(now_ms + kDefaultSpanMs, zone);
  auto from = TESSIK_TRY(local_parts(from_text, zone));
  auto to = TESSIK_TRY(local_parts(to_text, zone));
  // Equal instants are refused too, so the range passed on is never empty.
  if (!(to.instant > from.instant)) return fail("invalid arguments: \"to\" must be after \"from\"");
  return EventRange{std::move(calendar), from, to};
}

Result<nlohmann::json> list_events(platform::CalendarStore& store, const support::DateTime& from,
                                   const support::DateTime& to, const std::string& calendar, std::size_t cap,
                                   const platform::TimeZone& zone) {
  // No status at all means there is no store to ask, while any status other than full access gets
  // the sentence that tells the person where to grant it. Both end the call before calendars are
  // read.
  const auto status = store.authorization_status(platform::CalendarEntity::Event);
  if (!status) return fail("EventKit is not available");
  if (*status != platform::kFullAccess)
    return fail(
        "Calendar access is required. Allow Tessik (or the app that launched the agent, for example Terminal) under "
        "System Settings > Privacy & Security > Calendars with full access, then retry.");

  const auto calendars = TESSIK_TRY(store.event_calendars());
  const std::string wanted = support::to_lower(calendar);
  std::vector<platform::StoreCalendar> selected;
  // An empty filter selects every calendar; otherwise all calendars with that title are taken,
  // since several may share it.
  for (const auto& c : calendars)
    if (wanted.empty() || support::to_lower(c.title) == wanted) selected.push_back(c);
  if (selected.empty()) {
    if (!calendar.empty()) return fail("calendar \"{}\" was not found", calendar);
    return fail("no calendars are set up on this Mac");
  }

  auto events = TESSIK_TRY(store.events(to_store_seconds(from), to_store_seconds(to), selected));
  std::stable_sort(events.begin(), events.end(), [](const platform::StoreEvent& a, const platform::StoreEvent& b) {
    // strong_order ranks even NaN, for which a plain < would break the consistent ordering the
    // sort requires.
    return std::strong_order(a.start, b.start) < 0;
  });
  // Taken before the cut, since afterwards the size no longer tells. The sort has already run, so
  // the latest events are the ones dropped.
  const bool truncated = events.size() > cap;
  if (truncated) events.resize(cap);

  nlohmann::json listed = nlohmann::json::array();
  for (const auto& event : events) listed.push_back(event_json(event, zone));
  nlohmann::json out = nlohmann::json::object();
  out["events"] = std::move(listed);
  out["truncated"] = truncated;
  return out;
}

std::string local_iso(double seconds, const platform::TimeZone& zone) {
  const double ms = std::round(seconds * 1000.0);
  // Written as a negated range test so that NaN, which fails both comparisons, also returns empty.
  // It must precede the cast, which is undefined for NaN and for values the integer cannot hold.
  if (!(ms >= kMinWrittenMs && ms <= kMaxWrittenMs)) return {};
  const auto whole_ms = static_cast<std::int64_t>(ms);
  const support::DateTime instant = support::from_epoch_ms(whole_ms, 0);
  // The offset is asked for the event's own instant, not for now, so an event beyond a clock
  // change shows the right local hour.
  const support::CivilTime civil = support::civil_time(instant.seconds, zone.offset_at(instant.seconds));
  // `civil.seconds` counts from midnight: 49,530 gives 13:45:30.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", civil.year, civil.month, civil.day, civil.seconds / 3600,
                     civil.seconds / 60 % 60, civil.seconds % 60);
}

support::awaitable<Result<std::string>> calendar_list_events(const nlohmann::json& args, platform::CalendarStore& store,
                                                             const support::Clock& clock,
                                                             const platform::TimeZone& zone,
                                                             support::BlockingPool& pool) {
  const auto now = static_cast<std::int64_t>(clock.now_ms());
  auto range = list_events_range(args, now, zone);
  if (!range) co_return std::move(range).take_error();
  const support::DateTime from = range->from.instant;
  const support::DateTime to = range->to.instant;
  auto query = [&store, &zone, from, to, calendar = range->calendar] {
    return list_events(store, from, to, calendar, kMaxListedEvents, zone);
  };
  auto listed = co_await support::run_blocking_result(pool, std::move(query), "tool task failed");
  if (!listed) co_return std::move(listed).take_error();

  nlohmann::json answer = std::move(*listed);
  answer["from"] = support::format_rfc3339(from);
  answer["to"] = support::format_rfc3339(to);
  // The clock is read again after the wait, so the offset is the one in force when the answer is
  // made.
  const auto answered_ms = static_cast<std::int64_t>(clock.now_ms());
  answer["timezone"] =
      support::format_offset(zone.offset_at(answered_ms >= 0 ? answered_ms / 1000 : (answered_ms - 999) / 1000));
  // Calendar text may hold invalid UTF-8; the replace handler substitutes those bytes, where the
  // default handler would throw.
  co_return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tessik::tools::personal
