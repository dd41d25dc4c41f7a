/*
 * Runs the agent loop against a fake cloud and checks when it starts, restarts, pauses and stops.
 * The fixture's cloud holds each claim open, which makes the loop's life visible from outside: a
 * new claim means a loop is polling, and a connection closed by the client means a loop was given
 * up. Tests first wait for a claim, then act through the same commands, menu items and shortcuts
 * as the user. What the loop tells the pages arrives through the main thread's queue, so that
 * queue is run before events are checked.
 */
#include "desktop/runner/runner.h"

#include <fstream>
#include <functional>
#include <sstream>

#include "desktop/startup/setup.h"
#include "desktop/startup/shortcuts.h"
#include "desktop/startup/tray_menu.h"
#include "runner_fixture.h"

namespace tessik::desktop::runner {
namespace {

using tessik::test::FakeReply;
using test::kClaimPath;
using test::RunnerTest;

// A file that cannot be opened reads as an empty string.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(RunnerTest, AStartIsCheckedBeforeAnythingStops) {
  ASSERT_TRUE(t.invoke("main", "start_agent"));
  // Waits until the loop is polling, so the refused starts below have a running loop they could
  // wrongly stop.
  ASSERT_TRUE(claimed(1));
  const auto gone = (t.dir.path() / "gone").string();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
  };
  // The cases share one shell and run in order, each replacing the settings the one before it
  // saved. The last has neither folders nor a pairing, so its error shows which check comes first.
  const Case cases[] = {
      {"no folder", [&] { ASSERT_TRUE(settings::save(t.settings_path(), {})); },
       "add at least one allowed folder first"},
      {"a folder gone",
       [&] {
         ASSERT_TRUE(settings::save(t.settings_path(), {{docs.string(), gone}}));
       },
       "allowed folder " + gone + " is not accessible: No such file or directory (os error 2)"},
      // The pairing comes first, even with no folder.
      {"not paired",
       [&] {
         ASSERT_TRUE(settings::save(t.settings_path(), {}));
         ASSERT_TRUE(credentials::clear(t.keychain));
       },
       "this Mac is not paired"},
  };
  for (const auto& c : cases) {
    c.arrange();
    EXPECT_EQ(t.invoke("main", "start_agent").error(), c.error) << c.name;
    // The loop that ran goes on running.
    EXPECT_TRUE(running()) << c.name;
  }
  // After three refused starts the first long poll is still open and no second one was made.
  EXPECT_EQ(cloud.connections_closed_by_client(), 0u);
  EXPECT_EQ(claims(), 1u);
}

TEST_F(RunnerTest, ASecondStartStopsTheFirstLoopAndItsLongPollAtOnce) {
  auto first = t.invoke("main", "start_agent");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["running"], true);
  ASSERT_TRUE(claimed(1));

  ASSERT_TRUE(t.invoke("main", "start_agent"));
  // The cloud does not answer a held claim by itself, so only the client can have ended this
  // connection.
  ASSERT_TRUE(closed_by_client(1));  // the first loop's claim
  ASSERT_TRUE(claimed(2));
  EXPECT_TRUE(running());

  auto stopped = t.invoke("main", "stop_agent");
  EXPECT_EQ((*stopped)["running"], false);
  ASSERT_TRUE(closed_by_client(2));
  // A stop that ends a loop is silent.
  t.main_thread.run_pending();
  EXPECT_TRUE(activity_kinds().empty());
  EXPECT_TRUE(events().empty());
  // Stopping when no loop runs succeeds as well.
  EXPECT_EQ((*t.invoke("main", "stop_agent"))["running"], false);
}

