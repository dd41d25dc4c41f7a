/*
 * Checks the state that the desktop's commands share with the agent loop: the activity list, the
 * answer of the `status` command, and the slot that holds the running loop's stop signal. Commands
 * are run by name through the dispatcher, so what is compared is the JSON or the error that a
 * window would get. The slot owns the signal while a loop keeps a listener to it, and emptying or
 * refilling the slot tells that loop to stop.
 */
#include "desktop/state/app_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>

#include "credentials/device_credentials.h"
#include "desktop/commands/dispatcher.h"
#include "desktop/composition/command_table.h"
#include "desktop/settings/settings_file.h"
#include "desktop/status/status.h"
#include "test_app.h"

namespace tessik::desktop::state {
namespace {

using test::TestApp;

// Fits commands that answer before `dispatch` returns: the callback stores the outcome in a local,
// which is read straight away. A command that answered later would leave the optional empty here.
commands::Outcome run(TestApp& t, const std::string& name) {
  std::optional<commands::Outcome> outcome;
  commands::dispatch(t.app, composition::command_table(), commands::Invocation{.command = name, .window = "main"},
                     [&](commands::Outcome o) { outcome = std::move(o); });
  return std::move(*outcome);
}

TEST(ActivityList, KeepsTheNewest100NewestFirst) {
  TestApp t;
  t.manage_state();
  // One more than the list keeps: entry 1 is pushed out, so index 0 holds 101 and index 99 holds
  // 2.
  for (int i = 1; i <= 101; ++i)
    record(t.app, {.at_ms = static_cast<std::uint64_t>(i),
                   .kind = "executed",
                   .tool = "read_file",
                   .ok = true,
                   .detail = std::to_string(i)});
  auto list = run(t, "activity");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 100u);
  EXPECT_EQ((*list)[0]["detail"], "101");
  EXPECT_EQ((*list)[99]["detail"], "2");
}

TEST(ActivityList, WritesEveryKeyInOrderWithNulls) {
  TestApp t;
  t.manage_state();
  t.listen_everywhere({"activity"});
  record(t.app, {.at_ms = 1700000000123,
                 .kind = "stopped",
                 .tool = std::nullopt,
                 .ok = std::nullopt,
                 .detail = "this Mac is not paired"});
  const std::string expected =
      R"({"atMs":1700000000123,"kind":"stopped","tool":null,"ok":null,"detail":"this Mac is not paired"})";
  EXPECT_EQ(run(t, "activity")->dump(), "[" + expected + "]");
  // Every window hears of it.
  for (const auto* window : {"main", "assistant", "hud", "pointer", "walkthrough"}) {
    auto got = t.delivered_to(window);
    ASSERT_EQ(got.size(), 1u) << window;
    // A plain `json` object sorts its keys, so the expected text is parsed and dumped again to
    // match. The order of keys is checked on the command's answer above, not here.
    EXPECT_EQ(got[0].payload.dump(), nlohmann::json::parse(expected).dump());
  }
}

TEST(ActivityList, StartsEmpty) {
  TestApp t;
  t.manage_state();
  EXPECT_EQ(run(t, "activity")->dump(), "[]");
}

// The link's keys, as the pages have always read them.
std::string link_keys(const nlohmann::ordered_json& status) {
  nlohmann::ordered_json out;
  // `at` throws on a key that is absent, so a missing key fails the test instead of turning into
  // null. The ordered object keeps the keys as listed.
  for (const auto* key : {"paired", "apiUrl", "deviceId", "workspaceId", "running", "allowedFolders"})
    out[key] = status.at(key);
  return out.dump();
}

TEST(StatusCommand, NeverPairedAndNoSettingsFile) {
  TestApp t;
  t.manage_state();
  EXPECT_EQ(link_keys(*run(t, "status")),
            R"({"paired":false,"apiUrl":null,"deviceId":null,"workspaceId":null,"running":false,"allowedFolders":[]})");
}

// After the link's keys: whether the menu-bar icon shows, the assistant
// panel's shortcut while it is the panel's, and the tools that can only fail
// here, each with what this computer lacks.
TEST(StatusCommand, WhatThisComputerOffers) {
  TestApp t;
  t.manage_state();
  auto status = *run(t, "status");
  std::vector<std::string> keys;
  for (const auto& [key, value] : status.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"paired", "apiUrl", "deviceId", "workspaceId", "running", "allowedFolders",
                                            "trayHost", "assistantShortcut", "unavailableTools"}));
  EXPECT_EQ(status["trayHost"], false);  // no icon at all
  // Dictation is not initialised in this test, so its hold key has not claimed the panel's
  // shortcut.
  EXPECT_EQ(status["assistantShortcut"], "Ctrl+Alt+Space");
  EXPECT_TRUE(status["unavailableTools"].is_object());

  t.app.managed.tray_icon = *t.app.tray.create({}, [](std::string_view) {});
  // The same icon answers true and then false, so `status` has to ask it on each call; a value
  // kept from the first would fail.
  t.tray.icon->host = true;
  EXPECT_EQ((*run(t, "status"))["trayHost"], true);
  t.tray.icon->host = false;
  EXPECT_EQ((*run(t, "status"))["trayHost"], false);
}

