// The kill switch (or the user's interrupt) against tool work that runs on a
// blocking thread: work that had not started when the call was stopped never
// takes its step, and work whose step had begun is recorded as done, with
// what it did. The tools are the product's, over the core's fakes.
#include <gtest/gtest.h>

#include "platform/linux/linux_settings.h"
#include "runtime/gate_fixture.h"
#include "test_support/fake_accessibility.h"
#include "test_support/fake_launcher.h"
#include "test_support/fake_screen.h"
#include "test_support/fake_settings_parts.h"
#include "test_support/held_thread.h"
#include "test_support/recording_input.h"
#include "tools/display_services.h"
#include "tools/own_window_guard.h"
#include "tools/scripted_settings.h"

namespace tessik::runtime {
namespace {

using audit::Phase;
using nlohmann::json;
using test::FakeElement;

using test::BusyThread;
using test::Hold;
using test::wait_for;

class StoppedWorkTest : public test::GateTest {
 protected:
  StoppedWorkTest() {
    button = window->add(FakeElement::make("AXButton", "OK"));
    auto app = FakeElement::make("AXApplication", "Text Editor");
    app->focused_window_element = window;
    ax->front = platform::AxApplication{"Text Editor", 4242, app};
    workspace->apps = {{"Text Editor", "org.example.editor", 4242}};
    workspace->quit_answers[4242] = true;
    volume->answer = std::optional<unsigned>{30};
    services.workspace = workspace;
    services.input = input;
    services.accessibility = ax;
    services.settings = std::make_shared<platform::LinuxSettings>(
        work_pool, platform::LinuxSettingsParts{volume, preferences, displays},
        std::make_shared<tools::system::ScriptedSettings>());
    services.brightness = std::make_shared<tools::system::brightness::DisplayServicesBrightness>();
    auto opened = ToolRuntime::open(policy_path(), audit_path(), services, clock);
    if (!opened) {
      ADD_FAILURE() << opened.error();
      std::terminate();
    }
    rt = *opened;
  }

  // The product's dispatcher, which tells the test when the tool is about
  // to be run: from there to handing its work to a thread it does not wait,
  // and the interrupt side of the race cannot run in between.
  ToolRuntime::Dispatch reaching(std::promise<void>& reached) {
    return [this, &reached](const std::string& tool, const json& args, tools::Permit permit) {
      reached.set_value();
      return tools::execute(launcher, *folders, services, tool, args, std::move(permit));
    };
  }

  // What reached the computer: presses, keys and text, window requests,
  // clipboard and volume writes.
  std::vector<std::string> effects() {
    std::vector<std::string> out = input->events();
    if (button->presses) out.push_back("pressed OK");
    for (const auto& action : workspace->actions) out.push_back(action);
    if (clipboard->writes()) out.push_back("clipboard written");
    if (volume->last_set) out.push_back("volume set");
    return out;
  }