TEST_F(RunnerTest, AClaimedCallRunsInsideTheAllowedFoldersAndIsAudited) {
  const auto note = docs / "note.txt";
  nlohmann::json call = {{"id", "c1"},
                         {"tool", "write_text_file"},
                         {"risk", "destructive"},
                         {"args", {{"path", note.string()}, {"content", "written by the cloud"}}}};
  // This single reply answers the first claim in place of the fixture's held one; later claims are
  // held again.
  cloud.reply("GET", kClaimPath, FakeReply::json(200, nlohmann::json::array({call}).dump()));
  cloud.always("POST", "/api/v1/device/tool-calls/c1/result", FakeReply::json(200, "{}"));
  ASSERT_TRUE(t.invoke("main", "start_agent"));
  // The result is posted after the tool has run, so the file can be read from here on.
  ASSERT_TRUE(cloud.wait_for("POST", "/api/v1/device/tool-calls/c1/result", 1));

  EXPECT_EQ(read_text(note), "written by the cloud");
  const auto posted = nlohmann::json::parse(cloud.requests_to("POST", "/api/v1/device/tool-calls/c1/result")[0].body);
  EXPECT_EQ(posted["ok"], true);
  EXPECT_EQ(cloud.requests_to("POST", "/api/v1/device/tool-calls/c1/result")[0].header("authorization"),
            "Bearer token-1");
  std::vector<std::string> lines;
  // A call is audited twice, before it runs and after. The first record has no outcome yet, shown
  // here as "-".
  for (const auto& r : runtime().audit_recent())
    if (r.call_id == "c1") lines.push_back(r.source + " " + r.tool + " " + (r.ok ? (*r.ok ? "ok" : "failed") : "-"));
  EXPECT_EQ(lines, (std::vector<std::string>{"cloud write_text_file -", "cloud write_text_file ok"}));
  auto list = state::activity_list(state());
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back().kind, "executed");
  EXPECT_EQ(list.back().tool, "write_text_file");
  EXPECT_EQ(list.back().ok, true);
}

TEST_F(RunnerTest, NarrowingTheFoldersRestartsTheLoopWithTheNarrowerOnes) {
  ASSERT_TRUE(settings::save(t.settings_path(), {{docs.string(), music.string()}}));
  ASSERT_TRUE(t.invoke("main", "start_agent"));
  ASSERT_TRUE(claimed(1));
  // The running loop works with the folders it was started with, so a narrower list must replace
  // the loop and not just the settings.
  ASSERT_TRUE(t.invoke("main", "set_allowed_folders", {{"folders", {docs.string()}}}));
  ASSERT_TRUE(closed_by_client(1));
  ASSERT_TRUE(claimed(2));

  // The new loop may no longer write into Music.
  nlohmann::json call = {{"id", "c2"},
                         {"tool", "write_text_file"},
                         {"risk", "destructive"},
                         {"args", {{"path", (music / "x.txt").string()}, {"content", "no"}}}};
  cloud.reply("GET", kClaimPath, FakeReply::json(200, nlohmann::json::array({call}).dump()));
  cloud.always("POST", "/api/v1/device/tool-calls/c2/result", FakeReply::json(200, "{}"));
  // The second claim is already held, so the call is queued first and the hold released after.
  // That claim then returns an empty list, and the loop's next claim fetches the call.
  cloud.release();
  ASSERT_TRUE(cloud.wait_for("POST", "/api/v1/device/tool-calls/c2/result", 1));
  EXPECT_FALSE(std::filesystem::exists(music / "x.txt"));
  // The refusal goes back to the cloud as a failed result, so the call does not stay unanswered.
  EXPECT_EQ(nlohmann::json::parse(cloud.requests_to("POST", "/api/v1/device/tool-calls/c2/result")[0].body)["ok"],
            false);
}

// If the restart fails, the old loop must not go on with folders the user has just taken away.
// Having no loop is the outcome chosen over a loop with too much access.
TEST_F(RunnerTest, AFailedRestartAfterNarrowingStopsTheWiderLoop) {
  ASSERT_TRUE(settings::save(t.settings_path(), {{docs.string(), music.string()}}));
  ASSERT_TRUE(t.invoke("main", "start_agent"));
  ASSERT_TRUE(claimed(1));
  // The keychain no longer holds the pairing, so the restart cannot happen.
  ASSERT_TRUE(credentials::clear(t.keychain));
  EXPECT_EQ(t.invoke("main", "set_allowed_folders", {{"folders", {docs.string()}}}).error(), "this Mac is not paired");
  EXPECT_FALSE(running());
  ASSERT_TRUE(closed_by_client(1));
  // Still the first claim only: no new loop was started.
  EXPECT_EQ(claims(), 1u);
}

TEST_F(RunnerTest, ARejectedTokenEndsTheLoopAndKeepsThePairing) {
  cloud.reply("GET", kClaimPath, FakeReply::text(401, ""));
  ASSERT_TRUE(t.invoke("main", "start_agent"));
  ASSERT_TRUE(wait_for_event("status-changed"));
  EXPECT_FALSE(running());
  auto list = state::activity_list(state());
  ASSERT_EQ(list.size(), 1u);
  auto entry = state::to_json(list[0]);
  entry.erase("atMs");
  EXPECT_EQ(entry.dump(),
            R"({"kind":"stopped","tool":null,"ok":false,"detail":"this Mac was unpaired or its token was revoked"})");
  auto status = t.invoke("main", "status");
  // The rejected token ends the loop but the stored pairing stays, unlike with the unpair command.
  EXPECT_EQ((*status)["paired"], true);
  EXPECT_EQ((*status)["running"], false);
}

