/*
 * Drives the kill switch through the pages' command, the tray menu and the shortcut, with a policy
 * file that saves, fails to save or does not read. The command answers its caller and leaves the
 * activity list and the event alone, while the menu and the shortcut note an entry and send the
 * state really in force. Turning the switch on holds for the session even if saving fails; turning
 * it off takes effect only when the policy can be read and saved.
 */
#include "desktop/kill_switch/kill_switch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "desktop/startup/shortcuts.h"
#include "desktop/startup/tray_menu.h"
#include "desktop/state/app_state.h"
#include "desktop/tools/init.h"
#include "runtime/tool_runtime.h"
#include "support/files.h"
#include "tools/tool_fixture.h"

namespace tessik::desktop::kill_switch {
namespace {

using test::error_of;

// The tail is the system's text for EISDIR, which the save meets after break_policy_file.
const std::string kSaveError = "cannot save policy: Is a directory (os error 21)";

class KillSwitchTest : public test::ToolShellTest {
 protected:
  // The hook is set after the base SetUp, so nothing done there can overwrite the counter.
  void SetUp() override {
    ToolShellTest::SetUp();
    t.app.hooks.hide_walkthrough = [this](App&) { ++walkthrough_hidden; };
  }

  // Newest first: the tests find the latest entry at index 0.
  std::vector<state::Activity> activity() { return state::activity_list(*t.app.managed.app_state); }
  std::vector<bool> switch_events() {
    std::vector<bool> out;
    for (const auto& e : events("kill-switch")) out.push_back(e.payload.get<bool>());
    return out;
  }