  support::BlockingPool work_pool{1};
  std::shared_ptr<test::FakeAccessibility> ax = std::make_shared<test::FakeAccessibility>();
  std::shared_ptr<FakeElement> window = FakeElement::make("AXWindow", "Notes");
  std::shared_ptr<FakeElement> button;
  std::shared_ptr<test::RecordingInput> input = std::make_shared<test::RecordingInput>();
  std::shared_ptr<test::FakeWorkspace> workspace = std::make_shared<test::FakeWorkspace>();
  std::shared_ptr<test::FakeSoundVolume> volume = std::make_shared<test::FakeSoundVolume>();
  std::shared_ptr<test::FakeDesktopPreferences> preferences = std::make_shared<test::FakeDesktopPreferences>();
  std::shared_ptr<test::FakeDisplayPower> displays = std::make_shared<test::FakeDisplayPower>();
  tools::Services services{work_pool, clipboard};
  test::FakeLauncher launcher;
  Result<policy::Policy> folders = policy::Policy::create({});
  std::shared_ptr<ToolRuntime> rt;
};

// A write tool's work waits for its thread (a slow application holds the
// accessibility thread, other calls the pool); meanwhile the call is
// stopped. The work must not take its step when its turn comes, and the
// call's done line says it was stopped.
TEST_F(StoppedWorkTest, QueuedWorkNeverTakesItsStepOnceTheCallIsStopped) {
  struct Case {
    std::string tool;
    json args;
    bool accessibility_thread;
    bool by_user = false;  // the reply is interrupted rather than the kill switch
  };
  const std::vector<Case> cases = {
      {"ui_click", {{"label", "ok"}}, true},
      {"ui_click", {{"label", "ok"}}, true, true},
      {"ui_type", {{"text", "hello"}, {"pressEnter", true}}, false},
      {"press_keys", {{"shortcut", "cmd+q"}}, false},
      {"focus_app", {{"name", "Text Editor"}}, false},
      {"quit_app", {{"name", "Text Editor"}}, false},
      {"write_clipboard", {{"text", "copied"}}, false},
      {"system_setting", {{"setting", "volume"}, {"value", 80}}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string label = c.tool + (c.by_user ? " (user interrupt)" : "");
    const std::string id = "call-" + std::to_string(++n);
    BusyThread busy(c.accessibility_thread ? ax->thread() : work_pool);
    Authorization who = Cloud{};
    if (c.by_user) {
      ASSERT_TRUE(rt->approve("approval-" + id, c.tool, c.args)) << label;
      who = Ui{.approval_id = "approval-" + id, .run_id = "run-" + id};
    }
    std::promise<void> reached;
    auto reached_future = reached.get_future();
    auto call = test::start_async(async, rt->run_with(id, c.tool, c.args, who, reaching(reached)));
    wait_for(reached_future, "the tool's start");
    if (c.by_user)
      rt->interrupt_ui("run-" + id);
    else
      ASSERT_TRUE(rt->set_kill_switch(true)) << label;

    const auto result = test::get_within(call);
    EXPECT_EQ(result ? *result : result.error(), c.by_user ? kUserInterrupt : kKillSwitchInterrupt) << label;
    busy.drain();
    EXPECT_EQ(effects(), std::vector<std::string>{}) << label;
    const auto lines = lines_of(*rt, id);
    ASSERT_EQ(lines.size(), 2u) << label;
    EXPECT_EQ(lines.back().phase, Phase::Done) << label;
    EXPECT_EQ(lines.back().ok, false) << label;
    EXPECT_EQ(lines.back().detail, c.by_user ? kUserInterrupt : kKillSwitchInterrupt) << label;
    ASSERT_TRUE(rt->set_kill_switch(false)) << label;
  }
}

// The click's walk through a slow application is under way when the kill
// switch turns on: the press that would follow it never comes.
TEST_F(StoppedWorkTest, KillSwitchDuringTheWalkKeepsThePressFromHappening) {
  Hold walking;
  window->on_children = [&] { walking(); };
  std::promise<void> reached;
  auto call = test::start_async(async, rt->run_with("c1", "ui_click", {{"label", "ok"}}, Cloud{}, reaching(reached)));
  walking.wait_entered();
  ASSERT_TRUE(rt->set_kill_switch(true));
  const auto result = test::get_within(call);
  EXPECT_EQ(result ? *result : result.error(), kKillSwitchInterrupt);

  walking.release();
  BusyThread(ax->thread()).drain();
  EXPECT_EQ(button->presses, 0);
  const auto lines = lines_of(*rt, "c1");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].ok, false);
  EXPECT_EQ(lines[1].detail, kKillSwitchInterrupt);
}

// A press already under way when the kill switch turns on cannot be taken
// back: the call waits for it and says what happened, not "stopped".
TEST_F(StoppedWorkTest, AStepUnderWayIsRecordedAsDoneWithWhatItDid) {
  Hold pressing;
  button->on_press = [&] { pressing(); };
  std::promise<void> reached;
  auto call = test::start_async(async, rt->run_with("c1", "ui_click", {{"label", "ok"}}, Cloud{}, reaching(reached)));
  pressing.wait_entered();
  ASSERT_TRUE(rt->set_kill_switch(true));
  pressing.release();

  const auto result = test::get_within(call);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "Pressed AXButton \"OK\" in Text Editor");
  EXPECT_EQ(button->presses, 1);
  const auto lines = lines_of(*rt, "c1");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].ok, true);
  EXPECT_EQ(lines[1].detail,
            "kill switch turned on after the action had begun; its outcome: ok, 36 characters returned");
}

