/*
 * Checks the calendar listing from its arguments to the JSON text, with a fake store, a clock set
 * to a fixed winter noon and Berlin as the local zone, so the expected times don't depend on the
 * machine. A call checks its arguments before access to the calendars; the events it then gets are
 * sorted and the list is cut to 200. The last test takes local_iso alone, which turns seconds into
 * wall-clock time.
 */
#include "tools/calendar_listing.h"

#include <gtest/gtest.h>

#include "support/async.h"
#include "test_support/fake_calendar_store.h"
#include "test_support/run_async.h"

namespace tessik::tools::personal {
namespace {

using nlohmann::json;

std::shared_ptr<const platform::TimeZone> berlin() { return *platform::zone_named("Europe/Berlin"); }

// 2025-01-15T12:00:00Z, winter in Berlin (+01:00).
constexpr std::uint64_t kJanuaryNoon = 1'736'942'400'000;

using FakeStore = test::FakeCalendarStore;

class CalendarListingTest : public ::testing::Test {
 protected:
  Result<json> list(const json& args) {
    auto text = test::run_async(async, calendar_list_events(args, store, clock, *zone, pool));
    if (!text) return std::move(text).take_error();
    return json::parse(*text);
  }
  std::string error(const json& args) {
    auto result = list(args);
    // An unexpected success yields a text that equals no expected error, so the comparison fails.
    return result ? "(no error)" : result.error();
  }

