// The input tools never act on this program's own windows: with the focus
// in one of ours, the focus goes back to the application that was in front
// before it, or the tool refuses and says why.
#include "tools/own_window_guard.h"

#include <gtest/gtest.h>

#include "test_support/fake_accessibility.h"
#include "test_support/fake_clipboard.h"
#include "test_support/fake_screen.h"
#include "test_support/recording_input.h"
#include "test_support/run_async.h"
#include "tools/accessibility.h"
#include "tools/input.h"

namespace tessik::tools::own_windows {
namespace {

using nlohmann::json;

// The process id that marks a window as the editor's; the tests rely on it being different from
// own_pid().
constexpr std::int32_t kEditor = 4242;
// Ends each refusal of the guard; the semicolon is included because the text is joined directly to
// the reason.
const std::string kRetry = "; click into the window the input is meant for, then retry";
// Starts with a space because it is added straight after a tool's output or error.
const std::string kNote =
    " (Tessik's own window had the keyboard focus, so Text Editor was brought back to the front first)";

// The id is what a recorded action shows, as in focus:7, and the pid is what tells our windows
// from others.
platform::WindowOfApp window(std::uint32_t id, std::string name, std::int32_t pid) {
  return {id, platform::RunningApp{std::move(name), std::nullopt, pid}, ""};
}

// Walks through the outcomes of keep_off. When our window has the focus, the next window of
// another application gets it, and the focus must really have moved before the tool may go on. A
// refusal names the step that failed.
TEST(OwnWindowGuardTest, GivesTheFocusBackOrRefuses) {
  // The defaults describe the common case, our window focused and the handover working, so a case
  // names only what differs. An empty actions list means that no window was touched.
  struct Case {
    std::string name;
    bool ours_focused = true;
    std::vector<platform::WindowOfApp> others{};
    std::optional<std::string> give_error{};
    bool focus_stays = false;
    bool withdrawn = false;
    std::string outcome{};  // the handover's app, or the refusal
    std::vector<std::string> actions{};
  };
  // In the second case the stack is 3, 7, 9 from front to back: 3 is ours and is passed over, 7
  // gets the focus and 9 is left alone. In the case "ours keeps it" the request itself reports no
  // error, so the refusal shows that the focus is read again afterwards. The stopped call expects
  // no action, so the permit has to be looked at before any window is focused.
  const std::vector<Case> cases = {
      {.name = "another application has the focus",
       .ours_focused = false,
       .others = {window(7, "Text Editor", kEditor)},
       .outcome = "(none)"},
      {.name = "the window below ours gets it back",
       .others = {window(7, "Text Editor", kEditor), window(9, "Mail", 77)},
       .outcome = "Text Editor",
       .actions = {"focus:7"}},
      {.name = "an application without a name",
       .others = {window(7, "", kEditor)},
       .outcome = "the window in front before it",
       .actions = {"focus:7"}},
      {.name = "no other window",
       .outcome = "refusing to type in Tessik's own window: it has the keyboard focus and no "
                  "other application's window is open" +
                  kRetry},
      {.name = "the window will not take it",
       .others = {window(7, "Text Editor", kEditor)},
       .give_error = "the window did not take the keyboard focus",
       .outcome = "refusing to type in Tessik's own window: it has the keyboard focus and Text Editor could not be "
                  "brought back to the front (the window did not take the keyboard focus)" +
                  kRetry,
       .actions = {"focus:7"}},
      {.name = "ours keeps it",
       .others = {window(7, "Text Editor", kEditor)},
       .focus_stays = true,
       .outcome = "refusing to type in Tessik's own window: it kept the keyboard focus after Text Editor was brought "
                  "back to the front" +
                  kRetry,
       .actions = {"focus:7"}},
      {.name = "the call was stopped",
       .others = {window(7, "Text Editor", kEditor)},
       .withdrawn = true,
       .outcome = "kill switch turned on: the running action was stopped"},
  };
  for (const auto& c : cases) {
    test::FakeWorkspace workspace;
    workspace.focus_pid = c.ours_focused ? own_pid() : kEditor;
    workspace.stacking = {window(3, "Tessik", own_pid())};
    // Our window is already in front; the others go behind it in the order given, which decides
    // who gets the focus.
    workspace.stacking.insert(workspace.stacking.end(), c.others.begin(), c.others.end());
    workspace.give_focus_error = c.give_error;
    workspace.focus_stays = c.focus_stays;
    Permit permit;
    if (c.withdrawn) permit.withdraw("kill switch turned on: the running action was stopped");
    const auto handed = keep_off(&workspace, permit, "type");
    // A missing app means that no handover was needed and is shown as (none). This differs from an
    // application with an empty name, for which the handover carries a descriptive phrase.
    EXPECT_EQ(handed ? handed->app.value_or("(none)") : handed.error(), c.outcome) << c.name;
    EXPECT_EQ(workspace.actions, c.actions) << c.name;
  }
  // Without a window service there is no window of ours to keep off.
  EXPECT_EQ(keep_off(nullptr, Permit(), "type")->app, std::nullopt);
}

// The note is added only when the handover names an app. An error gets it too, since the focus has
// been moved even if the tool then failed.
TEST(OwnWindowGuardTest, TheNoteFollowsTheOutputOrTheError) {
  EXPECT_EQ(*noted(std::string("Typed 2 characters"), Handover{}), "Typed 2 characters");
  EXPECT_EQ(*noted(std::string("Typed 2 characters"), Handover{"Text Editor", {}}), "Typed 2 characters" + kNote);
  EXPECT_EQ(noted(Error{"cannot type: gone"}, Handover{"Text Editor", {}}).error(), "cannot type: gone" + kNote);
}

// The three tools with the focus in our window: the input goes where the
// person was working before, and the reply says so.
class InputOffOwnWindowsTest : public ::testing::Test {
 protected:
  // Sets up our window with the focus and the editor's window behind it, while the accessibility
  // side already reports the editor as the front application. The Save button is kept in a member
  // so that tests can count its presses and change how it answers.
  InputOffOwnWindowsTest() {
    workspace->focus_pid = own_pid();
    workspace->stacking = {window(3, "Tessik", own_pid()), window(7, "Text Editor", kEditor)};
    auto app = test::FakeElement::make("AXApplication", "Text Editor");
    auto main = test::FakeElement::make("AXWindow", "Notes");
    save = main->add(test::FakeElement::make("AXButton", "Save"));
    app->focused_window_element = main;
    ax->front = platform::AxApplication{"Text Editor", kEditor, app};
  }
  Result<std::string> run(support::awaitable<Result<std::string>> call) {
    return test::run_async(async, std::move(call));
  }

