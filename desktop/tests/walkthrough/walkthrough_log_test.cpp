/*
 * Checks the activity lines a walkthrough leaves behind. A table sends well-formed and malformed
 * arguments through the `walkthrough_log` command and then reads the activity list, where an
 * accepted call leaves one line and a refused one none. The other tests call log_detail directly
 * for the end reasons and check that the main window hears of a new line.
 */
#include "desktop/walkthrough/walkthrough_log.h"

#include <gtest/gtest.h>

#include <string>

#include "desktop/state/app_state.h"
#include "test_app.h"

namespace tessik::desktop::walkthrough {
namespace {

TEST(WalkthroughLog, RecordsWellFormedLinesAndRefusesTheRest) {
  // A row with both texts null must still be refused, but its message is not compared.
  struct Case {
    nlohmann::json args;
    const char* detail;  // null: refused with `error`
    const char* error;
  };
  // The rows mark the limits: step 15 is accepted and 16 refused, a null reason counts as no
  // reason, an empty string counts as one, and entries and reasons are case-sensitive.
  const Case cases[] = {
      {{{"entry", "start"}, {"step", 0}}, "Teach me started", nullptr},
      {{{"entry", "start"}, {"step", 3}, {"reason", nullptr}}, "Teach me started", nullptr},
      {{{"entry", "step"}, {"step", 15}}, "Teach me step 15 finished", nullptr},
      {{{"entry", "end"}, {"step", 4}, {"reason", "completed"}}, "Teach me ended after 4 steps: completed", nullptr},
      {{{"entry", "end"}, {"step", 0}, {"reason", "idle_timeout"}},
       "Teach me ended after 0 steps: idle_timeout",
       nullptr},
      {{{"entry", "step"}, {"step", 16}}, nullptr, "a walkthrough has at most 15 steps"},
      // The step is checked before anything else.
      {{{"entry", "pause"}, {"step", 16}}, nullptr, "a walkthrough has at most 15 steps"},
      {{{"entry", "start"}, {"step", 16}}, nullptr, "a walkthrough has at most 15 steps"},
      {{{"entry", "start"}, {"step", 0}, {"reason", "completed"}},
       nullptr,
       "only the end of a walkthrough has a reason"},
      {{{"entry", "step"}, {"step", 2}, {"reason", ""}}, nullptr, "only the end of a walkthrough has a reason"},
      {{{"entry", "end"}, {"step", 4}, {"reason", "Completed"}},
       nullptr,
       "a walkthrough ends for one of the known reasons"},
      {{{"entry", "end"}, {"step", 4}}, nullptr, "a walkthrough ends for one of the known reasons"},
      {{{"entry", "pause"}, {"step", 1}}, nullptr, "unknown walkthrough log entry: pause"},
      {{{"entry", "Start"}, {"step", 1}}, nullptr, "unknown walkthrough log entry: Start"},
      {{{"entry", "start"}, {"step", -1}}, nullptr, nullptr},  // an argument error of the dispatcher
      {{{"entry", "start"}},
       nullptr,
       "invalid args `step` for command `walkthrough_log`: command walkthrough_log "
       "missing required key step"},
  };
  for (const auto& c : cases) {
    // A fresh app for each row, so the list starts empty and its size afterwards is due to this
    // call alone.
    test::TestApp t;
    auto& state = t.manage_state();
    auto reply = t.invoke("main", "walkthrough_log", c.args);
    const auto list = state::activity_list(state);
    if (c.detail) {
      ASSERT_TRUE(reply) << c.args.dump() << ": " << reply.error();
      EXPECT_TRUE(reply->is_null());
      ASSERT_EQ(list.size(), 1u) << c.args.dump();
      EXPECT_EQ(list[0].kind, "walkthrough");
      EXPECT_EQ(list[0].detail, c.detail);
      // Both stay unset, since the line describes the walkthrough and not the outcome of a tool.
      EXPECT_FALSE(list[0].tool.has_value());
      EXPECT_FALSE(list[0].ok.has_value());
      // The match is exact, so the line must take its time from the app's own clock.
      EXPECT_EQ(list[0].at_ms, t.clock.now_ms());
    } else {
      ASSERT_FALSE(reply) << c.args.dump();
      if (c.error) {
        EXPECT_EQ(reply.error(), c.error) << c.args.dump();
      }
      EXPECT_TRUE(list.empty()) << c.args.dump();
    }
  }
}

TEST(WalkthroughLog, EveryEndReasonIsKnown) {
  // The text after the colon is the reason unchanged. A reason that is accepted but not listed
  // here would go unnoticed by this test.
  for (const char* reason :
       {"completed", "failed", "stopped", "step_cap", "preflight", "no_progress", "kill_switch", "idle_timeout"}) {
    auto detail = log_detail("end", 2, std::string(reason));
    ASSERT_TRUE(detail) << reason;
    EXPECT_EQ(*detail, std::string("Teach me ended after 2 steps: ") + reason);
  }
}

TEST(WalkthroughLog, TheMainWindowIsToldOfTheNewLine) {
  test::TestApp t;
  t.manage_state();
  // The listeners are in place before the command runs, so the event it sends can be caught.
  t.listen_everywhere({"activity"});
  ASSERT_TRUE(t.invoke("main", "walkthrough_log", {{"entry", "start"}, {"step", 0}}));
  auto delivered = t.delivered_to("main");
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].event, "activity");
}

}  // namespace
}  // namespace tessik::desktop::walkthrough
