#include "desktop/state/app_state.h"

#include <chrono>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "desktop/commands/command_table.h"
#include "desktop/commands/dispatcher.h"
#include "desktop/settings/settings_file.h"
#include "desktop/state/status.h"
#include "test_app.h"

namespace tessik::desktop::state {
namespace {

using test::TestApp;

commands::Outcome run(TestApp& t, const std::string& name) {
  std::optional<commands::Outcome> outcome;
  commands::dispatch(t.app, commands::command_table(), commands::Invocation{.command = name, .window = "main"},
                     [&](commands::Outcome o) { outcome = std::move(o); });
  return std::move(*outcome);
}

TEST(ActivityList, KeepsTheNewest100NewestFirst) {
  TestApp t;
  t.manage_state();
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
    EXPECT_EQ(got[0].payload.dump(), nlohmann::json::parse(expected).dump());
  }
}

TEST(ActivityList, StartsEmpty) {
  TestApp t;
  t.manage_state();
  EXPECT_EQ(run(t, "activity")->dump(), "[]");
}

TEST(StatusCommand, NeverPairedAndNoSettingsFile) {
  TestApp t;
  t.manage_state();
  EXPECT_EQ(run(t, "status")->dump(),
            R"({"paired":false,"apiUrl":null,"deviceId":null,"workspaceId":null,"running":false,"allowedFolders":[]})");
}

TEST(StatusCommand, PairedWithFoldersAndARunningLoop) {
  TestApp t;
  auto& state = t.manage_state();
  t.app.neighbours.load_credentials = [](App&) -> Result<std::optional<PairedDevice>> {
    return std::optional<PairedDevice>{PairedDevice{"https://api.example", "dev-1", "ws-9"}};
  };
  ASSERT_TRUE(settings::save(t.settings_path(), {{"/home/u/Docs/", "/home/u/link"}}));
  auto [sender, receiver] = stop_channel();
  state.shared.runner.emplace(std::move(sender));
  EXPECT_EQ(run(t, "status")->dump(),
            R"({"paired":true,"apiUrl":"https://api.example","deviceId":"dev-1","workspaceId":"ws-9","running":true,)"
            R"("allowedFolders":["/home/u/Docs/","/home/u/link"]})");

  stop_runner(state);
  EXPECT_TRUE(receiver.fired());
  EXPECT_EQ((*run(t, "status"))["running"], false);
  stop_runner(state);  // nothing runs: nothing happens
}

TEST(StatusCommand, FailsWithTheFirstUnreadablePart) {
  TestApp t;
  t.manage_state();
  t.app.neighbours.load_credentials = [](App&) -> Result<std::optional<PairedDevice>> {
    return fail("stored device credentials are corrupt; pair again");
  };
  std::filesystem::create_directories(t.settings_path().parent_path());
  std::ofstream(t.settings_path()) << "{}";
  EXPECT_EQ(run(t, "status").error(), "stored device credentials are corrupt; pair again");

  t.app.neighbours.load_credentials = [](App&) -> Result<std::optional<PairedDevice>> {
    return std::optional<PairedDevice>{};
  };
  EXPECT_EQ(run(t, "status").error(), "settings file is invalid: missing field `allowedFolders` at line 1 column 2");
}

TEST(StopSignal, DroppingTheSenderStopsTheLoopToo) {
  auto [sender, receiver] = stop_channel();
  EXPECT_FALSE(receiver.fired());
  { auto gone = std::move(sender); }
  EXPECT_TRUE(receiver.fired());

  // Replacing a held sender stops the loop it belonged to.
  auto [first, first_receiver] = stop_channel();
  auto [second, second_receiver] = stop_channel();
  std::optional<StopSender> slot(std::move(first));
  slot = std::move(second);
  EXPECT_TRUE(first_receiver.fired());
  EXPECT_FALSE(second_receiver.fired());
}

TEST(StopSignal, ALoopWaitingOnTheReceiverWakesWhenStopped) {
  support::Runtime runtime(1);
  auto [sender, receiver] = stop_channel();
  std::promise<void> woke;
  boost::asio::co_spawn(
      runtime.executor(),
      [&receiver, &woke]() -> boost::asio::awaitable<void> {
        co_await receiver.wait();
        woke.set_value();
      },
      boost::asio::detached);
  auto done = woke.get_future();
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  sender.send();
  EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  runtime.stop();
}

}  // namespace
}  // namespace tessik::desktop::state
