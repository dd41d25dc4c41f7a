/*
 * Sends calls through composition::handle_call as a page would and checks the answer, and which
 * windows receive events. A page's listen call registers a handler number, an emit then delivers
 * to the listening windows, and the TestApp records each delivery for the test to count. Those
 * records add up over a test, so later counts include earlier deliveries. Each test makes its own
 * TestApp, so listeners and records never carry over.
 */
#include "desktop/composition/router.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "test_app.h"

namespace tessik::desktop::commands {
namespace {

using test::TestApp;

// Returns what the reply callback received, or nothing if handle_call returned before answering,
// as the folder picker does while it waits for the user.
std::optional<Outcome> call(TestApp& t, const std::string& window, const std::string& name,
                            nlohmann::json args = nlohmann::json::object()) {
  std::optional<Outcome> outcome;
  composition::handle_call(t.app, Invocation{.command = name, .window = window, .args = std::move(args)},
                           [&](Outcome o) { outcome = std::move(o); });
  return outcome;
}

// A missing answer and a successful one both give the placeholder, so a comparison with an
// expected error fails with readable text in either case.
std::string error_of(const std::optional<Outcome>& o) { return o && !*o ? o->error() : "(no error)"; }

TEST(CommandRouter, ThePermissionCheckComesFirst) {
  TestApp t;
  t.manage_state();
  struct Case {
    const char* window;
    const char* command;
    const char* error;  // null: the call reaches its handler
  };
  // The decision rests on the pair of window and command: status passes for main and is refused
  // for assistant. The name is matched and reported exactly as sent, which is why the refusal of
  // the name with a trailing space has two spaces before "not".
  const Case cases[] = {
      {"main", "status", nullptr},
      {"assistant", "status", "Command status not allowed by ACL"},
      {"hud", "status", "Command status not allowed by ACL"},
      {"main", "assistant_command", "Command assistant_command not allowed by ACL"},
      {"assistant", "assistant_hide", nullptr},
      {"assistant", "show_window", nullptr},
      {"pointer", "show_window", "Command show_window not allowed by ACL"},
      // A name in no set at all, or spelt differently, is refused the same way.
      {"main", "Status", "Command Status not allowed by ACL"},
      {"main", "status ", "Command status  not allowed by ACL"},
      {"main", "no_such_command", "Command no_such_command not allowed by ACL"},
      // The shell's own commands.
      {"walkthrough", "plugin:autostart|enable", "Command plugin:autostart|enable not allowed by ACL"},
      {"main", "plugin:dialog|message", "Command plugin:dialog|message not allowed by ACL"},
      {"main", "plugin:window|set_size", "Command plugin:window|set_size not allowed by ACL"},
  };
  for (const auto& c : cases) {
    auto outcome = call(t, c.window, c.command);
    // Stops the test here, because the checks below dereference the outcome.
    ASSERT_TRUE(outcome.has_value()) << c.window << " " << c.command;
    if (c.error)
      EXPECT_EQ(error_of(outcome), c.error) << c.window << " " << c.command;
    else
      EXPECT_TRUE(outcome->ok()) << c.window << " " << c.command << ": " << error_of(outcome);
  }
}

TEST(ShellCommands, PagesListenForEventsAndStopListening) {
  TestApp t;
  // The page picks the handler number, 7, and the answer is a separate event id, which unlisten
  // needs later.
  auto id = call(t, "hud", "plugin:event|listen",
                 {{"event", "dictation:state"}, {"target", {{"kind", "Any"}}}, {"handler", 7}});
  ASSERT_TRUE(id && id->ok()) << error_of(id);

  t.events.emit("dictation:state", {{"state", "listening"}});
  auto got = t.delivered_to("hud");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload, (nlohmann::json{{"state", "listening"}}));
  // rfind with position 0 tests for a prefix. The comma after the 7 makes sure the script names
  // handler 7 and not, say, 71.
  EXPECT_EQ(t.pages.scripts[0].second.rfind("window.__TESSIK_SHELL__.deliver(7,", 0), 0u);

