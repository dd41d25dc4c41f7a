/*
 * Tests the assistant panel: where it is placed, how it is toggled, and what passes between it and
 * the main window. Commands travel from the panel into a queue that the main window empties; an
 * activity summary travels the other way. Each transfer is announced by an event to the receiving
 * window only, which then fetches the content with a call of its own. Fake windows log each move,
 * show, focus and hide, so the tests can check their order.
 */
#include "desktop/assistant/assistant_panel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "desktop/assistant/panel_channel.h"
#include "test_app.h"

namespace tessik::desktop::assistant {
namespace {

using platform::Monitor;
using platform::Point;
using test::TestApp;

// An application with a panel channel, a recorder in place of push-to-talk, and all windows
// listening to the panel's events, so that one delivered to the wrong window would show up. The
// hook captures `this`, so an instance must not be copied or moved.
struct PanelApp {
  TestApp t;
  // Each push-to-talk change in order: true for pressed, false for let go.
  std::vector<bool> talk;
  PanelApp() {
    t.app.managed.panel = std::make_shared<PanelChannel>();
    t.app.hooks.push_to_talk = [this](App&, bool pressed) { talk.push_back(pressed); };
    t.listen_everywhere({"assistant:shown", "assistant:command-ready", "assistant:activity-ready"});
  }
  commands::Outcome send(const nlohmann::json& command) {
    return t.invoke("assistant", "assistant_command", {{"command", command}});
  }
  // The names of the events each window received, in order.
  std::vector<std::string> events_to(const std::string& window) {
    std::vector<std::string> names;
    for (const auto& d : t.delivered_to(window)) names.push_back(d.event);
    return names;
  }
};

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(PanelPlacement, TopRightOfThePrimaryMonitorInLogicalPoints) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::optional<Monitor> primary;
    std::optional<Point> expected;
  };
  // x is the monitor's right edge divided by the scale, less 392; y is its top divided by the
  // scale, plus 44. For the monitor at 3840 with scale 2 that is (3840 + 3840) / 2 - 392 = 3448.
  // At least 12 points must remain to the left: a width of 404 leaves exactly 12, 403 leaves 11
  // and gives no position, and 800 at scale 2 is only 400 points. A scale that is not positive and
  // finite gives none either.
  const Case cases[] = {
      {"1920x1080", Monitor{0, 0, 1920, 1080, 1}, Point{1528, 44}},
      {"1440x900", Monitor{0, 0, 1440, 900, 1}, Point{1048, 44}},
      {"1440x900 points at scale 2", Monitor{0, 0, 2880, 1800, 2}, Point{1048, 44}},
      {"1920x1080 points at scale 1.5", Monitor{0, 0, 2880, 1620, 1.5}, Point{1528, 44}},
      {"right of another at scale 2", Monitor{3840, 0, 3840, 2160, 2}, Point{3448, 44}},
      {"just wide enough", Monitor{0, 100, 404, 300, 1}, Point{12, 144}},
      {"too narrow", Monitor{0, 0, 403, 300, 1}, std::nullopt},
      {"too narrow once scaled", Monitor{0, 0, 800, 600, 2}, std::nullopt},
      {"scale zero", Monitor{0, 0, 1920, 1080, 0}, std::nullopt},
      {"scale negative", Monitor{0, 0, 1920, 1080, -1}, std::nullopt},
      {"scale infinite", Monitor{0, 0, 1920, 1080, inf}, std::nullopt},
      {"scale not a number", Monitor{0, 0, 1920, 1080, std::nan("")}, std::nullopt},
      {"no monitor", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(panel_position(c.primary), c.expected) << c.name;
}

TEST(PanelToggle, PlacesShowsFocusesAndTellsOnlyThePanel) {
  PanelApp p;
  toggle(p.t.app);
  // The move comes before the show, so the panel never appears in its old place first.
  EXPECT_EQ(p.t.windows.log, (std::vector<std::string>{"move assistant 1528,44", "show assistant", "focus assistant"}));
  auto shown = p.t.delivered_to("assistant");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].event, "assistant:shown");
  EXPECT_EQ(shown[0].payload, nlohmann::json::object());
  EXPECT_TRUE(p.events_to("main").empty());

