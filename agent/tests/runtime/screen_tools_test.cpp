// The runtime's own screen tools: the screenshot's geometry kept for
// pointing, and the pointer slot.
#include <gtest/gtest.h>

#include "runtime/gate_fixture.h"
#include "test_support/fake_screen.h"
#include "test_support/manual_timeline.h"
#include "test_support/recording_pointer_sink.h"

namespace tessik::runtime {
namespace {

using nlohmann::json;

// Two separate times are at work here: the inherited clock decides how old a screenshot is, and
// the timeline drives the marker's waits. Advancing one does not move the other.
class ScreenToolsTest : public test::GateTest {
 protected:
  void SetUp() override {
    screen->monitor_list = {{"main", 0, 0, 1600, 1000, 1, true}};
    auto opened =
        ToolRuntime::open(policy_path(), audit_path(),
                          {.pool = pool, .clipboard = clipboard, .screen = screen, .workspace = workspace}, clock);
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on with an empty
    // rt.
    ASSERT_TRUE(opened) << opened.error();
    rt = *opened;
  }
  // Goes through the gate as a cloud call and blocks until the answer is there. The dispatch
  // passed in would answer "ran " and the tool's name, so any other reply text comes from the
  // runtime itself.
  Result<std::string> call(const std::string& tool, const json& args) {
    return test::run_async(async, rt->run_with("c", tool, args, Cloud{}, test::InstantTool{}.dispatch()));
  }
  void install_sink() { rt->set_pointer_sink_with_clock(sink, timeline, timeline); }

  std::shared_ptr<test::FakeScreen> screen = std::make_shared<test::FakeScreen>();
  std::shared_ptr<test::FakeWorkspace> workspace = std::make_shared<test::FakeWorkspace>();
  std::shared_ptr<test::RecordingPointerSink> sink = std::make_shared<test::RecordingPointerSink>();
  std::shared_ptr<test::ManualTimeline> timeline = std::make_shared<test::ManualTimeline>();
  // Declared last, so this handle is let go before the fakes above and before the pool and folder
  // of the base class.
  std::shared_ptr<ToolRuntime> rt;
};

// With both the sink and the screenshot missing, the missing sink is what gets reported. Once
// there is a sink, the missing screenshot stops the call before the sink is asked to check a
// point.
TEST_F(ScreenToolsTest, AMarkerNeedsASinkAndAScreenshot) {
  EXPECT_EQ(call("point_on_screen", {{"x", 1}, {"y", 1}, {"label", "here"}}).error(),
            "this build cannot show an on-screen marker");
  rt->clear_pointer(pointer::ClearReason::Dismissed);  // starts nothing
  install_sink();
  EXPECT_EQ(call("point_on_screen", {{"x", 1}, {"y", 1}, {"label", "here"}}).error(), "take a screenshot first");
  EXPECT_TRUE(sink->checks().empty());
}

TEST_F(ScreenToolsTest, PointsMapOntoTheLastGoodScreenshot) {
  install_sink();
  ASSERT_TRUE(call("take_screenshot", {{"target", "screen"}}));
  const auto geometry = rt->last_capture();
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->image_width, 1568u);
  // A failed screenshot keeps the last good geometry.
  screen->capture_error = "BadMatch";
  EXPECT_EQ(call("take_screenshot", {{"target", "screen"}}).error(), "cannot capture the screen: BadMatch");
  // Compared with the copy taken before the failure, so a failed capture may neither clear nor
  // alter what later points are mapped with.
  EXPECT_EQ(rt->last_capture(), geometry);

  // 1600 points over 1568 pixels.
  EXPECT_EQ(*call("point_on_screen", {{"x", 784}, {"y", 100.4}, {"label", "Save"}}),
            "Marker shown at screen point (800, 102). It clears by itself after a few seconds; it only points and "
            "does not click.");
  // 784 * 1600 / 1568 is exactly 800, and 100.4 * 1600 / 1568 is about 102.45. The sink gets the
  // unrounded value; only the reply to the caller rounds it to 102.
  EXPECT_EQ(sink->checks(), (std::vector<test::CheckCall>{{800, 100.4 * 1600 / 1568}}));
  // The marker is shown from a wait on the timeline. Time may move only once that wait has begun,
  // or the advance could pass before there is anything to wake.
  ASSERT_TRUE(timeline->wait_for_sleeper());
  timeline->advance(250);
  ASSERT_TRUE(sink->wait_for_effects(2));
  EXPECT_EQ(std::get<pointer::ShowMarker>(sink->effects()[1]).label, "Save");