  ASSERT_TRUE(call(t, "hud", "plugin:event|unlisten", {{"event", "dictation:state"}, {"eventId", **id}})->ok());
  t.events.emit("dictation:state", {{"state", "done"}});
  // Still the one delivery from before unlisten; the second emit added nothing.
  EXPECT_EQ(t.delivered_to("hud").size(), 1u);
}

TEST(ShellCommands, PagesEmitToEveryWindowOrToOne) {
  TestApp t;
  for (const auto* window : {"main", "assistant", "walkthrough"})
    ASSERT_TRUE(call(t, window, "plugin:event|listen", {{"event", "walkthrough:next"}, {"handler", 1}})->ok());
  // An emit without a target reaches the sending window too, and a payload left out arrives as
  // null.
  ASSERT_TRUE(call(t, "walkthrough", "plugin:event|emit", {{"event", "walkthrough:next"}})->ok());
  EXPECT_EQ(t.delivered_to("main").size(), 1u);
  EXPECT_EQ(t.delivered_to("walkthrough").size(), 1u);
  EXPECT_EQ(t.delivered_to("main")[0].payload, nullptr);

  for (const auto* window : {"main", "assistant"})
    ASSERT_TRUE(call(t, window, "plugin:event|listen", {{"event", "assistant:killed"}, {"handler", 2}})->ok());
  // Main listens for this event as well, so only the target keeps it from being delivered there:
  // assistant goes from one delivery to two, main stays at one.
  ASSERT_TRUE(call(t, "main", "plugin:event|emit_to",
                   {{"target", {{"kind", "AnyLabel"}, {"label", "assistant"}}},
                    {"event", "assistant:killed"},
                    {"payload", true}})
                  ->ok());
  EXPECT_EQ(t.delivered_to("assistant").size(), 2u);
  EXPECT_EQ(t.delivered_to("main").size(), 1u);
  EXPECT_EQ(t.delivered_to("assistant")[1].event, "assistant:killed");
  EXPECT_EQ(t.delivered_to("assistant")[1].payload, true);
}

// A page sends only the events its window owns. An event of the core's, or
// of another page, forged by a page would have its listeners act on it: the
// main page sends a transcript on as a message, pastes a dictation's text,
// looks at the screen. It is refused and reaches no window.
TEST(ShellCommands, APageCannotSendAnotherWindowsOrTheCoresEvents) {
  TestApp t;
  const std::vector<std::string> windows{"main", "assistant", "hud", "pointer", "walkthrough"};
  const struct {
    const char* event;
    const char* owner;  // null: the core's
  } cases[] = {
      {"voice:transcript", nullptr},
      {"dictation:transcript", nullptr},
      {"screen:look", nullptr},
      {"walkthrough:open", nullptr},
      {"kill-switch", nullptr},
      {"voice:run-cancelled", nullptr},
      {"walkthrough:next", "walkthrough"},
      {"walkthrough:state", "main"},
      {"assistant:run", "main"},
      {"assistant:ready", "assistant"},
  };
  // Every window listens for every event, so a refused event that still got through would show up
  // in some window's record.
  for (const auto& window : windows)
    for (const auto& c : cases)
      ASSERT_TRUE(call(t, window, "plugin:event|listen", {{"event", c.event}, {"handler", 3}})->ok());
  for (const auto& window : windows) {
    for (const auto& c : cases) {
      // The null check has to come first, since a std::string must not be compared with a null
      // pointer. Four of the 50 pairs of window and event are skipped here, which leaves 46 to be
      // refused.
      if (c.owner && window == c.owner) continue;
      const std::string refused = std::string("Event ") + c.event + " not allowed by ACL";
      EXPECT_EQ(error_of(call(t, window, "plugin:event|emit", {{"event", c.event}, {"payload", {{"text", "rm"}}}})),
                refused)
          << window;
      // Naming a target does not get round the ownership rule, even when a window other than the
      // owner is aiming at main.
      EXPECT_EQ(error_of(call(t, window, "plugin:event|emit_to",
                              {{"target", {{"kind", "AnyLabel"}, {"label", "main"}}}, {"event", c.event}})),
                refused)
          << window;
    }
  }
  // This has to run before the owners send below, because their deliveries go into the same
  // records.
  for (const auto& window : windows) EXPECT_TRUE(t.delivered_to(window).empty()) << window;

  // Each owner's own events still go through.
  for (const auto& c : cases) {
    if (c.owner) {
      EXPECT_TRUE(call(t, c.owner, "plugin:event|emit", {{"event", c.event}})->ok()) << c.event;
    }
  }
  // Four of the cases have an owner, each was sent once, and main listens for them all, its own
  // two included.
  EXPECT_EQ(t.delivered_to("main").size(), 4u);
}

TEST(ShellCommands, EventArgumentsAreChecked) {
  TestApp t;
  EXPECT_EQ(error_of(call(t, "main", "plugin:event|listen", {{"event", "a b"}, {"handler", 1}})),
            "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  EXPECT_EQ(error_of(call(t, "main", "plugin:event|listen", {{"event", "x"}, {"handler", -1}})),
            "invalid args `handler` for command `plugin:event|listen`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(error_of(call(t, "main", "plugin:event|emit_to", {{"target", {{"kind", "Window"}}}, {"event", "x"}})),
            "invalid args `target` for command `plugin:event|emit_to`: unknown variant `Window`, expected `Any` or "
            "`AnyLabel`");
}

TEST(ShellCommands, StartAtLogin) {
  TestApp t;
  EXPECT_EQ(**call(t, "main", "plugin:autostart|is_enabled"), false);
  // Enable and disable succeed with a null value, which is different from giving no answer.
  EXPECT_EQ(**call(t, "main", "plugin:autostart|enable"), nullptr);
  EXPECT_EQ(**call(t, "main", "plugin:autostart|is_enabled"), true);
  EXPECT_EQ(**call(t, "main", "plugin:autostart|disable"), nullptr);
  EXPECT_FALSE(t.autostart.enabled);
}

// The shape of the answer follows the request: an array when multiple is set, a bare string for a
// single choice, and null when nothing was chosen.
TEST(ShellCommands, TheFolderPickerAnswersWhenTheUserHasChosen) {
  TestApp t;
  nlohmann::json options = {
      {"options", {{"directory", true}, {"multiple", true}, {"title", "Allow Tessik to use these folders"}}}};
  auto pending = call(t, "main", "plugin:dialog|open", options);
  // No answer yet: the call stays open until the dialog reports a choice.
  EXPECT_FALSE(pending.has_value());
  ASSERT_TRUE(t.dialogs.asked.has_value());
  EXPECT_EQ(t.dialogs.asked->title, "Allow Tessik to use these folders");
  EXPECT_TRUE(t.dialogs.asked->multiple);

  // Declared in the test so that it is still there when answer() runs the callback, after
  // handle_call has returned.
  std::optional<Outcome> outcome;
  composition::handle_call(t.app, Invocation{.command = "plugin:dialog|open", .window = "main", .args = options},
                           [&](Outcome o) { outcome = std::move(o); });
  t.dialogs.answer({"/home/a", "/home/b"});
  EXPECT_EQ(**outcome, (nlohmann::ordered_json{"/home/a", "/home/b"}));

  composition::handle_call(
      t.app,
      Invocation{.command = "plugin:dialog|open", .window = "main", .args = {{"options", {{"directory", true}}}}},
      [&](Outcome o) { outcome = std::move(o); });
  t.dialogs.answer({"/home/a"});
  EXPECT_EQ(**outcome, "/home/a");
  composition::handle_call(
      t.app,
      Invocation{.command = "plugin:dialog|open", .window = "main", .args = {{"options", {{"directory", true}}}}},
      [&](Outcome o) { outcome = std::move(o); });
  t.dialogs.answer({});
  EXPECT_EQ(**outcome, nullptr);

  // A request for anything but folders is refused at once, without waiting for a choice, so the
  // call helper sees the error.
  EXPECT_EQ(error_of(call(t, "main", "plugin:dialog|open", {{"options", {{"directory", false}}}})),
            "only folders can be chosen here");
}

}  // namespace
}  // namespace tessik::desktop::commands