  // Visible: push-to-talk is let go first, then the panel hides, silently.
  p.t.windows.log.clear();
  // Both logs are emptied, so the checks below see only what the second toggle does.
  p.t.pages.scripts.clear();
  toggle(p.t.app);
  EXPECT_EQ(p.t.windows.log, std::vector<std::string>{"hide assistant"});
  EXPECT_EQ(p.talk, std::vector<bool>{false});
  EXPECT_TRUE(p.events_to("assistant").empty());
}

TEST(PanelToggle, WithoutAUsablePrimaryMonitorThePanelShowsWhereItWas) {
  // Both rounds end without a position: in one the monitor's scale is zero, in the other asking
  // for monitors fails. The panel must still open, only without a move.
  for (bool fails : {false, true}) {
    PanelApp p;
    p.t.windows.primary = Monitor{0, 0, 1920, 1080, 0};
    p.t.windows.monitors_fail = fails;
    toggle(p.t.app);
    EXPECT_EQ(p.t.windows.log, (std::vector<std::string>{"show assistant", "focus assistant"}));
    EXPECT_EQ(p.events_to("assistant"), std::vector<std::string>{"assistant:shown"});
  }
  PanelApp missing;
  // With no panel window at all, toggling does nothing and announces nothing.
  missing.t.windows.labels.erase("assistant");
  toggle(missing.t.app);
  EXPECT_TRUE(missing.t.windows.log.empty());
  EXPECT_TRUE(missing.events_to("assistant").empty());
}

TEST(PanelCommands, SendTextIsTrimmedAndCountedInCharacters) {
  PanelApp p;
  struct Case {
    std::string text;
    bool queued;
  };
  const Case cases[] = {
      {" \t\n\u3000", false},
      {"  hello  \n", true},
      {repeat("\u00e9", 4000), true},
      {repeat("\u00e9", 4001), false},
  };
  for (const auto& c : cases) {
    auto reply = p.send({{"kind", "send"}, {"text", c.text}});
    if (c.queued) {
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ(*reply, nullptr);
    } else {
      EXPECT_EQ(reply.error(), "Type between 1 and 4000 characters.");
    }
  }
  auto taken = p.t.invoke("main", "assistant_take_commands");
  ASSERT_TRUE(taken);
  // Only the two accepted texts were queued; "hello" is stored without its blanks.
  ASSERT_EQ(taken->size(), 2u);
  EXPECT_EQ((*taken)[0].dump(), R"({"kind":"send","text":"hello"})");
  EXPECT_EQ((*taken)[1]["text"], repeat("\u00e9", 4000));
  // One notice per queued command, to the main window only.
  EXPECT_EQ(p.events_to("main"), (std::vector<std::string>{"assistant:command-ready", "assistant:command-ready"}));
  EXPECT_TRUE(p.events_to("assistant").empty());
}

TEST(PanelCommands, TheQueueHoldsThirtyTwoUntilTheMainWindowTakesThem) {
  PanelApp p;
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(p.send({{"kind", "send"}, {"text", std::to_string(i)}}));
  // The thirty-third command is refused whatever its kind, since the limit is on the queue as a
  // whole.
  EXPECT_EQ(p.send({{"kind", "look"}}).error(), "Tessik is busy; try again in a moment.");
  EXPECT_EQ(p.events_to("main").size(), 32u);  // none for the refused one

  auto taken = p.t.invoke("main", "assistant_take_commands");
  ASSERT_EQ(taken->size(), 32u);
  // Commands come out in the order they went in, and taking them empties the queue, which makes
  // room for the `look` below.
  for (int i = 0; i < 32; ++i) EXPECT_EQ((*taken)[i]["text"], std::to_string(i));
  EXPECT_EQ(p.t.invoke("main", "assistant_take_commands")->dump(), "[]");
  EXPECT_TRUE(p.send({{"kind", "look"}}));
}

