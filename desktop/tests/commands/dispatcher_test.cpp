/*
 * Tests how a call from a page is matched to a row of the command table, run, and answered.
 * Synchronous bodies run on the calling main thread and answer before `dispatch` returns;
 * asynchronous ones run elsewhere and their reply waits until the main thread runs it. Some tests
 * use the real table, to pin its names and ways of running; others use a small table whose bodies
 * note their thread, read an argument or throw. Failures of each sort must come back as an error
 * outcome.
 */
#include "desktop/commands/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "desktop/composition/command_table.h"
#include "test_app.h"

namespace tessik::desktop::commands {
namespace {

using test::TestApp;

// The outcome of one call, once its reply arrived.
struct Answer {
  // Empty as long as no reply has come, which is different from a reply that holds an error.
  std::optional<Outcome> outcome;
  // The thread the reply ran on, not the one the body ran on.
  std::thread::id thread;
};

// Makes one call as the main window and returns its answer. The reply shares ownership of the
// answer, so one that comes after this function has returned still has somewhere to write.
// Left-out arguments are a null JSON value and are replaced by an empty object.
Answer call(TestApp& t, std::span<const Command> table, const std::string& name, nlohmann::json args = {}) {
  auto answer = std::make_shared<Answer>();
  dispatch(t.app, table,
           Invocation{.command = name, .window = "main", .args = args.is_null() ? nlohmann::json::object() : args},
           [answer](Outcome outcome) {
             answer->outcome = std::move(outcome);
             answer->thread = std::this_thread::get_id();
           });
  // A synchronous command has answered by now and posted nothing to run; only an asynchronous one
  // needs the main thread to run its reply.
  if (!answer->outcome) t.main_thread.run_when_posted();
  return *answer;
}

// A missing reply and a success both read "(no error)", so a test that expects an error fails with
// a readable text and does not touch an empty value.
std::string error_of(const Answer& a) { return a.outcome && !*a.outcome ? a.outcome->error() : "(no error)"; }

TEST(CommandTable, HoldsEveryCommandOnceWithItsWayOfRunning) {
  // The commands that must run synchronously; any other row in the table has to be asynchronous. A
  // new synchronous command needs an entry here and new counts below.
  const std::set<std::string> sync_commands{"status",
                                            "set_allowed_folders",
                                            "start_agent",
                                            "stop_agent",
                                            "activity",
                                            "unpair",
                                            "show_window",
                                            "talk_to_tessik",
                                            "dictation_cloud_transcript",
                                            "dictation_cancel",
                                            "dictation_fail",
                                            "dictation_settings_set",
                                            "dictation_settings_get",
                                            "kill_switch",
                                            "assistant_hide",
                                            "assistant_set_activity",
                                            "assistant_command",
                                            "assistant_activity",
                                            "assistant_push_to_talk",
                                            "assistant_take_commands",
                                            "walkthrough_log",
                                            "walkthrough_set",
                                            "pointer_clear",
                                            "tray_looking",
                                            "tool_policy_set",
                                            "tool_policy_get",
                                            "tool_approve",
                                            "tool_deny",
                                            "tool_interrupt",
                                            "session_clear",
                                            "session_load",
                                            "session_save",
                                            "assistant_toggle",
                                            "tool_input_window",
                                            "tool_write_preview"};
  // A name typed twice would vanish in the set without notice; the count catches that.
  ASSERT_EQ(sync_commands.size(), 35u);
  std::set<std::string> names;
  int async_count = 0;
  for (const auto& row : composition::command_table()) {
    EXPECT_TRUE(names.emplace(row.name).second) << row.name;
    const bool is_sync = sync_commands.contains(std::string(row.name));
    EXPECT_EQ(row.run == Run::Sync, is_sync) << row.name;
    async_count += row.run == Run::Async;
    // A body, where there is one, matches the way the row runs.
    EXPECT_EQ(row.run == Run::Sync ? row.async == nullptr : row.sync == nullptr, true) << row.name;
  }
  // 78 names less 43 asynchronous ones leaves 35 synchronous rows, as many as are listed above. So
  // a listed command that is gone from the table is noticed too, although the loop only looks at
  // rows that exist.
  EXPECT_EQ(names.size(), 78u);
  EXPECT_EQ(async_count, 43);
}

TEST(Dispatcher, NamesMustMatchExactly) {
  TestApp t;
  // Needed for the last check: `status` refuses to run without the managed state, which would hide
  // whether the name was found.
  t.manage_state();
  // Case, blanks around the name and a mere beginning of it all count: nothing is trimmed or
  // folded.
  for (const std::string name : {"Status", "status ", " status", "STATUS", "", "stat"})
    EXPECT_EQ(error_of(call(t, composition::command_table(), name)), "Command " + name + " not found");
  EXPECT_TRUE(*call(t, composition::command_table(), "status").outcome);
}

TEST(Dispatcher, StateThatIsNotManagedRefusesTheCall) {
  TestApp t;
  EXPECT_EQ(error_of(call(t, composition::command_table(), "activity")),
            "state not managed for field `state` on command `activity`. You must call `.manage()` before using this "
            "command");
}

// Bodies that note where they ran.
std::atomic<std::thread::id> body_thread;

// Notes its thread before reading the argument; a bad argument then returns its error from here.
Outcome sync_body(App&, const Invocation& call) {
  body_thread = std::this_thread::get_id();
  return nlohmann::ordered_json(TESSIK_TRY(call.arg<std::string>("text")));
}

// Takes the invocation by value, because the coroutine goes on after `dispatch` has returned and a
// reference could outlive what it points to.
boost::asio::awaitable<Outcome> async_body(App&, Invocation call) {
  body_thread = std::this_thread::get_id();
  co_return nlohmann::ordered_json(TESSIK_CO_TRY(call.arg<std::string>("text")) + "!");
}

Outcome throwing_body(App&, const Invocation&) { throw std::runtime_error("broken"); }

constexpr Command kTestTable[] = {
    sync("echo", sync_body),
    async("shout", async_body),
    sync("broken", throwing_body),
};

TEST(Dispatcher, SynchronousBodiesRunOnTheMainThreadBeforeDispatchReturns) {
  TestApp t;
  std::optional<Outcome> outcome;
  dispatch(t.app, kTestTable, Invocation{.command = "echo", .window = "main", .args = {{"text", "hi"}}},
           [&](Outcome o) { outcome = std::move(o); });
  // Checked without running the main thread's posted work, so the reply can only have come from
  // within `dispatch`.
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(**outcome, "hi");
  EXPECT_EQ(body_thread.load(), std::this_thread::get_id());
}

TEST(Dispatcher, AsynchronousBodiesRunOffTheMainThreadAndReplyOnIt) {
  TestApp t;
  std::optional<Outcome> outcome;
  dispatch(t.app, kTestTable, Invocation{.command = "shout", .window = "main", .args = {{"text", "hi"}}},
           [&](Outcome o) { outcome = std::move(o); });
  // Nothing is answered until the main thread runs the reply.
  EXPECT_FALSE(outcome.has_value());
  // The body may finish at any moment, but its reply runs only inside this call, so the check
  // above does not depend on timing.
  ASSERT_TRUE(t.main_thread.run_when_posted());
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(**outcome, "hi!");
  EXPECT_NE(body_thread.load(), std::this_thread::get_id());
}

TEST(Dispatcher, ArgumentErrorsRejectBeforeTheBodyGoesOn) {
  TestApp t;
  EXPECT_EQ(error_of(call(t, kTestTable, "echo", {{"text", 5}})),
            "invalid args `text` for command `echo`: invalid type: integer `5`, expected a string");
  // No arguments are given, so the key is missing, which has its own message; the call before it
  // has the key with the wrong type.
  EXPECT_EQ(error_of(call(t, kTestTable, "shout")),
            "invalid args `text` for command `shout`: command shout missing required key text");
}

TEST(Dispatcher, ABodyThatThrowsIsAnsweredWithAnError) {
  TestApp t;
  // The first "broken" is the command's name, the second the text of the exception.
  EXPECT_EQ(error_of(call(t, kTestTable, "broken")), "command broken failed: broken");
}

TEST(Dispatcher, BuiltWindowCommandsBringUpTheMainWindow) {
  TestApp t;
  t.listen_everywhere({"hotkey"});
  // With no window visible, the main window has to be brought up and not merely focused.
  t.windows.visible.clear();
  EXPECT_EQ(**call(t, composition::command_table(), "show_window").outcome, nullptr);
  EXPECT_EQ(t.windows.log, (std::vector<std::string>{"show main", "focus main"}));
  // Showing the window sends no "hotkey"; that event is what sets `talk_to_tessik` apart below.
  EXPECT_TRUE(t.delivered_to("main").empty());

  // Emptied so that the second command has to show and focus the window itself.
  t.windows.log.clear();
  EXPECT_EQ(**call(t, composition::command_table(), "talk_to_tessik").outcome, nullptr);
  EXPECT_EQ(t.windows.log, (std::vector<std::string>{"show main", "focus main"}));
  // "hotkey" reaches every window.
  for (const auto* window : {"main", "assistant", "hud"}) {
    auto got = t.delivered_to(window);
    ASSERT_EQ(got.size(), 1u) << window;
    EXPECT_EQ(got[0].event, "hotkey");
    EXPECT_EQ(got[0].payload, nullptr);
  }
}

}  // namespace
}  // namespace tessik::desktop::commands
