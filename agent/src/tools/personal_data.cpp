/*
 * Turns JSON arguments into an argument vector for a fixed AppleScript, runs that script through
 * osascript and words the result. Each tool builds and checks its whole vector first, so bad
 * arguments are refused before any script starts. Date-times become wall-clock parts on the way,
 * because the scripts build their dates from local parts. The scripts read the vector by position,
 * so the push order in the argv builders and the item numbers in the script text must change
 * together.
 */
#include "tools/personal_data.h"

#include "support/text.h"
#include "tools/arguments.h"

namespace tessik::tools::personal {

namespace {

// Limits on the text passed to the scripts. The name limit serves both the calendar and the
// reminder list, through `optional_name`.
constexpr std::size_t kMaxNameChars = 100;
constexpr std::size_t kMaxTitleChars = 200;
constexpr std::size_t kMaxNotesChars = 2000;
constexpr std::size_t kMaxLocationChars = 200;

}  // namespace

// The day is set to 1 before year and month change: were today the 31st, setting the month to
// February would roll the date into March. Only then does the real day go in. The month is picked
// from the list by number, so m must be 1 to 12.
const std::string_view kMakeDateHandler =
    "on makeDate(y, m, d, secs)\n"
    "set theDate to current date\n"
    "set day of theDate to 1\n"
    "set year of theDate to y\n"
    "set month of theDate to item m of {January, February, March, April, May, June, July, August, September, "
    "October, November, December}\n"
    "set day of theDate to d\n"
    "set time of theDate to secs\n"
    "return theDate\n"
    "end makeDate\n";

// Items 1 to 4 are title, notes, location and calendar name; 5 to 8 are the start and 9 to 12 the
// end, each as year, month, day, seconds. Both dates are built before the tell block, so a failing
// date leaves no event behind. An empty calendar name takes the first writable calendar, and a
// name that matches none makes the script fail. The name of the calendar used is returned because
// the caller may not have given one.
const std::string_view kCalendarScript =
    "on run argv\n"
    "set theTitle to item 1 of argv\n"
    "set theNotes to item 2 of argv\n"
    "set theLocation to item 3 of argv\n"
    "set calName to item 4 of argv\n"
    "set startDate to my makeDate((item 5 of argv) as integer, (item 6 of argv) as integer, (item 7 of argv) as "
    "integer, (item 8 of argv) as integer)\n"
    "set endDate to my makeDate((item 9 of argv) as integer, (item 10 of argv) as integer, (item 11 of argv) as "
    "integer, (item 12 of argv) as integer)\n"
    "tell application \"Calendar\"\n"
    "if calName is \"\" then\n"
    "set theCalendar to first calendar whose writable is true\n"
    "else\n"
    "set theCalendar to first calendar whose name is calName\n"
    "end if\n"
    "set ev to make new event at end of events of theCalendar with properties {summary:theTitle, start "
    "date:startDate, end date:endDate}\n"
    "if theNotes is not \"\" then set description of ev to theNotes\n"
    "if theLocation is not \"\" then set location of ev to theLocation\n"
    "return (uid of ev) & (character id 31) & (name of theCalendar)\n"
    "end tell\n"
    "end run\n";

// Items 1 to 3 are title, notes and list name, and item 4 is the due flag. Items 5 to 8 are
// converted only when that flag is "1", so their placeholders never reach makeDate, where month 0
// would fail. An empty list name means the default list.
const std::string_view kRemindersScript =
    "on run argv\n"
    "set theTitle to item 1 of argv\n"
    "set theNotes to item 2 of argv\n"
    "set listName to item 3 of argv\n"
    "set hasDue to ((item 4 of argv) is \"1\")\n"
    "set dueDate to missing value\n"
    "if hasDue then set dueDate to my makeDate((item 5 of argv) as integer, (item 6 of argv) as integer, (item 7 "
    "of argv) as integer, (item 8 of argv) as integer)\n"
    "tell application \"Reminders\"\n"
    "if listName is \"\" then\n"
    "set theList to default list\n"
    "else\n"
    "set theList to first list whose name is listName\n"
    "end if\n"
    "tell theList\n"
    "set r to make new reminder with properties {name:theTitle}\n"
    "end tell\n"
    "if theNotes is not \"\" then set body of r to theNotes\n"
    "if hasDue then set due date of r to dueDate\n"
    "return id of r\n"
    "end tell\n"
    "end run\n";

// Trimming only decides whether the value is blank; a value that is not goes to `bounded` as
// written. The empty result is what the scripts test for to choose their default.
Result<std::string> optional_name(std::string_view field, const std::optional<std::string>& value) {
  if (!value || support::trim_unicode(*value).empty()) return std::string();
  return bounded(field, *value, kMaxNameChars);
}

Result<LocalParts> local_parts(std::string_view text, const platform::TimeZone& zone) {
  const auto instant = support::parse_rfc3339(text);
  if (!instant) return fail("invalid arguments: \"{}\" is not an ISO 8601 date-time", text);
  // The offset is looked up for the instant itself, so a summer date gets the summer offset
  // whatever today's is. The day can shift: 2025-03-09T23:30:00Z in a zone one hour ahead of UTC
  // gives 2025, 3, 10 and 1800 seconds.
  const support::CivilTime civil = support::civil_time(instant->seconds, zone.offset_at(instant->seconds));
  return LocalParts{civil.year, civil.month, civil.day, civil.seconds, *instant};
}

// The order is that of makeDate's parameters; the scripts turn each text back into an integer.
std::array<std::string, 4> date_args(const LocalParts& parts) {
  return {std::to_string(parts.year), std::to_string(parts.month), std::to_string(parts.day),
          std::to_string(parts.seconds)};
}

std::string with_helpers(std::string_view script) {
  // The handler's text ends with a newline, so the script's `on run` begins on a line of its own.
  std::string out(kMakeDateHandler);
  out += script;
  return out;
}

Result<std::vector<std::string>> create_event_argv(const nlohmann::json& args, const platform::TimeZone& zone) {
  const auto parsed = TESSIK_TRY(parse<CreateEventArgs>(args));
  auto title = TESSIK_TRY(bounded("title", parsed.title, kMaxTitleChars));
  auto calendar = TESSIK_TRY(optional_name("calendar", parsed.calendar));
  std::string notes = parsed.notes.value_or("");
  TESSIK_TRY(capped("notes", notes, kMaxNotesChars));
  std::string location = parsed.location.value_or("");
  TESSIK_TRY(capped("location", location, kMaxLocationChars));
  const auto start = TESSIK_TRY(local_parts(parsed.start, zone));
  const auto end = TESSIK_TRY(local_parts(parsed.end, zone));
  // Equal times are refused as well, so an event cannot have zero length.
  if (!(end.instant > start.instant)) return fail("invalid arguments: \"end\" must be after \"start\"");

  // This order is the item numbering of `kCalendarScript`: four texts, then four parts for the
  // start and four for the end, twelve in all.
  std::vector<std::string> argv{std::move(title), std::move(notes), std::move(location), std::move(calendar)};
  for (auto& part : date_args(start)) argv.push_back(std::move(part));
  for (auto& part : date_args(end)) argv.push_back(std::move(part));
  return argv;
}

Result<std::vector<std::string>> reminder_argv(const nlohmann::json& args, const platform::TimeZone& zone) {
  const auto parsed = TESSIK_TRY(parse<ReminderArgs>(args));
  auto title = TESSIK_TRY(bounded("title", parsed.title, kMaxTitleChars));
  auto list = TESSIK_TRY(optional_name("list", parsed.list));
  std::string notes = parsed.notes.value_or("");
  TESSIK_TRY(capped("notes", notes, kMaxNotesChars));

  std::vector<std::string> argv{std::move(title), std::move(notes), std::move(list)};
  if (!parsed.due) {
    // The flag "0" and four placeholders keep the vector at eight entries, the same length as with
    // a due date.
    argv.insert(argv.end(), {"0", "0", "0", "0", "0"});
    return argv;
  }
  const auto due = TESSIK_TRY(local_parts(*parsed.due, zone));
  argv.push_back("1");
  for (auto& part : date_args(due)) argv.push_back(std::move(part));
  return argv;
}

support::awaitable<Result<std::string>> calendar_create_event(const nlohmann::json& args,
                                                              const script::ScriptOptions& options,
                                                              const platform::TimeZone& zone) {
  auto argv = create_event_argv(args, zone);
  if (!argv) co_return std::move(argv).take_error();
  // Copied before the vector is moved into the script run, since the closing message still needs
  // it.
  const std::string title = argv->front();
  std::string script = with_helpers(kCalendarScript);
  auto output = co_await script::run_osascript(options, std::move(script), std::move(*argv), false);
  if (!output) co_return std::move(output).take_error();
  // The uid, the unit separator, then the calendar's name.
  const std::size_t separator = output->find('\x1f');
  // With no separator in the output, `find` gives npos: the whole output is then taken as the uid
  // and the calendar name stays empty.
  const std::string uid = output->substr(0, separator);
  const std::string calendar = separator == std::string::npos ? std::string() : output->substr(separator + 1);
  co_return fmt::format("Created event \"{}\" in calendar \"{}\" (uid {})", title, calendar, uid);
}

support::awaitable<Result<std::string>> reminders_create(const nlohmann::json& args,
                                                         const script::ScriptOptions& options,
                                                         const platform::TimeZone& zone) {
  auto argv = reminder_argv(args, zone);
  if (!argv) co_return std::move(argv).take_error();
  // A copy again, because the vector is moved away below.
  const std::string title = argv->front();
  std::string script = with_helpers(kRemindersScript);
  auto output = co_await script::run_osascript(options, std::move(script), std::move(*argv), false);
  if (!output) co_return std::move(output).take_error();
  co_return fmt::format("Created reminder \"{}\" (id {})", title, *output);
}

}  // namespace tessik::tools::personal
