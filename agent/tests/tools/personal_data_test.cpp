/*
 * Checks how calendar and reminder arguments become the argument vectors of AppleScript programs.
 * A date-time with an offset is turned into the year, month, day and seconds since midnight of a
 * given zone, and these numbers go into the vector as text. In the script, the makeDate handler
 * builds a date from the same four values, so their order has to agree on both sides. The fixture
 * at the end runs the whole tools against a fake osascript and compares the script, the arguments
 * and the reply.
 */
#include "tools/personal_data.h"

#include <gtest/gtest.h>

#include "support/async.h"
#include "test_support/fake_program.h"
#include "test_support/run_async.h"
#include "test_support/temp_dir.h"

namespace tessik::tools::personal {
namespace {

using nlohmann::json;
using Argv = std::vector<std::string>;

// Berlin: UTC+1 in winter, UTC+2 from 2025-03-30 01:00 UTC, back on
// 2025-10-26 01:00 UTC. Never the machine's own zone.
std::shared_ptr<const platform::TimeZone> berlin() { return *platform::zone_named("Europe/Berlin"); }

// Flattens a vector so that empty items stay visible, as in [Call][][], or gives the error text,
// so one table can hold both outcomes.
std::string result_of(const Result<Argv>& argv) {
  if (!argv) return argv.error();
  std::string out;
  for (const auto& item : *argv) out += "[" + item + "]";
  return out;
}

// The seconds are those a wall clock shows, not the time elapsed since midnight. 01:00 UTC on 30
// March is 03:00 in Berlin and gives 10800, although only two hours of that day have passed. In
// October two instants an hour apart both give 9000, so the parts cannot tell them apart.
TEST(LocalPartsTest, WallClockAcrossTheSpringChange) {
  const auto zone = berlin();
  const struct {
    std::string text;
    int year;
    unsigned month, day;
    int seconds;
  } cases[] = {
      {"2025-03-01T10:00:00Z", 2025, 3, 1, 11 * 3600},
      {"2025-03-30T00:59:59Z", 2025, 3, 30, 1 * 3600 + 59 * 60 + 59},  // last second of winter time
      {"2025-03-30T01:00:00Z", 2025, 3, 30, 3 * 3600},                 // 02:00 local never happens
      {"2025-03-30T03:30:00+02:00", 2025, 3, 30, 3 * 3600 + 1800},
      {"2025-10-26T00:30:00Z", 2025, 10, 26, 2 * 3600 + 1800},  // 02:30 summer time
      {"2025-10-26T01:30:00Z", 2025, 10, 26, 2 * 3600 + 1800},  // 02:30 again, winter time
      {"2025-12-31T23:30:00.999Z", 2026, 1, 1, 1800},           // fraction dropped, next local year
      {"2024-02-29t12:00:00-05:00", 2024, 2, 29, 18 * 3600},
  };
  for (const auto& c : cases) {
    const auto parts = local_parts(c.text, *zone);
    ASSERT_TRUE(parts) << c.text << ": " << parts.error();
    // The numbers are written without leading zeros, in the order year, month, day, seconds. For
    // the last case, 12:00 at -05:00 is 17:00 UTC and 18:00 in Berlin, which gives 2024, 2, 29 and
    // 64800.
    EXPECT_EQ(date_args(*parts), (std::array<std::string, 4>{std::to_string(c.year), std::to_string(c.month),
                                                             std::to_string(c.day), std::to_string(c.seconds)}))
        << c.text;
  }
  // The refused texts include one without a time, one without an offset, a day that does not
  // exist, a time without seconds, hour 24 and an offset with a one-digit hour. The error quotes
  // the text as it was given.
  for (const char* bad : {"2025-06-01", "2025-06-01T09:00:00", "2025-02-30T09:00:00Z", "2025-06-01T09:00Z",
                          "2025-06-01T24:00:00Z", "2025-06-01T09:00:00+2:00", "tomorrow", ""})
    EXPECT_EQ(local_parts(bad, *zone).error(),
              fmt::format("invalid arguments: \"{}\" is not an ISO 8601 date-time", bad));
}

// The handler starts from today's date, and AppleScript rolls an impossible day over into the next
// month. On 31 January with 15 February as the target, setting the month first would give 31
// February, which becomes a day in March, and the event would land on 15 March. Setting the day to
// 1 first avoids this, and the real day comes last.
TEST(MakeDateTest, DayIsSetToOneBeforeYearAndMonth) {
  const std::string_view handler = kMakeDateHandler;
  const std::vector<std::string_view> order = {"on makeDate(y, m, d, secs)",
                                               "set theDate to current date",
                                               "set day of theDate to 1",
                                               "set year of theDate to y",
                                               "set month of theDate to item m of {January,",
                                               "set day of theDate to d",
                                               "set time of theDate to secs",
                                               "return theDate"};
  // The search for a line starts where the previous one ended, so the lines must appear in this
  // order and not merely be present.
  std::size_t at = 0;
  for (const auto line : order) {
    const auto found = handler.find(line, at);
    ASSERT_NE(found, std::string_view::npos) << line;
    at = found + line.size();
  }
  // The handler is put directly in front of the script text, with nothing added between them.
  EXPECT_EQ(with_helpers("on run argv\nend run\n"), std::string(kMakeDateHandler) + "on run argv\nend run\n");
}

// The vector has twelve items: title, notes, location, calendar, then four numbers for the start
// and four for the end. An optional value that is absent or null stays as an empty item, so later
// positions do not shift. This order differs from that of the JSON array, where the dates follow
// the title and the calendar comes before the notes.
TEST(CreateEventArgvTest, VectorsAndRefusals) {
  const auto zone = berlin();
  // In the night case 21:00 UTC is 23:00 in Berlin, or 82800 seconds, and 22:30 UTC is 00:30 on
  // the next day, or 1800. Title and calendar are trimmed; notes and location keep their spaces.
  // The title and the calendar's length are checked before the dates are read, as the dates x and
  // y show. Start and end are compared as instants: 10:00 at +02:00 equals 08:00 UTC, and an equal
  // end is refused.
  const struct {
    json args;
    std::string result;
  } cases[] = {
      {{{"title", "  Review  "}, {"start", "2025-06-01T09:00:00+02:00"}, {"end", "2025-06-01T10:30:00+02:00"}},
       "[Review][][][][2025][6][1][32400][2025][6][1][37800]"},
      // The end crosses local midnight; calendar of spaces means the first writable one.
      {{{"title", "Night"},
        {"start", "2025-06-01T21:00:00Z"},
        {"end", "2025-06-01T22:30:00Z"},
        {"calendar", "   "},
        {"notes", "a\nb"},
        {"location", " Room 1 "}},
       "[Night][a\nb][ Room 1 ][][2025][6][1][82800][2025][6][2][1800]"},
      {json::array({"T", "2025-01-01T00:00:00Z", "2025-01-01T00:00:01Z", " Work ", nullptr, nullptr}),
       "[T][][][Work][2025][1][1][3600][2025][1][1][3601]"},
      {{{"title", "T"},
        {"start", "2025-06-01T00:00:00Z"},
        {"end", "2025-06-01T01:00:00Z"},
        {"notes", std::string(2000, 'n')}},
       "[T][" + std::string(2000, 'n') + "][][][2025][6][1][7200][2025][6][1][10800]"},
      {{{"title", "   "}, {"start", "x"}, {"end", "y"}}, "invalid arguments: title must not be empty"},
      {{{"title", "T"}, {"start", "x"}, {"end", "y"}, {"calendar", std::string(101, 'c')}},
       "invalid arguments: calendar is longer than 100 characters"},
      {{{"title", "T"},
        {"start", "2025-06-01T00:00:00Z"},
        {"end", "2025-06-01T01:00:00Z"},
        {"notes", std::string(2001, 'n')}},
       "invalid arguments: notes is longer than 2000 characters"},
      {{{"title", "T"},
        {"start", "2025-06-01T00:00:00Z"},
        {"end", "2025-06-01T01:00:00Z"},
        {"location", std::string("a\0b", 3)}},
       "invalid arguments: location contains a NUL byte"},
      {{{"title", "T"}, {"start", "2025-06-01"}, {"end", "2025-06-01T09:00:00"}},
       "invalid arguments: \"2025-06-01\" is not an ISO 8601 date-time"},
      {{{"title", "T"}, {"start", "2025-06-01T10:00:00+02:00"}, {"end", "2025-06-01T08:00:00Z"}},
       "invalid arguments: \"end\" must be after \"start\""},
      {{{"title", "T"}, {"start", "2025-06-01T10:00:00.5Z"}, {"end", "2025-06-01T10:00:00.000000001Z"}},
       "invalid arguments: \"end\" must be after \"start\""},
      {{{"title", "T"}, {"start", "s"}}, "invalid arguments: missing field `end`"},
      {json::array({"T", "s", "e"}),
       "invalid arguments: invalid length 3, expected struct CreateEventArgs with 6 elements"},
      {{{"title", "T"}, {"start", "s"}, {"end", "e"}, {"url", "u"}},
       "invalid arguments: unknown field `url`, expected one of `title`, `start`, `end`, `calendar`, `notes`, "
       "`location`"},
  };
  for (const auto& c : cases) EXPECT_EQ(result_of(create_event_argv(c.args, *zone)), c.result) << c.args.dump();
}

// The vector has eight items: title, notes, list, a flag, and the four numbers of the due date.
// The flag is 1 with a due date and 0 without one, and the numbers are then zeros, so the length
// stays the same. 01:30 UTC on 26 October falls after the change to winter time and gives 02:30,
// or 9000 seconds.
TEST(ReminderArgvTest, DueDateOrZeros) {
  const auto zone = berlin();
  const struct {
    json args;
    std::string result;
  } cases[] = {
      {{{"title", " Call "}}, "[Call][][][0][0][0][0][0]"},
      {{{"title", "Call"}, {"due", nullptr}, {"list", " Home "}, {"notes", " n "}}, "[Call][ n ][Home][0][0][0][0][0]"},
      {{{"title", "Call"}, {"due", "2025-10-26T01:30:00Z"}}, "[Call][][][1][2025][10][26][9000]"},
      {{{"title", "Call"}, {"due", "soon"}}, "invalid arguments: \"soon\" is not an ISO 8601 date-time"},
      {{{"title", ""}}, "invalid arguments: title must not be empty"},
      {"Call", "invalid arguments: invalid type: string \"Call\", expected struct ReminderArgs"},
  };
  for (const auto& c : cases) EXPECT_EQ(result_of(reminder_argv(c.args, *zone)), c.result) << c.args.dump();
}

// Runs the tools with the fake program and a fixed zone. osascript needs dir, and options needs
// osascript, so these members must stay in this order.
class DatedToolsTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::FakeProgram osascript{dir.path(), "osascript"};
  script::ScriptOptions options{.program = osascript.program()};
  std::shared_ptr<const platform::TimeZone> zone = berlin();
  support::Runtime async{1};
};

TEST_F(DatedToolsTest, CalendarEventRunsTheHandlerAndScriptWithTheVector) {
  const json args = {{"title", " Review "},
                     {"start", "2025-06-01T09:00:00+02:00"},
                     {"end", "2025-06-01T10:00:00+02:00"},
                     {"calendar", "Work"}};
  // The script answers with the uid and the calendar's name, separated by the control character
  // 0x1f. The newline at the end is dropped.
  osascript.answer("ABC-123\x1fWork\n");
  EXPECT_EQ(*test::run_async(async, calendar_create_event(args, options, *zone)),
            "Created event \"Review\" in calendar \"Work\" (uid ABC-123)");
  EXPECT_EQ(osascript.input(), with_helpers(kCalendarScript));
  // The two empty items are notes and location. 09:00 is 32400 seconds and 10:00 is 36000; the
  // times already carry Berlin's summer offset, so the hours do not change.
  EXPECT_EQ(osascript.arguments(),
            (Argv{"-", "Review", "", "", "Work", "2025", "6", "1", "32400", "2025", "6", "1", "36000"}));

  // The arguments still ask for Work, yet the reply shows an empty calendar: the name is taken
  // from the script's answer and not from the request.
  osascript.answer("ABC-456");  // no separator: all of it is the uid
  EXPECT_EQ(*test::run_async(async, calendar_create_event(args, options, *zone)),
            "Created event \"Review\" in calendar \"\" (uid ABC-456)");

  // With exit status 1 the tool fails, and the application's message is passed on as it is.
  osascript.answer("", 1, "Calendar got an error: Can't get calendar \"Work\". (-1728)");
  EXPECT_EQ(test::run_async(async, calendar_create_event(args, options, *zone)).error(),
            "Calendar got an error: Can't get calendar \"Work\". (-1728)");
}

TEST_F(DatedToolsTest, ReminderAnswersWithTheScriptsWholeOutput) {
  // Unlike the calendar tool, this one does not split the output at 0x1f; the separator and what
  // follows it stay in the id, and only the final newline goes.
  osascript.answer("x-apple-reminder://1\x1fz\n");
  EXPECT_EQ(*test::run_async(async, reminders_create({{"title", "Call"}}, options, *zone)),
            "Created reminder \"Call\" (id x-apple-reminder://1\x1fz)");
  EXPECT_EQ(osascript.input(), with_helpers(kRemindersScript));
  EXPECT_EQ(osascript.arguments(), (Argv{"-", "Call", "", "", "0", "0", "0", "0", "0"}));

  // A refused call never reaches the application.
  test::FakeProgram untouched{dir.path(), "untouched"};
  // A second fake program is needed because the first has already run, so its record could not
  // show that this call started nothing.
  script::ScriptOptions other{.program = untouched.program()};
  // A title of one space is empty after trimming, so the call fails while the arguments are
  // checked, before a script is started.
  EXPECT_TRUE(test::run_async(async, reminders_create({{"title", " "}}, other, *zone)).error().starts_with("invalid"));
  EXPECT_FALSE(untouched.ran());
}

}  // namespace
}  // namespace tessik::tools::personal