  // The sink is still installed, so this refusal comes from the screenshot's age alone: one that
  // is too old counts as none at all.
  clock->advance(300'001);
  EXPECT_EQ(call("point_on_screen", {{"x", 1}, {"y", 1}, {"label", "late"}}).error(), "take a screenshot first");
}

TEST_F(ScreenToolsTest, TheWalkthroughHoldReachesMarkersShownLater) {
  install_sink();
  ASSERT_TRUE(call("take_screenshot", {{"target", "screen"}}));
  // Set before any marker exists: the hold is kept and applied to the marker that comes later,
  // which then stays 30000 ms instead of 8000.
  rt->set_walkthrough_hold(true);
  ASSERT_TRUE(call("point_on_screen", {{"x", 1}, {"y", 1}, {"label", "a"}}));
  ASSERT_TRUE(timeline->wait_for_sleeper());
  timeline->advance(250);
  ASSERT_TRUE(sink->wait_for_effects(2));
  EXPECT_EQ(std::get<pointer::ShowMarker>(sink->effects()[1]).hold_ms, 30000u);
  rt->set_walkthrough_hold(false);
  ASSERT_TRUE(call("point_on_screen", {{"x", 2}, {"y", 2}, {"label", "b"}}));
  timeline->advance(250);
  ASSERT_TRUE(sink->wait_for_effects(4));
  // The first marker's two effects stay in the list, so the second marker is found at index 3.
  EXPECT_EQ(std::get<pointer::ShowMarker>(sink->effects()[3]).hold_ms, 8000u);
}

TEST_F(ScreenToolsTest, TheKillSwitchClearsTheMarkerAndANewSinkReplacesTheService) {
  install_sink();
  ASSERT_TRUE(call("take_screenshot", {{"target", "screen"}}));
  ASSERT_TRUE(call("point_on_screen", {{"x", 1}, {"y", 1}, {"label", "a"}}));
  ASSERT_TRUE(timeline->wait_for_sleeper());
  timeline->advance(250);
  ASSERT_TRUE(sink->wait_for_effects(2));
  ASSERT_TRUE(rt->set_kill_switch(true));
  // Two more effects follow the switch, and the clearing of marker 1 must be the first of them, at
  // index 2.
  ASSERT_TRUE(sink->wait_for_effects(4));
  EXPECT_EQ(sink->effects()[2], pointer::Effect(pointer::ClearMarker{1, pointer::ClearReason::KillSwitch}));
  // Turned off again because the gate would otherwise refuse the next marker before it reached the
  // new sink.
  ASSERT_TRUE(rt->set_kill_switch(false));

  // A new sink: the old service ends, the next marker starts a new one.
  auto second = std::make_shared<test::RecordingPointerSink>();
  rt->set_pointer_sink_with_clock(second, timeline, timeline);
  ASSERT_TRUE(call("point_on_screen", {{"x", 1}, {"y", 1}, {"label", "b"}}));
  EXPECT_EQ(second->checks().size(), 1u);
  // Still the one check from the first marker: the replaced sink hears nothing of the second.
  EXPECT_EQ(sink->checks().size(), 1u);
}

// A sink whose check turns the kill switch on, as if the user pressed it
// while the marker was being placed.
struct SwitchingSink final : pointer::PointerSink {
  // Must be set before the first check, since calling an empty std::function throws.
  std::function<void()> on_check;
  test::RecordingPointerSink inner;
  Status check(double x, double y) override {
    // Runs before the inner check, so the switch is already on when the check succeeds. It calls
    // back into the runtime from inside the sink, so the runtime must not hold a lock here that
    // set_kill_switch needs.
    on_check();
    return inner.check(x, y);
  }
  Status show(const pointer::ShowMarker& m) override { return inner.show(m); }
  void clear(std::uint64_t id, pointer::ClearReason r) override { inner.clear(id, r); }
  void escape_register() override { inner.escape_register(); }
  void escape_release() override { inner.escape_release(); }
};

TEST_F(ScreenToolsTest, AMarkerPlacedAsTheKillSwitchTurnsOnIsTakenAway) {
  auto switching = std::make_shared<SwitchingSink>();
  switching->on_check = [this] { ASSERT_TRUE(rt->set_kill_switch(true)); };
  rt->set_pointer_sink_with_clock(switching, timeline, timeline);
  ASSERT_TRUE(call("take_screenshot", {{"target", "screen"}}));
  // Called directly rather than through run_with, so the error is the method's own and not one
  // from the gate around it.
  auto point = test::run_async(async, rt->point_on_screen({{"x", 1}, {"y", 1}, {"label", "a"}}));
  EXPECT_EQ(point.error(), "kill switch active");
  // The pending request was dropped: time passing shows nothing.
  timeline->advance(1000);
  // One recorded check shows that the refusal came after the sink had accepted the point, not from
  // a look at the switch beforehand.
  ASSERT_TRUE(switching->inner.checks().size() == 1);
  EXPECT_TRUE(switching->inner.effects().empty());
}

}  // namespace
}  // namespace tessik::runtime