  int walkthrough_hidden = 0;
};

TEST_F(KillSwitchTest, TheCommandRepliesThePolicyAndTellsNoOneElse) {
  // A rule is set beforehand so that both replies can show the rules surviving the switch.
  ASSERT_TRUE(t.invoke("main", "tool_policy_set", {{"rules", {{"open_app", "deny"}}}}));
  auto on = t.invoke("main", "kill_switch", {{"enabled", true}});
  ASSERT_TRUE(on) << error_of(on);
  EXPECT_EQ(on->dump(), R"({"rules":{"open_app":"deny"},"killSwitch":true})");
  EXPECT_TRUE(runtime().kill_switch_active());
  EXPECT_EQ(walkthrough_hidden, 1);
  // Every call is refused now.
  auto refused = t.invoke("main", "tool_execute", {{"id", "c"}, {"tool", "read_clipboard"}, {"args", {}}});
  // The invoke itself succeeds; the refusal is a field of the reply, so error_of would not find
  // it.
  EXPECT_EQ((*refused)["error"], "kill switch active");

  auto off = t.invoke("main", "kill_switch", {{"enabled", false}});
  EXPECT_EQ(off->dump(), R"({"rules":{"open_app":"deny"},"killSwitch":false})");
  EXPECT_EQ(walkthrough_hidden, 1);  // only turning it on hides the walkthrough
  EXPECT_TRUE(activity().empty());
  EXPECT_TRUE(switch_events().empty());
}

TEST_F(KillSwitchTest, TheCommandStillStopsWhenThePolicyCannotBeSaved) {
  break_policy_file();
  EXPECT_EQ(error_of(t.invoke("main", "kill_switch", {{"enabled", true}})),
            "kill switch is on for this session but could not be saved: " + kSaveError);
  EXPECT_TRUE(runtime().kill_switch_active());
  // The walkthrough is hidden although the command returned an error, since the stop did take
  // effect.
  EXPECT_EQ(walkthrough_hidden, 1);
  // Turning off reports the bare save error, without the "on for this session" prefix, and leaves
  // the switch on.
  EXPECT_EQ(error_of(t.invoke("main", "kill_switch", {{"enabled", false}})), kSaveError);
  EXPECT_TRUE(runtime().kill_switch_active());
}

// The pages' Resume while the rules file does not read: refused, the switch
// left on and the file as it was. Once the file reads, the next Resume puts
// its rules in force: what it denies stays denied.
TEST_F(KillSwitchTest, TheCommandResumesOnlyOnTheRulesReadFromTheFile) {
  const auto file = config() / "policy.json";
  // The comma before the closing brace makes this invalid JSON.
  const std::string broken = "{\"rules\": {\"read_clipboard\": \"deny\",}}";
  std::ofstream(file) << broken;
  ASSERT_TRUE(tools::init(t.app));  // the next start
  const auto resume = [&] { return t.invoke("main", "kill_switch", {{"enabled", false}}); };

  // The text after << is evaluated only if the check fails, so a passing run resumes once here.
  EXPECT_EQ(error_of(resume()).rfind("Actions stay paused: " + file.string() + " could not be read (policy file is invalid: ", 0),
            0u)
      << error_of(resume());
  EXPECT_TRUE(runtime().kill_switch_active());
  EXPECT_EQ(support::read_file_if_exists(file)->value(), broken);

  // The temporary stream closes at the end of the statement, so the text is in the file before
  // resume reads it. The file says the switch is on, yet the reply has it off: the rules come from
  // the file, the switch from the command.
  std::ofstream(file) << R"({"rules": {"read_clipboard": "deny"}, "killSwitch": true})";
  auto off = resume();
  ASSERT_TRUE(off) << error_of(off);
  EXPECT_EQ(off->dump(), R"({"rules":{"read_clipboard":"deny"},"killSwitch":false})");
  auto refused = t.invoke("main", "tool_execute", {{"id", "c"}, {"tool", "read_clipboard"}, {"args", {}}});
  // This is the rule's own refusal; with the switch still on it would read "kill switch active".
  EXPECT_EQ((*refused)["error"], "denied by local policy");
}

// The menu's two items and the shortcut, each with the state it leaves.
struct Entry {
  const char* name;
  std::function<void(App&)> use;
  bool on;
};

const Entry kEntries[] = {
    {"menu pause", [](App& app) { startup::on_tray_item(app, "kill"); }, true},
    {"menu resume", [](App& app) { startup::on_tray_item(app, "resume"); }, false},
    {"Ctrl+Shift+Escape",
     [](App& app) {
       // A full press and release must count as one use: the test below expects a single new entry
       // from this pair.
       startup::on_shortcut(app, kKillShortcut, platform::KeyState::Pressed);
       startup::on_shortcut(app, kKillShortcut, platform::KeyState::Released);
     },
     true},
};

TEST_F(KillSwitchTest, TheMenuAndTheShortcutNoteTheChangeAndTellEveryWindow) {
  std::vector<bool> expected_events;
  std::size_t entries = 0;
  // Twice over, so each entry also meets the switch already in its state.
  for (int round = 0; round < 2; ++round) {
    // The entries leave on, off, on, so the second round's "menu pause" finds the switch already
    // on and must still add an entry and an event.
    for (const auto& e : kEntries) {
      e.use(t.app);
      EXPECT_EQ(runtime().kill_switch_active(), e.on) << e.name;
      auto list = activity();
      ASSERT_EQ(list.size(), ++entries) << e.name;
      EXPECT_EQ(list[0].kind, "kill-switch");
      EXPECT_EQ(list[0].tool, std::nullopt);
      EXPECT_EQ(list[0].ok, true);
      EXPECT_EQ(list[0].detail, e.on ? "Kill switch on: actions on this computer stopped"
                                     : "Kill switch off: actions on this computer resumed")
          << e.name;
      expected_events.push_back(e.on);
      EXPECT_EQ(switch_events(), expected_events) << e.name;
    }
  }
  // Two entries turn the switch on, in two rounds; resuming does not hide the walkthrough.
  EXPECT_EQ(walkthrough_hidden, 4);
  // The entry reaches the pages too.
  EXPECT_EQ(events("activity").size(), entries);
}

TEST_F(KillSwitchTest, AFailureIsNotedAndTheEventCarriesTheRealState) {
  break_policy_file();
  startup::on_tray_item(t.app, "kill");
  startup::on_tray_item(t.app, "resume");
  auto list = activity();
  ASSERT_EQ(list.size(), 2u);
  // Index 1 is the older entry, the pause; index 0 is the failed resume.
  EXPECT_EQ(list[1].ok, false);
  EXPECT_EQ(list[1].detail, "kill switch is on for this session but could not be saved: " + kSaveError);
  EXPECT_EQ(list[0].ok, false);
  EXPECT_EQ(list[0].detail, kSaveError);
  // On until the application quits, though neither change could be saved.
  EXPECT_EQ(switch_events(), (std::vector<bool>{true, true}));
  EXPECT_EQ(walkthrough_hidden, 1);
}

TEST_F(KillSwitchTest, UntilTheWalkthroughIsBuiltItsWindowIsHidden) {
  // Puts the application's own hook back in place of the fixture's counter, so the real hiding
  // runs.
  t.app.hooks.hide_walkthrough = composition::hooks().hide_walkthrough;
  auto icon = std::make_unique<test::FakeTrayIcon>();
  // Taken before the move, because the application owns the icon afterwards.
  auto* seen = icon.get();
  t.app.managed.tray_icon = std::move(icon);
  // Enabled and visible beforehand, so the checks below can only pass if the hook changed both.
  seen->enabled["walkthrough-next"] = true;
  t.windows.visible.insert("walkthrough");
  startup::on_tray_item(t.app, "kill");
  EXPECT_FALSE(t.windows.visible.contains("walkthrough"));
  EXPECT_FALSE(seen->enabled["walkthrough-next"]);
}

}  // namespace
}  // namespace tessik::desktop::kill_switch
