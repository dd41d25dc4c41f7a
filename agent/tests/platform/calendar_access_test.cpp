/*
 * Checks how a calendar permission request ends: granted, refused, or an error when no answer
 * comes. The table and the late-answer test drive request_calendar_access through a fake store
 * whose prompt mode decides what becomes of the answer, and outcome() turns each result into one
 * string to compare.
 */
#include "platform/calendar_access.h"

#include <gtest/gtest.h>

#include "test_support/fake_calendar_store.h"

namespace tessik::platform {
namespace {

using test::FakeCalendarStore;
using Prompt = FakeCalendarStore::Prompt;

constexpr std::string_view kNoAnswer = "no answer to the Calendars permission prompt";

std::string outcome(const Result<bool>& r) { return r ? (*r ? "granted" : "refused") : r.error(); }

TEST(CalendarAccessTest, TheUsersAnswerOrNoAnswerWithinTheLimit) {
  const struct {
    Prompt prompt;
    bool grant;
    std::string_view expected;
  } cases[] = {
      {Prompt::Answer, true, "granted"},
      {Prompt::Answer, false, "refused"},
      {Prompt::Drop, true, kNoAnswer},
      // Never answered: the limit, already reached, gives up at once.
      {Prompt::Keep, true, kNoAnswer},
  };
  for (const auto& c : cases) {
    FakeCalendarStore store;
    store.prompt = c.prompt;
    store.grant = c.grant;
    EXPECT_EQ(outcome(request_calendar_access(store, std::chrono::milliseconds(0))), c.expected);
    EXPECT_EQ(store.prompts, 1);
  }
}

TEST(CalendarAccessTest, AnAnswerAfterTheWaitEndedIsDropped) {
  FakeCalendarStore store;
  store.prompt = Prompt::Keep;
  EXPECT_EQ(outcome(request_calendar_access(store, std::chrono::milliseconds(0))), kNoAnswer);
  // Nothing is expected after these calls: the store still holds the callback once the request has
  // returned, so it must not rely on anything that ended there.
  store.kept_answer(true);
  store.kept_answer(false);  // a second answer changes nothing either
}

TEST(CalendarAccessTest, WithoutEventKitAccessIsNeverGranted) {
  NoCalendarStore store;
  EXPECT_EQ(outcome(request_calendar_access(store)), "refused");
}

}  // namespace
}  // namespace tessik::platform