TEST(StatusCommand, PairedWithFoldersAndARunningLoop) {
  TestApp t;
  auto& state = t.manage_state();
  ASSERT_TRUE(credentials::save(t.keychain, {"https://api.example", "dev-1", "ws-9", "secret-token"}));
  ASSERT_TRUE(settings::save(t.settings_path(), {{"/home/u/Docs/", "/home/u/link"}}));
  agent::StopSignal signal;
  // Taken before the move, since `signal` gives up its state to the slot on the next line.
  const auto receiver = signal.listener();
  state.shared.runner.emplace(std::move(signal));
  EXPECT_EQ(link_keys(*run(t, "status")),
            R"({"paired":true,"apiUrl":"https://api.example","deviceId":"dev-1","workspaceId":"ws-9","running":true,)"
            R"("allowedFolders":["/home/u/Docs/","/home/u/link"]})");

  stop_runner(state);
  EXPECT_TRUE(receiver.stopped());
  EXPECT_EQ((*run(t, "status"))["running"], false);
  stop_runner(state);  // nothing runs: nothing happens
}

// Both parts are bad at once, and the credentials' error is the one returned. Clearing them lets
// the settings error through; column 2 is the closing brace of `{}`, where the missing field is
// noticed.
TEST(StatusCommand, FailsWithTheFirstUnreadablePart) {
  TestApp t;
  t.manage_state();
  ASSERT_TRUE(t.keychain.set(credentials::kKeychainService, credentials::kKeychainAccount, "{not json"));
  std::filesystem::create_directories(t.settings_path().parent_path());
  std::ofstream(t.settings_path()) << "{}";
  EXPECT_EQ(run(t, "status").error(), "stored device credentials are corrupt; pair again");

  ASSERT_TRUE(credentials::clear(t.keychain));
  EXPECT_EQ(run(t, "status").error(), "settings file is invalid: missing field `allowedFolders` at line 1 column 2");
}

TEST(StopSignal, DroppingOrReplacingTheSignalStopsItsLoopToo) {
  std::optional<agent::StopSignal> held(std::in_place);
  const auto dropped = held->listener();
  EXPECT_FALSE(dropped.stopped());
  held.reset();
  EXPECT_TRUE(dropped.stopped());

  // Replacing a held signal stops the loop it belonged to.
  agent::StopSignal first;
  agent::StopSignal second;
  const auto first_loop = first.listener();
  const auto second_loop = second.listener();
  std::optional<agent::StopSignal> slot(std::move(first));
  slot = std::move(second);
  EXPECT_TRUE(first_loop.stopped());
  EXPECT_FALSE(second_loop.stopped());
  EXPECT_TRUE(slot->owns(second_loop));
  EXPECT_FALSE(slot->owns(first_loop));
}

TEST(StopSignal, ALoopWaitingOnTheListenerWakesWhenStopped) {
  support::Runtime runtime(1);
  agent::StopSignal signal;
  const auto listener = signal.listener();
  std::promise<void> woke;
  boost::asio::co_spawn(
      runtime.executor(),
      [&listener, &woke]() -> boost::asio::awaitable<void> {
        co_await listener.wait();
        woke.set_value();
      },
      boost::asio::detached);
  auto done = woke.get_future();
  // Still waiting after 50 ms shows that the loop does not run past the wait. The ten seconds
  // below are a ceiling, not a delay, as the future is ready once the loop wakes.
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  signal.stop();
  EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  runtime.stop();
}

TEST(RunnerSlot, AnEndingLoopReleasesOnlyItsOwnSignal) {
  TestApp t;
  auto& state = t.manage_state();
  agent::StopSignal older;
  const auto older_loop = older.listener();
  state.shared.runner.emplace(std::move(older));
  agent::StopSignal newer;
  const auto newer_loop = newer.listener();
  state.shared.runner = std::move(newer);

  // A loop that was replaced may end late and still ask for release. If that emptied the slot, the
  // newer signal would be dropped and its loop stopped with it, so the listener must match the
  // signal held.
  EXPECT_FALSE(release_runner(state, older_loop));  // the newer loop keeps its slot
  EXPECT_TRUE(runner_running(state));
  EXPECT_FALSE(newer_loop.stopped());
  EXPECT_TRUE(release_runner(state, newer_loop));
  EXPECT_FALSE(runner_running(state));
}

}  // namespace
}  // namespace tessik::desktop::state