TEST(PanelCommands, EachKindIsReadAndWrittenByItsOwnRule) {
  PanelApp p;
  const std::string invalid = "invalid args `command` for command `assistant_command`: ";
  struct Case {
    nlohmann::json command;
    std::string written;  // empty: refused with `error`
    // When `written` and `error` are both empty, as for `dance`, only the common start of the
    // message is checked.
    std::string error;
  };
  // A field that the kind does not use is ignored without a type check, as `text` is for `look`.
  // What is written back starts with `kind`, whatever order the panel sent.
  const Case cases[] = {
      {{{"kind", "look"}, {"text", 5}}, R"({"kind":"look"})", ""},
      {{{"target", "settings"}, {"kind", "open"}}, R"({"kind":"open","target":"settings"})", ""},
      {{{"kind", "cancel"}}, R"({"kind":"cancel"})", ""},
      {{{"kind", "stop-speaking"}}, R"({"kind":"stop-speaking"})", ""},
      {{{"kind", "kill-switch"}}, R"({"kind":"kill-switch"})", ""},
      {{{"kind", "teach"}}, R"({"kind":"teach"})", ""},
      {{{"kind", "open"}}, "", invalid + "missing field `target`"},
      {{{"kind", "open"}, {"target", "mail"}}, "", invalid + "unknown variant `mail`, expected `chat` or `settings`"},
      {{{"kind", "send"}}, "", invalid + "missing field `text`"},
      {{{"kind", "send"}, {"text", 1}}, "", invalid + "invalid type: integer `1`, expected a string"},
      {{{"text", "hi"}}, "", invalid + "missing field `kind`"},
      {{{"kind", "dance"}}, "", ""},
      {"look", "", invalid + "invalid type: string \"look\", expected internally tagged enum PanelCommand"},
  };
  for (const auto& c : cases) {
    auto reply = p.send(c.command);
    if (c.written.empty()) {
      ASSERT_FALSE(reply) << c.command;
      EXPECT_EQ(reply.error().rfind(invalid, 0), 0u) << reply.error();
      if (!c.error.empty()) {
        EXPECT_EQ(reply.error(), c.error);
      }
      continue;
    }
    ASSERT_TRUE(reply) << c.command << ": " << reply.error();
    // Taken in every round, so the queue holds just this row's command and cannot fill up over the
    // loop.
    auto taken = p.t.invoke("main", "assistant_take_commands");
    ASSERT_EQ(taken->size(), 1u);
    EXPECT_EQ((*taken)[0].dump(), c.written);
  }
}

TEST(PanelActivity, TheSummaryIsReplacedOnlyByOneThatFits) {
  PanelApp p;
  EXPECT_EQ(*p.t.invoke("assistant", "assistant_activity"), nullptr);

  // {"a":"xxx…"} is 8 bytes besides the text.
  const nlohmann::json fits = {{"a", std::string(16384 - 8, 'x')}};
  ASSERT_EQ(fits.dump().size(), 16384u);
  ASSERT_TRUE(p.t.invoke("main", "assistant_set_activity", {{"activity", fits}}));
  const nlohmann::json too_big = {{"a", std::string(16385 - 8, 'x')}};
  EXPECT_EQ(p.t.invoke("main", "assistant_set_activity", {{"activity", too_big}}).error(),
            "activity summary too large (16385 bytes)");
  // The refused summary neither replaced the stored one nor raised a second event.
  EXPECT_EQ(nlohmann::json(*p.t.invoke("assistant", "assistant_activity")), fits);
  EXPECT_EQ(p.events_to("assistant"), std::vector<std::string>{"assistant:activity-ready"});
  EXPECT_TRUE(p.events_to("main").empty());

  // Null is a valid summary and clears the stored one.
  ASSERT_TRUE(p.t.invoke("main", "assistant_set_activity", {{"activity", nullptr}}));
  EXPECT_EQ(*p.t.invoke("assistant", "assistant_activity"), nullptr);
}

TEST(PanelCommands, PushToTalkAndHideReachVoiceAndTheWindow) {
  PanelApp p;
  ASSERT_TRUE(p.t.invoke("assistant", "assistant_push_to_talk", {{"pressed", true}}));
  ASSERT_TRUE(p.t.invoke("assistant", "assistant_push_to_talk", {{"pressed", false}}));
  // The panel is marked visible by hand, as nothing in this test has opened it.
  p.t.windows.visible.insert("assistant");
  ASSERT_TRUE(p.t.invoke("main", "assistant_hide"));
  // The last false comes from hiding, which lets go of push-to-talk even when it was already
  // released.
  EXPECT_EQ(p.talk, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(p.t.windows.log, std::vector<std::string>{"hide assistant"});
}

}  // namespace
}  // namespace tessik::desktop::assistant