// Typing under way stops before its next key when the focus moves, the
// kill switch turns on or the reply is stopped, alone or at the same moment;
// Return is never pressed after a stop. The reply and the done line say how
// much was typed and what stopped it, and nothing else.
TEST_F(StoppedWorkTest, TypingStoppedPartWaySaysHowFarItGot) {
  struct Case {
    std::string label;
    std::size_t at_key;  // characters typed when it comes
    bool focus_moves;
    bool kill_switch;
    bool by_user;
    std::string error;
    std::string typed;
    std::string detail;  // the done line's, when it is not the error
  };
  const std::string kill = fmt::format("cannot type: typing stopped after 3 of 5 characters: {}", kKillSwitchInterrupt);
  const std::string kill_under_way = "kill switch turned on after the action had begun; its outcome: " + kill;
  const std::string user = fmt::format("cannot type: typing stopped after 3 of 5 characters: {}", kUserInterrupt);
  const std::vector<Case> cases = {
      {"focus moves", 3, true, false, false,
       "cannot type: typing stopped after 3 of 5 characters: the keyboard focus moved to another window", "hel", ""},
      {"kill switch", 3, false, true, false, kill, "hel", kill_under_way},
      {"reply stopped", 3, false, false, true, user, "hel",
       "the user interrupted the reply after the action had begun; its outcome: " + user},
      // Both at once: the call was stopped, and that is what it says.
      {"focus moves as the kill switch turns on", 3, true, true, false, kill, "hel", kill_under_way},
      {"focus moves before Return", 5, true, false, false,
       "cannot type: typing stopped after 5 of 5 characters, before Return: the keyboard focus moved to another window",
       "hello", ""},
      {"kill switch before Return", 5, false, true, false,
       fmt::format("cannot type: typing stopped after 5 of 5 characters, before Return: {}", kKillSwitchInterrupt),
       "hello",
       fmt::format("kill switch turned on after the action had begun; its outcome: cannot type: typing stopped after 5 "
                   "of 5 characters, before Return: {}",
                   kKillSwitchInterrupt)},
  };
  const json args = {{"text", "hello"}, {"pressEnter", true}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "call-" + std::to_string(++n);
    auto typist = std::make_shared<test::RecordingInput>();
    services.input = typist;
    Hold typing;
    typist->before_key = [&](std::size_t typed) {
      if (typed == c.at_key) typing();
    };
    Authorization who = Cloud{};
    if (c.by_user) {
      ASSERT_TRUE(rt->approve("approval-" + id, "ui_type", args)) << c.label;
      who = Ui{.approval_id = "approval-" + id, .run_id = "run-" + id};
    }
    std::promise<void> reached;
    auto call = test::start_async(async, rt->run_with(id, "ui_type", args, who, reaching(reached)));
    typing.wait_entered();
    if (c.focus_moves) typist->focus = 2;
    if (c.kill_switch) {
      ASSERT_TRUE(rt->set_kill_switch(true)) << c.label;
    }
    if (c.by_user) rt->interrupt_ui("run-" + id);
    typing.release();

    const auto result = test::get_within(call);
    EXPECT_EQ(result ? *result : result.error(), c.error) << c.label;
    EXPECT_EQ(typist->events(), std::vector<std::string>{"type:" + c.typed}) << c.label;
    const auto lines = lines_of(*rt, id);
    ASSERT_EQ(lines.size(), 2u) << c.label;
    EXPECT_EQ(lines[1].ok, false) << c.label;
    EXPECT_EQ(lines[1].detail, c.detail.empty() ? c.error : c.detail) << c.label;
    ASSERT_TRUE(rt->set_kill_switch(false)) << c.label;
  }
}