  FakeStore store;
  support::ManualClock clock{kJanuaryNoon};
  std::shared_ptr<const platform::TimeZone> zone = berlin();
  support::BlockingPool pool{1};
  support::Runtime async{1};
};

TEST_F(CalendarListingTest, NoArgumentsListTheNextDayEverywhere) {
  // The start is one hour after the clock's noon UTC, so 13:00 UTC and 14:00 in Berlin. The
  // missing location comes out as an empty string.
  store.stored = {{"Standup", "Work", std::nullopt, 1'736'946'000, 1'736'947'800, false}};
  const auto text = test::run_async(async, calendar_list_events(json::object(), store, clock, *zone, pool));
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text,
            R"({"events":[{"allDay":false,"calendar":"Work","end":"2025-01-15T14:30:00","location":"","start":)"
            R"("2025-01-15T14:00:00","title":"Standup"}],"from":"2025-01-15T13:00:00+01:00","timezone":"+01:00",)"
            R"("to":"2025-01-16T13:00:00+01:00","truncated":false})");
  EXPECT_EQ(store.queried, (std::vector<std::string>{"Work", "Work Projects", "Home"}));
  // The store takes seconds while the clock gives milliseconds: 1'736'942'400'000 / 1000, and
  // 86'400 seconds more for the default end.
  EXPECT_EQ(store.range, (std::pair<double, double>{1'736'942'400.0, 1'737'028'800.0}));
}

TEST_F(CalendarListingTest, RangeChecks) {
  // A missing end is counted from the clock, not from the given start, so a start one week ahead
  // already lies past it. 12:00Z and 13:00+01:00 are the same instant, and an empty range is
  // refused.
  const struct {
    json args;
    std::string error;
  } cases[] = {
      {{{"from", "2025-01-22T12:00:00Z"}}, "invalid arguments: \"to\" must be after \"from\""},
      {{{"from", "2025-01-15T12:00:00Z"}, {"to", "2025-01-15T13:00:00+01:00"}},
       "invalid arguments: \"to\" must be after \"from\""},
      {{{"from", "2025-01-15"}}, "invalid arguments: \"2025-01-15\" is not an ISO 8601 date-time"},
      {{{"calendar", std::string(101, 'c')}}, "invalid arguments: calendar is longer than 100 characters"},
      {{{"calendar", std::string("a\0b", 3)}}, "invalid arguments: calendar contains a NUL byte"},
      {json::array({nullptr, nullptr}),
       "invalid arguments: invalid length 2, expected struct ListEventsArgs with 3 elements"},
      {{{"until", "x"}}, "invalid arguments: unknown field `until`, expected one of `from`, `to`, `calendar`"},
  };
  for (const auto& c : cases) EXPECT_EQ(error(c.args), c.error) << c.args.dump();
  EXPECT_EQ(store.asked, 0);  // the store is asked only about a good range

  // One millisecond is enough of a range. Given bounds are echoed with their own offset, here
  // +00:00 and not Berlin's, and the fraction is shown for the bound that has one.
  const auto accepted = list({{"from", "2025-01-15T12:00:00Z"}, {"to", "2025-01-15T12:00:00.001Z"}});
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ((*accepted)["from"], "2025-01-15T12:00:00+00:00");
  EXPECT_EQ((*accepted)["to"], "2025-01-15T12:00:00.001+00:00");
  EXPECT_TRUE(list(json::array({nullptr, nullptr, nullptr})));
}

TEST_F(CalendarListingTest, CalendarFilterIgnoresLetterCase) {
  // The filter is trimmed and has to match the whole name: Work Projects isn't queried.
  EXPECT_TRUE(list({{"calendar", " WORK "}}));
  EXPECT_EQ(store.queried, (std::vector<std::string>{"Work"}));
  EXPECT_EQ(error({{"calendar", "Gym"}}), "calendar \"Gym\" was not found");
  // A blank filter counts as none, so the empty store is what gets reported.
  store.calendars.clear();
  EXPECT_EQ(error({{"calendar", "   "}}), "no calendars are set up on this Mac");
}

TEST_F(CalendarListingTest, AccessOtherThanFullIsRefused) {
  const std::string required =
      "Calendar access is required. Allow Tessik (or the app that launched the agent, for example Terminal) under "
      "System Settings > Privacy & Security > Calendars with full access, then retry.";
  // Write-only access and the unnamed status 9 are refused like a denial, as listing needs full
  // access.
  for (const std::int64_t status :
       {platform::kNotDetermined, platform::kRestricted, platform::kDenied, platform::kWriteOnly, std::int64_t{9}}) {
    store.status = status;
    EXPECT_EQ(error(json::object()), required) << status;
  }
  // The status is still 9 here, which would be refused, so this shows that the range is checked
  // first.
  EXPECT_EQ(error({{"from", "bad"}}), "invalid arguments: \"bad\" is not an ISO 8601 date-time");
  store.status = std::nullopt;
  EXPECT_EQ(error(json::object()), "EventKit is not available");

  platform::NoCalendarStore none;
  EXPECT_EQ(test::run_async(async, calendar_list_events(json::object(), none, clock, *zone, pool)).error(),
            "EventKit is not available");
}

TEST_F(CalendarListingTest, SortedStableCappedAndInLocalWallClock) {
  // 201 events, given latest first; two share the earliest start.
  for (int i = 200; i >= 0; --i)
    store.stored.push_back({fmt::format("e{}", i), std::nullopt, std::nullopt, 1'736'946'000.0 + i * 60, 0, i == 0});
  // Stored after e0 with the same start. Sorting has to come before the cut: the first 200 stored
  // are e200 to e1, so cutting first would lose e0 and this one.
  store.stored.push_back({"tie", "Home", "Room", 1'736'946'000.0, 0, false});
  auto listed = list(json::object());
  ASSERT_TRUE(listed);
  const auto& events = (*listed)["events"];
  ASSERT_EQ(events.size(), 200u);
  EXPECT_EQ((*listed)["truncated"], true);
  EXPECT_EQ(events[0]["title"], "e0");
  EXPECT_EQ(events[0]["allDay"], true);
  EXPECT_EQ(events[0]["calendar"], "");
  EXPECT_EQ(events[1]["title"], "tie");  // equal starts keep the store's order
  EXPECT_EQ(events[1]["location"], "Room");
  EXPECT_EQ(events[199]["title"], "e198");

  store.stored.resize(200);
  EXPECT_EQ((*list(json::object()))["truncated"], false);

  // A summer event while the answer is given in winter: its own wall clock.
  store.stored = {{"Summer", std::nullopt, std::nullopt, 1'751'364'000.0, 1'751'367'600.0, false}};
  // The event starts at 10:00 UTC, which is 12:00 in Berlin's summer at +02:00, while timezone
  // gives the offset at the clock's time, +01:00.
  listed = list({{"from", "2025-07-01T00:00:00Z"}, {"to", "2025-07-02T00:00:00Z"}});
  EXPECT_EQ((*listed)["events"][0]["start"], "2025-07-01T12:00:00");
  EXPECT_EQ((*listed)["timezone"], "+01:00");
}

TEST(LocalIsoTest, RoundsToMillisecondsAndDropsThem) {
  const auto zone = berlin();
  // The clocks jump from 02:00 to 03:00 at 1'743'296'400. The first value rounds up to that second
  // and reads 03:00:00, while the one ending in 399.4 stays before it and loses its fraction.
  EXPECT_EQ(local_iso(1'743'296'399.9996, *zone), "2025-03-30T03:00:00");  // rounds up across the change
  EXPECT_EQ(local_iso(1'743'296'399.4, *zone), "2025-03-30T01:59:59");
  EXPECT_EQ(local_iso(-1.0, *zone), "1970-01-01T00:59:59");
  // A number too large for a date, or no number at all, gives an empty string.
  EXPECT_EQ(local_iso(1e300, *zone), "");
  EXPECT_EQ(local_iso(std::nan(""), *zone), "");
}

}  // namespace
}  // namespace tessik::tools::personal
