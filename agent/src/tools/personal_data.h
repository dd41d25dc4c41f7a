// The dated personal data tools, calendar_create_event and reminders_create,
// and what every personal data tool shares: the optional-name rule, local
// calendar parts of a date-time, and the makeDate handler. Each tool drives
// its application through one fixed AppleScript; every value the assistant
// sends travels in the script's argument vector, never in its text.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/time_zone.h"
#include "support/awaitable.h"
#include "support/date_time.h"
#include "support/json_record.h"
#include "support/result.h"
#include "tools/script.h"

namespace tessik::tools::personal {

struct CreateEventArgs {
  std::string title;
  std::string start;
  std::string end;
  std::optional<std::string> calendar;
  std::optional<std::string> notes;
  std::optional<std::string> location;
};
inline auto json_schema(support::json::Tag<CreateEventArgs>) {
  namespace json = support::json;
  return json::record<CreateEventArgs>(
      "CreateEventArgs", {.array_form = true}, json::field("title", &CreateEventArgs::title),
      json::field("start", &CreateEventArgs::start), json::field("end", &CreateEventArgs::end),
      json::field("calendar", &CreateEventArgs::calendar), json::field("notes", &CreateEventArgs::notes),
      json::field("location", &CreateEventArgs::location));
}

struct ReminderArgs {
  std::string title;
  std::optional<std::string> due;
  std::optional<std::string> list;
  std::optional<std::string> notes;
};
inline auto json_schema(support::json::Tag<ReminderArgs>) {
  namespace json = support::json;
  return json::record<ReminderArgs>("ReminderArgs", {.array_form = true}, json::field("title", &ReminderArgs::title),
                                    json::field("due", &ReminderArgs::due), json::field("list", &ReminderArgs::list),
                                    json::field("notes", &ReminderArgs::notes));
}

// Absent or only white space: empty; otherwise bounded to 100 characters.
Result<std::string> optional_name(std::string_view field, const std::optional<std::string>& value);

// One instant on the computer's wall clock.
struct LocalParts {
  std::int32_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  std::int32_t seconds = 0;   // since local midnight, fraction dropped
  support::DateTime instant;  // as written, with its offset
};

// An RFC 3339 date-time with offset, seen under `zone`'s rules at that
// instant; anything else is "invalid arguments: \"{}\" is not an ISO 8601
// date-time" quoting the text.
Result<LocalParts> local_parts(std::string_view text, const platform::TimeZone& zone);

// Year, month, day and seconds in plain decimal.
std::array<std::string, 4> date_args(const LocalParts& parts);

// The makeDate handler followed by `script`.
std::string with_helpers(std::string_view script);

extern const std::string_view kMakeDateHandler;
extern const std::string_view kCalendarScript;
extern const std::string_view kRemindersScript;

// The vectors, checked in the order the fields are listed.
Result<std::vector<std::string>> create_event_argv(const nlohmann::json& args, const platform::TimeZone& zone);
Result<std::vector<std::string>> reminder_argv(const nlohmann::json& args, const platform::TimeZone& zone);

// "Created event \"{title}\" in calendar \"{name}\" (uid {uid})".
support::awaitable<Result<std::string>> calendar_create_event(const nlohmann::json& args,
                                                              const script::ScriptOptions& options,
                                                              const platform::TimeZone& zone);
// "Created reminder \"{title}\" (id {id})".
support::awaitable<Result<std::string>> reminders_create(const nlohmann::json& args,
                                                         const script::ScriptOptions& options,
                                                         const platform::TimeZone& zone);

}  // namespace tessik::tools::personal