TEST_F(RunnerTest, StartUpStartsTheLoopOfAPairedComputerWithFolders) {
  // The fixture has already built the state and the tool runtime. Dropping them makes setup build
  // its own, as at a real start.
  t.app.managed = {};
  // Stands in for opening the local router and reports success without doing anything.
  t.app.hooks.open_local_router = [](App&) { return Status{}; };
  ASSERT_TRUE(startup::setup(t.app));
  EXPECT_TRUE(running());
  ASSERT_TRUE(claimed(1));
}

// Each way of stopping or pausing, and what it leaves behind (the table of
// how the runner, the pairing and the kill switch combine).
TEST(Runner, StopsAndPausesCombineAsTheTableSays) {
  // What one action leaves behind. Each case starts from a new shell whose loop runs and has one
  // claim held open.
  struct Case {
    const char* name;
    std::function<void(test::PairedShell&)> act;
    bool running;
    bool paired;
    bool kill_switch;
    std::vector<std::string> activity;  // kinds, newest first
    std::vector<std::string> events;    // besides "activity"
  };
  // Pausing and stopping are separate: the kill switch leaves the runner running, while a stop
  // leaves the switch off. The menu's resume is recorded even though the switch was not on.
  const Case cases[] = {
      {"stop_agent",
       [](test::PairedShell& f) { ASSERT_TRUE(f.t.invoke("main", "stop_agent")); },
       false,
       true,
       false,
       {},
       {}},
      {"unpair", [](test::PairedShell& f) { ASSERT_TRUE(f.t.invoke("main", "unpair")); }, false, false, false, {}, {}},
      {"no folders",
       [](test::PairedShell& f) {
         ASSERT_TRUE(f.t.invoke("main", "set_allowed_folders", {{"folders", nlohmann::json::array()}}));
       },
       false,
       true,
       false,
       {},
       {}},
      {"401",
       [](test::PairedShell& f) {
         // The 401 is queued before the release, so the claim that follows the held one receives
         // it.
         f.cloud.reply("GET", kClaimPath, FakeReply::text(401, ""));
         f.cloud.release();
         ASSERT_TRUE(f.wait_for_event("status-changed"));
       },
       false,
       true,
       false,
       {"stopped"},
       {"status-changed"}},
      {"menu pause",
       [](test::PairedShell& f) { startup::on_tray_item(f.t.app, "kill"); },
       true,
       true,
       true,
       {"kill-switch"},
       {"kill-switch"}},
      {"Ctrl+Shift+Escape",
       [](test::PairedShell& f) {
         // Both halves of the key press are sent, yet one entry is expected: the release must not
         // act a second time.
         startup::on_shortcut(f.t.app, kKillShortcut, platform::KeyState::Pressed);
         startup::on_shortcut(f.t.app, kKillShortcut, platform::KeyState::Released);
       },
       true,
       true,
       true,
       {"kill-switch"},
       {"kill-switch"}},
      {"menu resume",
       [](test::PairedShell& f) { startup::on_tray_item(f.t.app, "resume"); },
       true,
       true,
       false,
       {"kill-switch"},
       {"kill-switch"}},
      {"kill_switch command",
       [](test::PairedShell& f) {
         // Unlike the menu and the shortcut, the command leaves no activity entry and sends no
         // event.
         ASSERT_TRUE(f.t.invoke("main", "kill_switch", {{"enabled", true}}));
       },
       true,
       true,
       true,
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::PairedShell f;
    ASSERT_TRUE(f.t.invoke("main", "start_agent"));
    ASSERT_TRUE(f.claimed(1));
    c.act(f);
    // Events reach the main window only when this queue is run, so it comes before the
    // comparisons.
    f.t.main_thread.run_pending();
    EXPECT_EQ(f.running(), c.running);
    EXPECT_EQ((*f.t.invoke("main", "status"))["paired"], c.paired);
    EXPECT_EQ(f.runtime().kill_switch_active(), c.kill_switch);
    EXPECT_EQ(f.activity_kinds(), c.activity);
    std::vector<std::string> events;
    for (const auto& e : f.events())
      if (e != "activity") events.push_back(e);
    EXPECT_EQ(events, c.events);
    // A stopped loop let go of its long poll.
    if (!c.running) {
      EXPECT_TRUE(f.closed_by_client(1));
    }
  }
}

}  // namespace
}  // namespace tessik::desktop::runner
