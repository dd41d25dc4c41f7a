/*
 * Checks how a walkthrough starts, ends and is refused, and where its strip of controls goes. The
 * first tests run set_active and end against a recorder that plays both sides, so the exact order
 * of steps can be compared. A table then checks the placement arithmetic alone. The last tests
 * send commands through a whole test shell and read the result from its fake windows and tray
 * icon, including what the kill switch does to a running walkthrough.
 */
#include "desktop/walkthrough/controls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "desktop/kill_switch/kill_switch.h"
#include "test_app.h"
#include "tools/tool_fixture.h"

namespace tessik::desktop::walkthrough {
namespace {

using platform::Monitor;
using platform::Point;

// Both sides of a walkthrough, noting every step in one list.
struct SwitchRecorder final : Surface, Markers {
  // Calls from both interfaces land in the same list, so a test can compare the order between the
  // two sides and not just within one.
  std::vector<std::string> steps;
  bool kill_switch = false;
  // Left untouched this counts as success; a test assigns a failure to make the strip impossible
  // to show.
  Status show_result;

  Status show_controls() override {
    // Noted before the result is returned, so a failed attempt appears in the list as well.
    steps.push_back("show controls");
    return show_result;
  }
  void hide_controls() override { steps.push_back("hide controls"); }
  void set_next_enabled(bool on) override { steps.push_back(on ? "next on" : "next off"); }
  bool kill_switch_active() override { return kill_switch; }
  // The numbers are only labels written here. The interface passes on or off, so these tests do
  // not prove how long a hold lasts.
  void set_walkthrough_hold(bool on) override { steps.push_back(on ? "hold 30000" : "hold 8000"); }
  void dismiss_marker() override { steps.push_back("dismiss marker"); }
};

// The full way back to idle, in order. Ending produces exactly this list, and so does the clean-up
// after a failed start.
const std::vector<std::string> kBackToIdle{"hide controls", "next off", "hold 8000", "dismiss marker"};

TEST(WalkthroughSwitch, StartsEndsAndUndoesAFailedStart) {
  {
    SwitchRecorder r;
    // The recorder is passed twice because it implements both interfaces.
    EXPECT_TRUE(set_active(r, r, true));
    // Showing the strip comes last, so when it fails the hold and the menu item have already
    // changed and must be put back.
    EXPECT_EQ(r.steps, (std::vector<std::string>{"hold 30000", "next on", "show controls"}));
  }
  {
    SwitchRecorder r;
    EXPECT_TRUE(set_active(r, r, false));
    // Nothing was started here, yet all four steps run: ending does not depend on a walkthrough
    // being active.
    EXPECT_EQ(r.steps, kBackToIdle);
  }
  {
    // The kill switch refuses a start and changes nothing; ending still works.
    SwitchRecorder r;
    r.kill_switch = true;
    auto refused = set_active(r, r, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "All actions on this computer are paused by the kill switch.");
    // An empty list means the kill switch is asked before the first step, so there is nothing to
    // undo.
    EXPECT_TRUE(r.steps.empty());
    EXPECT_TRUE(set_active(r, r, false));
    EXPECT_EQ(r.steps, kBackToIdle);
  }
  {
    // A strip that cannot be shown leaves no trace.
    SwitchRecorder r;
    r.show_result = fail("cannot show the walkthrough controls: gone");
    auto failed = set_active(r, r, true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "cannot show the walkthrough controls: gone");
    // Seven steps in all: the three of a start, with the failed show among them, then the four
    // that lead back to idle.
    std::vector<std::string> expected{"hold 30000", "next on", "show controls"};
    expected.insert(expected.end(), kBackToIdle.begin(), kBackToIdle.end());
    EXPECT_EQ(r.steps, expected);
  }
  {
    SwitchRecorder r;
    end(r, r);
    EXPECT_EQ(r.steps, kBackToIdle);
  }
}

TEST(WalkthroughSwitch, PlacesTheStripNearTheTopRightCorner) {
  // Together with 0 and -1 in the table, these are scales that cannot turn pixels into points, so
  // no position may come out.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::optional<Monitor> primary;
    std::optional<Point> expected;
  };
  // The monitor is in pixels and the answer in points: divide by the scale, then go 336 left of
  // the right edge and 40 down. For 3840x2160 at 3840,200 with scale 2, the left edge is 1920, the
  // width 1920 and the top 100, giving 1920 + 1920 - 336 = 3504 and 100 + 40 = 140. A width of 300
  // at x 100 would give 64, so the left edge, 100, is used instead.
  const Case cases[] = {
      {Monitor{0, 0, 1920, 1080, 1}, Point{1584, 40}},
      {Monitor{0, 0, 1440, 900, 1}, Point{1104, 40}},
      // Twice as many pixels per point: the same place in points.
      {Monitor{0, 0, 3840, 2160, 2}, Point{1584, 40}},
      {Monitor{0, 0, 2880, 1620, 1.5}, Point{1584, 40}},
      // A primary display right of another one.
      {Monitor{1920, 0, 1920, 1080, 1}, Point{3504, 40}},
      {Monitor{3840, 200, 3840, 2160, 2}, Point{3504, 140}},
      // Narrower than the strip and its margin: at the display's left edge.
      {Monitor{0, 0, 336, 600, 1}, Point{0, 40}},
      {Monitor{100, 0, 300, 600, 1}, Point{100, 40}},
      {Monitor{0, 0, 1920, 1080, 0}, std::nullopt},
      {Monitor{0, 0, 1920, 1080, -1}, std::nullopt},
      {Monitor{0, 0, 1920, 1080, nan}, std::nullopt},
      {Monitor{0, 0, 1920, 1080, inf}, std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(controls_position(c.primary), c.expected)
        << (c.primary ? fmt::format("{}x{} at {},{} scale {}", c.primary->width, c.primary->height, c.primary->x,
                                    c.primary->y, c.primary->scale)
                      : "no display");
  }
}

class WalkthroughCommands : public test::ToolShellTest {
 protected:
  void SetUp() override {
    ToolShellTest::SetUp();
    auto icon = std::make_unique<test::FakeTrayIcon>();
    // Taken before ownership moves to the app below; the pointer is good only while the app keeps
    // this icon.
    tray = icon.get();
    // Starts disabled, so a test that later finds it enabled knows the walkthrough did it.
    tray->enabled[std::string(kNextItem)] = false;
    t.app.managed.tray_icon = std::move(icon);
  }
  bool next_enabled() { return tray->enabled[std::string(kNextItem)]; }
  bool strip_visible() { return t.windows.visible.contains("walkthrough"); }