// An input call whose approval card named the window that receives it: the
// gate refuses it, as a refusal, when the input would go elsewhere by the
// time it runs, and the tool looks again right before its input (the
// window can change after the gate looked). When ours has the focus, the
// window named is the one brought forward. The window is named by more than
// its id: X gives a closed window's id to the next one made.
TEST_F(StoppedWorkTest, InputGoesOnlyIntoTheWindowTheCardNamed) {
  const std::int32_t own = tools::own_windows::own_pid();
  const platform::WindowOfApp terminal{7, {"XTerm", "xterm", 4242}, "bash", 4242};
  // Another program's terminal, opened once the one approved closed, under
  // its id; and one with the same title too.
  const platform::WindowOfApp other_terminal{7, {"XTerm", "xterm", 5151}, "root@server", 5151};
  const platform::WindowOfApp same_title{7, {"XTerm", "xterm", 5151}, "bash", 5151};
  const tools::ApprovedWindow approved{7, tools::window_key(7, 4242, "XTerm", "bash")};
  const platform::WindowOfApp editor{8, {"Text Editor", "org.example.editor", 4343}, "notes.txt"};
  const platform::WindowOfApp ours{9, {"Tessik", "tessik", own}, "Tessik"};
  struct Case {
    std::string label;
    std::string tool;
    json args;
    std::vector<platform::WindowOfApp> stacking;  // topmost first
    std::int32_t focus;                           // the process with the focus
    bool changes_after_gate = false;              // the editor takes the focus as the tool starts
    std::string error;                            // empty: it runs
    std::vector<std::string> effects;
    bool cloud = false;  // approved on a card of the cloud's, which the gate was told of
  };
  const std::string changed =
      "the window changed since you approved: the input would now go to Text Editor (\"notes.txt\") instead";
  const json type = {{"text", "ls"}, {"pressEnter", true}};
  const std::string took_its_place =
      "the window changed since you approved: the input would now go to XTerm (\"root@server\") instead, a window "
      "that took the place of the one approved";
  const std::string took_its_place_same_title =
      "the window changed since you approved: the input would now go to XTerm (\"bash\") instead, a window that took "
      "the place of the one approved";
  const std::vector<Case> cases = {
      {"the terminal keeps the focus", "ui_type", type, {terminal, editor}, 4242, false, "", {"type:ls", "click:return"}},
      {"ours has it, the terminal is behind", "ui_type", type, {ours, terminal, editor}, own, false, "",
       {"type:ls", "click:return", "focus:7"}},
      {"the editor took the focus", "ui_type", type, {editor, terminal}, 4343, false, changed, {}},
      {"ours has it, the editor is behind", "press_keys", {{"shortcut", "ctrl+s"}}, {ours, editor, terminal}, own,
       false, changed, {}},
      {"the editor took the focus (click)", "ui_click", {{"label", "ok"}}, {editor, terminal}, 4343, false, changed, {}},
      {"the editor takes the focus after the gate looked", "ui_type", type, {terminal, editor}, 4242, true,
       "", {}},
      {"the cloud's call, the terminal keeps the focus", "ui_type", type, {terminal, editor}, 4242, false, "",
       {"type:ls", "click:return"}, true},
      {"the cloud's call, the editor took the focus", "press_keys", {{"shortcut", "ctrl+s"}}, {editor, terminal}, 4343,
       false, changed, {}, true},
      {"another program's window took the id", "ui_type", type, {other_terminal, editor}, 5151, false, took_its_place,
       {}},
      {"the cloud's call, another program's window took the id", "ui_type", type, {other_terminal, editor}, 5151,
       false, took_its_place, {}, true},
      {"another program's window took the id and the title", "press_keys", {{"shortcut", "ctrl+s"}},
       {same_title, editor}, 5151, false, took_its_place_same_title, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "call-" + std::to_string(++n);
    auto typist = std::make_shared<test::RecordingInput>();
    services.input = typist;
    workspace->actions.clear();
    workspace->stacking = c.stacking;
    workspace->focus_pid = c.focus;
    Authorization who = Cloud{};
    if (c.cloud) {
      rt->name_input_window(id, approved);
    } else {
      ASSERT_TRUE(rt->approve("approval-" + id, c.tool, c.args)) << c.label;
      who = Ui{.approval_id = "approval-" + id, .run_id = "run-" + id, .input_window = approved};
    }
    auto dispatch = [&](const std::string& tool, const json& args, tools::Permit permit) {
      if (c.changes_after_gate) workspace->focus_pid = 4343;
      workspace->stacking = c.changes_after_gate ? std::vector{editor, terminal} : c.stacking;
      return tools::execute(launcher, *folders, services, tool, args, std::move(permit));
    };
    auto call = test::start_async(async, rt->run_with(id, c.tool, c.args, who, dispatch));
    const auto result = test::get_within(call);
    std::vector<std::string> effects = typist->events();
    for (const auto& action : workspace->actions) effects.push_back(action);
    EXPECT_EQ(effects, c.effects) << c.label;
    const auto lines = lines_of(*rt, id);
    if (c.changes_after_gate) {
      // Started, then refused by the tool itself: a done line with why.
      EXPECT_EQ(result.error(), changed) << c.label;
      ASSERT_EQ(lines.size(), 2u) << c.label;
      EXPECT_EQ(lines[1].detail, changed) << c.label;
    } else if (c.error.empty()) {
      EXPECT_TRUE(result) << c.label << ": " << result.error();
      ASSERT_TRUE(typist->directed()) << c.label;
      EXPECT_EQ(typist->directed()->window, 7u) << c.label;
      // What the card showed goes to the input too, which looks once more.
      EXPECT_EQ(typist->directed()->window_maker, 4242) << c.label;
      EXPECT_EQ(typist->directed()->window_title, "bash") << c.label;
      EXPECT_EQ(typist->directed()->never_into, own) << c.label;
    } else {
      EXPECT_EQ(result.error(), c.error) << c.label;
      ASSERT_EQ(lines.size(), 1u) << c.label;
      EXPECT_EQ(lines[0].phase, Phase::Refused) << c.label;
      EXPECT_EQ(lines[0].detail, c.error) << c.label;
    }
  }
}

}  // namespace
}  // namespace tessik::runtime
