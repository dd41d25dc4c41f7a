/*
 * Checks how on_agent_event turns what the agent loop reports into something the main window can
 * show. An event either adds an entry to the activity list and announces it, or passes a
 * screenshot on without an entry. Each case gets its own application, so the list and the
 * delivered events hold the result of that one event.
 */
#include "desktop/runner/agent_events.h"

#include <gtest/gtest.h>

#include "desktop/state/app_state.h"
#include "test_app.h"

namespace tessik::desktop::runner {
namespace {

using namespace std::chrono_literals;

TEST(AgentEvents, EachBecomesOneEntryOrOneEvent) {
  struct Case {
    // Exactly one of the two texts below is filled in for each case.
    agent::AgentEvent event;
    std::string entry;   // the activity entry without its time; empty: none
    std::string screen;  // the "screen:captured" payload; empty: none
  };
  // A retry belongs to no tool and has no outcome yet, so both are null, and its 4 s wait is not
  // mentioned. Switching the kill switch on counts as ok false, switching it off as ok true.
  const Case cases[] = {
      {agent::ToolExecuted{"read_text_file", "read_text_file completed", true},
       R"({"kind":"executed","tool":"read_text_file","ok":true,"detail":"read_text_file completed"})", ""},
      {agent::ToolExecuted{"open_app", "kill switch active", false},
       R"({"kind":"executed","tool":"open_app","ok":false,"detail":"kill switch active"})", ""},
      {agent::Retrying{"network error: refused", 4s},
       R"({"kind":"retrying","tool":null,"ok":null,"detail":"network error: refused"})", ""},
      {agent::KillSwitchChanged{true},
       R"({"kind":"kill-switch","tool":null,"ok":false,"detail":"Kill switch on: the agent stopped polling"})", ""},
      {agent::KillSwitchChanged{false},
       R"({"kind":"kill-switch","tool":null,"ok":true,"detail":"Kill switch off: the agent resumed"})", ""},
      {agent::AutoApproved{"list_windows"},
       R"({"kind":"auto-approved","tool":"list_windows","ok":true,"detail":"Read-only call approved by local policy"})",
       ""},
      {agent::ScreenshotUploaded{"c9", "img-1", "iVBORw0KGgo=", 1920, 1080}, "",
       R"({"holdMs":8000,"toolCallId":"c9","imageId":"img-1","pngBase64":"iVBORw0KGgo=","width":1920,"height":1080})"},
  };
  for (const auto& c : cases) {
    test::TestApp t;
    auto& state = t.manage_state();
    t.listen_everywhere({"activity", "screen:captured"});
    on_agent_event(t.app, c.event);
    auto list = state::activity_list(state);
    if (c.entry.empty()) {
      EXPECT_TRUE(list.empty()) << c.screen;
    } else {
      ASSERT_EQ(list.size(), 1u) << c.entry;
      EXPECT_EQ(list[0].at_ms, t.clock.now_ms());
      auto written = state::to_json(list[0]);
      // The time was compared above; without it the rest can be matched as fixed text.
      written.erase("atMs");
      EXPECT_EQ(written.dump(), c.entry);
    }
    const auto told = t.delivered_to("main");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].event, c.entry.empty() ? "screen:captured" : "activity");
    // The keys in their order, as the page receives them.
    if (!c.screen.empty()) {
      // The script text itself is searched, because comparing parsed JSON would not show the order
      // of the keys.
      EXPECT_NE(t.pages.scripts[0].second.find(c.screen), std::string::npos) << t.pages.scripts[0].second;
    }
  }
}

}  // namespace
}  // namespace tessik::desktop::runner