  test::FakeTrayIcon* tray = nullptr;
};

TEST_F(WalkthroughCommands, StartShowsTheStripWithoutFocusAndEnablesNextStep) {
  auto started = t.invoke("main", "walkthrough_set", {{"active", true}});
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(started->is_null());
  // The whole log is compared: the move comes before the show, so the strip is already in place
  // when it appears, and no other logged window step is allowed.
  EXPECT_EQ(t.windows.log, (std::vector<std::string>{"move walkthrough 1584,40", "show walkthrough"}));
  EXPECT_TRUE(next_enabled());

  // Again while running: placed and shown again.
  t.windows.primary = Monitor{0, 0, 2880, 1800, 2};
  // 2880 pixels at scale 2 are 1440 points, and 1440 - 336 gives the 1104 expected below.
  ASSERT_TRUE(t.invoke("main", "walkthrough_set", {{"active", true}}));
  EXPECT_EQ(t.windows.log.back(), "show walkthrough");
  EXPECT_EQ(t.windows.positions["walkthrough"], (Point{1104, 40}));

  ASSERT_TRUE(t.invoke("main", "walkthrough_set", {{"active", false}}));
  EXPECT_FALSE(strip_visible());
  EXPECT_FALSE(next_enabled());
}

TEST_F(WalkthroughCommands, AStripThatCannotBeShownGoesBackToIdle) {
  // No primary display to read: the strip is shown where it was.
  t.windows.monitors_fail = true;
  ASSERT_TRUE(t.invoke("main", "walkthrough_set", {{"active", true}}));
  EXPECT_EQ(t.windows.log, (std::vector<std::string>{"show walkthrough"}));

  t.windows.monitors_fail = false;
  // The walkthrough from the first half is still running, so the menu item is on at this point.
  // Finding it off at the end shows that the failed start went back to idle.
  t.windows.labels.erase("walkthrough");
  t.windows.visible.erase("walkthrough");
  auto missing = t.invoke("main", "walkthrough_set", {{"active", true}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "the walkthrough controls window is missing");
  EXPECT_FALSE(next_enabled());
}

TEST_F(WalkthroughCommands, TheKillSwitchEndsTheWalkthroughAndRefusesANewOne) {
  ASSERT_TRUE(t.invoke("main", "walkthrough_set", {{"active", true}}));
  // Without these two checks, the expectations after the kill switch would also pass for a
  // walkthrough that never started.
  ASSERT_TRUE(strip_visible());
  ASSERT_TRUE(next_enabled());

  // The shortcut and the menu item.
  kill_switch::set_kill_switch(t.app, true);
  EXPECT_FALSE(strip_visible());
  EXPECT_FALSE(next_enabled());

  auto refused = t.invoke("main", "walkthrough_set", {{"active", true}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "All actions on this computer are paused by the kill switch.");
  EXPECT_FALSE(strip_visible());
  EXPECT_FALSE(next_enabled());
  // Ending is still accepted while the switch is on, even though the walkthrough is already over.
  EXPECT_TRUE(t.invoke("main", "walkthrough_set", {{"active", false}}));

  // The command.
  kill_switch::set_kill_switch(t.app, false);
  ASSERT_TRUE(t.invoke("main", "walkthrough_set", {{"active", true}}));
  // The same outcome is expected through the command as through the direct call above.
  ASSERT_TRUE(t.invoke("main", "kill_switch", {{"enabled", true}}));
  EXPECT_FALSE(strip_visible());
  EXPECT_FALSE(next_enabled());
}

}  // namespace
}  // namespace tessik::desktop::walkthrough
