/*
 * Checks the accessibility tools from the bottom up: the text of values and titles, the bounded
 * tree walk, the parsing of element queries, and last whole ui_describe and ui_click calls. The
 * whole calls run in a fixture whose fakes play the desktop and record what was pressed or
 * clicked. Tests there change the fakes between calls, so many steps depend on the state the step
 * before them left.
 */
#include "tools/accessibility.h"

#include <gtest/gtest.h>

#include "test_support/fake_accessibility.h"
#include "test_support/fake_clipboard.h"
#include "test_support/fake_screen.h"
#include "test_support/recording_input.h"
#include "test_support/run_async.h"
#include "tools/own_window_guard.h"

namespace tessik::tools::accessibility {
namespace {

using nlohmann::json;
using test::FakeElement;

// Numbers come out as plain decimals: 3.0 loses its fraction, and 1e-7 and 1.5e21 are written
// without an exponent. A long title is cut to 200 characters with no mark added, and a missing
// text stays missing.
TEST(AccessibilityTest, TextOf) {
  const struct {
    platform::AxValue value;
    std::string text;
  } cases[] = {
      {std::string("Save"), "Save"},
      {true, "true"},
      {false, "false"},
      {std::int64_t{-3}, "-3"},
      {3.0, "3"},
      {2.5, "2.5"},
      {-0.125, "-0.125"},
      {1e-7, "0.0000001"},
      {1.5e21, "1500000000000000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(c.value), c.text);
  auto long_title = FakeElement::make("AXWindow", std::string(300, 't'));
  EXPECT_EQ(shown_text(long_title->title()), std::string(200, 't'));
  EXPECT_EQ(shown_text(std::nullopt), std::nullopt);
}

// A window whose tree has `width` children under the root, each with
// `grandchildren` children.
std::shared_ptr<FakeElement> wide_window(int width, int grandchildren) {
  auto root = FakeElement::make("AXWindow", "Main");
  for (int i = 0; i < width; ++i) {
    // A child costs one element plus its grandchildren, so the tree holds 1 + width * (1 +
    // grandchildren) elements: 10 for wide_window(3, 2) and 601 for wide_window(100, 5).
    auto child = root->add(FakeElement::make("AXGroup"));
    for (int j = 0; j < grandchildren; ++j) child->add(FakeElement::make("AXButton"));
  }
  return root;
}

TEST(AccessibilityTest, WalkKeepsToItsDepthAndBudget) {
  // The root counts as an element at depth 0. With depth 1, wide_window(3, 2) gives the root and 3
  // children, and the 6 grandchildren left out make it truncated. At the limit, 399 children and
  // the root are exactly 400 and complete, while 400 children make 401, so one is dropped and the
  // flag is set.
  const struct {
    std::string name;
    std::shared_ptr<FakeElement> root;
    std::uint32_t depth;
    std::size_t nodes;
    bool truncated;
  } cases[] = {
      {"depth 1 keeps the direct children", wide_window(3, 2), 1, 4, true},
      {"depth 1 with no grandchildren", wide_window(3, 0), 1, 4, false},
      {"exactly 400 elements", wide_window(399, 0), 6, 400, false},
      {"more than 400 elements", wide_window(400, 0), 6, 400, true},
      {"the budget ends deep in the tree", wide_window(100, 5), 12, 400, true},
  };
  for (const auto& c : cases) {
    // A walk uses up its state: remaining falls, visited grows and truncated may be set. Each case
    // needs a new one, or it would start with what the last one left.
    Walk state;
    state.max_depth = c.depth;
    (void)walk(c.root, 0, state);
    EXPECT_EQ(kNodeBudget - state.remaining, c.nodes) << c.name;
    EXPECT_EQ(state.visited.size(), c.nodes) << c.name;
    EXPECT_EQ(state.truncated, c.truncated) << c.name;
  }
}

TEST(AccessibilityTest, Queries) {
  // Labels are trimmed and lower-cased, and Button and AXButton both end as axbutton. A role of
  // spaces counts as not given, which leaves nothing to search for, but an empty label is an error
  // of its own. An index of 500 is accepted and 501 fails the range check, while -1 already fails
  // as a u32. The array form takes label, role and index in that order, with null for one left
  // out.
  const struct {
    json args;
    std::string error;  // empty: the query below
    std::optional<std::string> label = {}, role = {};
    std::uint32_t index = 0;
  } cases[] = {
      {{{"label", " OK "}, {"role", "Button"}}, "", "ok", "axbutton"},
      {{{"role", "AXButton"}, {"index", 1}}, "", std::nullopt, "axbutton", 1},
      {json::array({nullptr, "button", 500}), "", std::nullopt, "axbutton", 500},
      {{{"role", "   "}},
       "invalid arguments: give a label, a role, or both (use ui_describe to see what is on screen)"},
      {{{"label", ""}}, "invalid arguments: label must not be empty"},
      {{{"label", "a"}, {"index", 501}}, "invalid arguments: index must be between 0 and 500"},
      {{{"role", std::string(61, 'r')}}, "invalid arguments: role is longer than 60 characters"},
      {{{"label", "a"}, {"index", -1}}, "invalid arguments: invalid value: integer `-1`, expected u32"},
      {json::array({"a"}), "invalid arguments: invalid length 1, expected struct ClickArgs with 3 elements"},
  };
  for (const auto& c : cases) {
    const auto query = build_query(c.args);
    if (!c.error.empty()) {
      // A query that was wrongly accepted shows up as "accepted" against the expected message, so
      // error() is not read on a success.
      EXPECT_EQ(query ? std::string("accepted") : query.error(), c.error) << c.args.dump();
      continue;
    }
    ASSERT_TRUE(query) << query.error();
    EXPECT_EQ(query->label, c.label);
    EXPECT_EQ(query->role, c.role);
    EXPECT_EQ(query->index, c.index);
  }
}

// Sets up a Text Editor application whose focused window holds a toolbar with two buttons and a
// secure text field. The shared pointers let a test change elements after the tree is built.
// services is initialised from the members above it, so it has to stay declared below them.
class AccessibilityToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = FakeElement::make("AXWindow", "Editor");
    auto app = FakeElement::make("AXApplication", "Editor");
    app->focused_window_element = window;
    ax->front = platform::AxApplication{"Text Editor", 4242, app};
    auto toolbar = window->add(FakeElement::make("AXToolbar"));
    save = toolbar->add(FakeElement::make("AXButton", "Save"));
    cancel = toolbar->add(FakeElement::make("AXButton"));
    // This button has no title and is found by its description, which contains "save" in another
    // letter case. A search for save therefore matches both buttons.
    cancel->description_text = "Cancel the SAVE";
    secret = window->add(FakeElement::make("AXSecureTextField"));
    secret->current_value = std::string("hunter2");
  }
  Result<std::string> run(support::awaitable<Result<std::string>> call) {
    return test::run_async(async, std::move(call));
  }

  support::Runtime async{2};
  support::BlockingPool pool{1};
  std::shared_ptr<test::FakeAccessibility> ax = std::make_shared<test::FakeAccessibility>();
  std::shared_ptr<test::RecordingInput> input = std::make_shared<test::RecordingInput>();
  Services services{
      .pool = pool, .clipboard = std::make_shared<test::FakeClipboard>(), .input = input, .accessibility = ax};
  std::shared_ptr<FakeElement> window, save, cancel, secret;
};

TEST_F(AccessibilityToolsTest, DescribeGivesTheTreeWithoutSecrets) {
  // nodeCount 5 is the window, the toolbar, the two buttons and the secure field. That field is
  // listed by role alone: its value stays out.
  const auto described = run(ui_describe(json::object(), services));
  ASSERT_TRUE(described) << described.error();
  EXPECT_EQ(*described, R"({"app":{"name":"Text Editor","pid":4242},"nodeCount":5,"tree":{"children":[{"children":[)"
                        R"({"role":"AXButton","title":"Save"},{"description":"Cancel the SAVE","role":"AXButton"}],)"
                        R"("role":"AXToolbar"},{"role":"AXSecureTextField"}],"role":"AXWindow","title":"Editor"},)"
                        R"("truncated":false,"window":"Editor"})");
  EXPECT_EQ(run(ui_describe({{"maxDepth", 0}}, services)).error(),
            "invalid arguments: maxDepth must be between 1 and 12");
  EXPECT_EQ(run(ui_describe({{"maxDepth", 13}}, services)).error(),
            "invalid arguments: maxDepth must be between 1 and 12");
  EXPECT_TRUE(run(ui_describe({{"maxDepth", 12}}, services)));

  // No focused or main window: the application itself, and no title.
  ax->front->element = FakeElement::make("AXApplication");
  const auto bare = json::parse(*run(ui_describe(json::object(), services)));
  EXPECT_EQ(bare["window"], nullptr);
  EXPECT_EQ(bare["tree"]["role"], "AXApplication");

  // The front application is still set here, so the message comes from the unreachable service
  // alone. The service is restored before the front is cleared, to keep the two failures apart.
  ax->reachable = false;
  EXPECT_EQ(run(ui_describe(json::object(), services)).error(), kAccessibilitySentence);
  ax->reachable = true;
  ax->front.reset();
  EXPECT_EQ(run(ui_describe(json::object(), services)).error(), "no frontmost application was found");
}

// Asked from our own window, the description is never of our own tree: it
// is of the topmost application window behind ours, and says so, whether
// the window service or the accessibility service says ours is in front.
TEST_F(AccessibilityToolsTest, DescribeNeverGivesOurOwnWindow) {
  const std::int32_t own = own_windows::own_pid();
  auto ours = FakeElement::make("AXApplication", "Tessik");
  ours->focused_window_element = FakeElement::make("AXWindow", "Tessik");
  auto workspace = std::make_shared<test::FakeWorkspace>();
  services.workspace = workspace;
  // The editor has two windows; the one behind ours is "notes.txt".
  auto editor = FakeElement::make("AXApplication", "Editor");
  auto other = editor->add(FakeElement::make("AXWindow", "todo.txt"));
  auto notes = editor->add(FakeElement::make("AXWindow", "notes.txt"));
  notes->add(FakeElement::make("AXButton", "Save"));
  // The focused window is the other one, so notes.txt can't be reached by following the focus. It
  // has to be found through the stacking list, which runs from front to back and gives its pid and
  // title.
  editor->focused_window_element = other;
  ax->others = {platform::AxApplication{"Text Editor", 4242, editor}};
  workspace->stacking = {{9, {"Tessik", "tessik", own}, "Tessik"}, {8, {"Text Editor", "editor", 4242}, "notes.txt"}};
  const struct {
    std::string label;
    std::optional<std::int32_t> window_service_front;
  } cases[] = {{"the window service says ours is in front", own}, {"only the accessibility service says so", {}}};
  for (const auto& c : cases) {
    workspace->front = c.window_service_front;
    ax->front = platform::AxApplication{"Tessik", own, ours};
    const auto described = run(ui_describe(json::object(), services));
    ASSERT_TRUE(described) << c.label << ": " << described.error();
    const auto tree = json::parse(*described);
    EXPECT_EQ(tree["app"]["pid"], 4242) << c.label;
    EXPECT_EQ(tree["window"], "notes.txt") << c.label;
    EXPECT_EQ(tree["note"], kBehindOurs) << c.label;
    EXPECT_EQ(tree["tree"]["children"][0]["title"], "Save") << c.label;
  }
  // Nothing behind ours: it says so, and still gives nothing of ours.
  workspace->stacking = {{9, {"Tessik", "tessik", own}, "Tessik"}};
  EXPECT_EQ(run(ui_describe(json::object(), services)).error(),
            "Tessik's own window is in front and no other application's window is open");
}

TEST_F(AccessibilityToolsTest, ClickFindsPressesOrClicksTheCentre) {
  // Both buttons match, since the label also occurs in Cancel's description. The index defaults to
  // 0 and matches count in tree order, so Save is pressed.
  EXPECT_EQ(*run(ui_click({{"label", "save"}, {"role", "button"}}, services)),
            "Pressed AXButton \"Save\" in Text Editor");
  EXPECT_EQ(*run(ui_click({{"label", "SAVE"}, {"index", 1}}, services)),
            "Pressed AXButton \"Cancel the SAVE\" in Text Editor");
  EXPECT_EQ(save->presses, 1);
  EXPECT_EQ(cancel->presses, 1);
  EXPECT_EQ(run(ui_click({{"label", "hunter2"}}, services)).error(),
            "no matching element in Text Editor (use ui_describe to see what is on screen)");

  // Cancel matches this query too, yet the disabled first match ends the call; the search doesn't
  // move on to the next element.
  save->enabled_flag = false;
  EXPECT_EQ(run(ui_click({{"label", "save"}, {"role", "AXButton"}}, services)).error(),
            "the matching element is disabled");
  save->enabled_flag = true;

  // Without a frame there is no place to click, so a failed press is the final error.
  save->press_answer = fail("the element has no action");
  EXPECT_EQ(run(ui_click({{"label", "save"}}, services)).error(),
            "accessibility call failed while pressing the element (the element has no action)");
  // With a frame, a failed press falls back to a click at its centre: x is 10 + 31 / 2 = 25.5 and
  // y is 20 + 15 / 2 = 27.5, rounded to 26 and 28.
  save->rect = platform::Rect{10, 20, 31, 15};
  EXPECT_EQ(*run(ui_click({{"label", "save"}}, services)),
            "Clicked AXButton \"Save\" in Text Editor at (26, 28) (the press failed: the element has no action)");
  // The list covers the whole test so far, so the successful presses sent no pointer input.
  EXPECT_EQ(input->events(), (std::vector<std::string>{"move:26,28", "click"}));
  // AT-SPI's own text reaches the result.
  save->press_answer = fail("org.a11y.atspi.Error: no such object");
  save->rect.reset();
  EXPECT_EQ(run(ui_click({{"label", "save"}}, services)).error(),
            "accessibility call failed while pressing the element (org.a11y.atspi.Error: no such object)");
}

}  // namespace
}  // namespace tessik::tools::accessibility