  support::Runtime async{2};
  support::BlockingPool pool{1};
  std::shared_ptr<test::FakeWorkspace> workspace = std::make_shared<test::FakeWorkspace>();
  std::shared_ptr<test::RecordingInput> input = std::make_shared<test::RecordingInput>();
  std::shared_ptr<test::FakeAccessibility> ax = std::make_shared<test::FakeAccessibility>();
  std::shared_ptr<test::FakeElement> save;
  // Must come after the fakes it is built from. It shares them through the same pointers, so a
  // change a test makes to workspace or ax is seen by the next tool call.
  Services services{.pool = pool,
                    .clipboard = std::make_shared<test::FakeClipboard>(),
                    .workspace = workspace,
                    .input = input,
                    .accessibility = ax};
};

TEST_F(InputOffOwnWindowsTest, TypingAndKeysGoToTheApplicationInFrontBefore) {
  EXPECT_EQ(*run(input::ui_type({{"text", "hi"}}, services)), "Typed 2 characters" + kNote);
  EXPECT_EQ(workspace->actions, std::vector<std::string>{"focus:7"});
  EXPECT_EQ(input->events(), std::vector<std::string>{"type:hi"});

  // The first call gave the focus to the editor, so it is put back in our window to make the
  // shortcut need a handover of its own.
  workspace->focus_pid = own_pid();
  EXPECT_EQ(*run(input::press_keys({{"shortcut", "cmd+s"}}, services)), "Pressed cmd+s" + kNote);

  // Nothing to give the focus to: no key reaches our window.
  workspace->focus_pid = own_pid();
  // The editor's window is gone from the stack, which leaves only ours and nobody to hand the
  // focus to.
  workspace->stacking = {window(3, "Tessik", own_pid())};
  EXPECT_EQ(run(input::ui_type({{"text", "hi"}}, services)).error(),
            "refusing to type in Tessik's own window: it has the keyboard focus and no other application's window is "
            "open" +
                kRetry);
  EXPECT_EQ(run(input::press_keys({{"shortcut", "return"}}, services)).error(),
            "refusing to press keys in Tessik's own window: it has the keyboard focus and no other application's "
            "window is open" +
                kRetry);
  // Only the two calls that succeeded left events: the typed text, then cmd held down around a
  // click of s. The refused calls must add nothing, not even a modifier key.
  EXPECT_EQ(input->events(), (std::vector<std::string>{"type:hi", "down:cmd", "click:s", "up:cmd"}));
}

// Covers three situations: our window has the focus, our program is the front application, and our
// window lies over the point to be clicked.
TEST_F(InputOffOwnWindowsTest, ClicksNeverLandOnOurWindows) {
  EXPECT_EQ(*run(accessibility::ui_click({{"label", "save"}}, services)),
            "Pressed AXButton \"Save\" in Text Editor" + kNote);
  // The button was pressed through the accessibility element itself, once.
  EXPECT_EQ(save->presses, 1);

  // The application in front is this program itself.
  workspace->focus_pid.reset();
  // With no focused process set in the workspace, the refusal has to come from the pid of the
  // front application.
  ax->front->pid = own_pid();
  EXPECT_EQ(run(accessibility::ui_click({{"label", "save"}}, services)).error(),
            "refusing to click in Tessik's own window: it is the application in front" + kRetry);
  // Still one press: the refusal comes before the element is touched.
  EXPECT_EQ(save->presses, 1);

  // The press fails, and one of our windows covers the element's centre.
  ax->front->pid = kEditor;
  // With the element's own press failing, the tool is left with a click at the element's position,
  // where a covering window matters.
  save->press_answer = fail("no action");
  // The centre is 10 + 30 / 2 = 25 across and 20 + 10 / 2 = 25 down, the point in the covering
  // window's entry and in the refusal.
  save->rect = platform::Rect{10, 20, 30, 10};
  workspace->windows_at = {std::to_string(own_pid()) + "@25,25"};
  EXPECT_EQ(run(accessibility::ui_click({{"label", "save"}}, services)).error(),
            "refusing to click in Tessik's own window: it covers the point (25, 25)" + kRetry);
  // No pointer event at all, so the cover is checked before the click is sent.
  EXPECT_EQ(input->events(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tessik::tools::own_windows
