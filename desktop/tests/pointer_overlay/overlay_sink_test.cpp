/*
 * Checks how the overlay sink shows and clears a marker, takes and gives back Escape, and watches
 * the displays while a marker is up. The tests run on a fake application: window calls and shape
 * calls go into one log, so their order can be compared, and work for the main thread waits until
 * a test runs it. Time for the watcher moves only when a test advances the fake sleeper. Most
 * checks therefore follow a fixed order: act, run the main thread's queue, then look at windows,
 * events and shortcuts.
 */
#include "desktop/pointer_overlay/overlay_sink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>
#include <string>
#include <vector>

#include "desktop/pointer_overlay/overlay_shape.h"
#include "test_app.h"

namespace tessik::desktop::pointer_overlay {
namespace {

using platform::Monitor;
using tessik::pointer::ClearReason;
using tessik::pointer::ShowMarker;

const platform::Shortcut kPlainEscape{0, "Escape"};

// The shape of the overlay, noting what was asked of it in the windows' own
// log, so the order against "show pointer" shows.
class NotedShape final : public OverlayShape {
 public:
  // Only a reference is kept, so the log must outlive the shape.
  explicit NotedShape(std::vector<std::string>& log) : log_(log) {}
  bool composited = false;
  bool refuse = false;
  std::vector<platform::Frame> last_cut;

  bool compositing() override { return composited; }
  Status cut_to(const std::vector<platform::Frame>& rectangles) override {
    // A refused cut returns before anything is noted, so neither the log nor last_cut changes.
    if (refuse) return fail("no shape extension");
    log_.push_back("cut pointer");
    last_cut = rectangles;
    return {};
  }
  Status restore() override {
    log_.push_back("restore pointer");
    return {};
  }

 private:
  std::vector<std::string>& log_;
};

// A sink on a fake application, with everything a test inspects. The members are built in order:
// the shape needs the log inside t, and the sink needs both. The clear hook captures this, so an
// OverlayApp must stay where it was built. Passing false gives the sink no shape at all, for tests
// that are not about cutting the window.
struct OverlayApp {
  test::TestApp t;
  std::shared_ptr<NotedShape> shape = std::make_shared<NotedShape>(t.windows.log);
  std::shared_ptr<OverlaySink> sink;
  std::vector<ClearReason> clears;

  explicit OverlayApp(bool with_shape = true) {
    sink = std::make_shared<OverlaySink>(t.app, with_shape ? shape : nullptr);
    t.app.hooks.clear_pointer = [this](App&, ClearReason reason) { clears.push_back(reason); };
    t.listen_everywhere({"pointer:show", "pointer:clear"});
    // Forgets shortcuts registered up to here, so escapes() counts only what a test causes.
    t.shortcuts.registered.clear();
  }

  std::vector<test::Delivered> to_overlay() { return t.delivered_to("pointer"); }
  int escapes() {
    return static_cast<int>(std::count(t.shortcuts.registered.begin(), t.shortcuts.registered.end(), kPlainEscape));
  }
};

ShowMarker marker_at(std::uint64_t id, double x, double y) {
  return ShowMarker{.label = "Click here", .id = id, .x = x, .y = y, .hold_ms = 8000};
}

TEST(PointerOverlay, ListsDisplaysInPointsLeavingOutUnusableScales) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  OverlayApp o;
  // Only the first two scales are usable. The first display's 2880x1800 pixels at scale 2 become
  // 1440x900 points; zero, negative, NaN and infinite scales drop their displays from the list.
  o.t.windows.screens = {{0, 0, 2880, 1800, 2}, {2880, 0, 1920, 1080, 1},
                         {0, 0, 100, 100, 0},   {0, 0, 100, 100, -2},
                         {0, 0, 100, 100, nan}, {0, 0, 100, 100, std::numeric_limits<double>::infinity()}};
  auto frames = display_frames(o.t.app);
  ASSERT_TRUE(frames);
  ASSERT_EQ(frames->size(), 2u);
  EXPECT_EQ((*frames)[0].x, 0);
  EXPECT_EQ((*frames)[0].width, 1440);
  EXPECT_EQ((*frames)[0].height, 900);
  EXPECT_EQ((*frames)[1].x, 2880);
  EXPECT_EQ((*frames)[1].width, 1920);

  // Edges: left and top belong to a display, right and bottom do not.
  EXPECT_TRUE(o.sink->check(0, 0));
  EXPECT_TRUE(o.sink->check(1439.5, 899.5));
  // The first display ends at 1440 points and the second starts at 2880, so this place lies in the
  // gap between them.
  auto off = o.sink->check(1440, 100);
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error(), "that place is not on a connected display");
  EXPECT_TRUE(o.sink->check(2880, 0));
  EXPECT_FALSE(o.sink->check(100, 900));

  // When no display is usable the list is empty, which is reported as a place off the displays and
  // not as a failure to list them.
  o.t.windows.screens = {{0, 0, 1920, 1080, 0}};
  EXPECT_EQ(o.sink->check(10, 10).error(), "that place is not on a connected display");
  EXPECT_EQ(o.sink->show(marker_at(1, 10, 10)).error(), "that place is not on a connected display");

  o.t.windows.monitors_fail = true;
  EXPECT_EQ(o.sink->check(10, 10).error(), "cannot list displays: the display went away");
  EXPECT_EQ(o.sink->show(marker_at(1, 10, 10)).error(), "cannot list displays: the display went away");
  // None of the failed shows above made its marker current.
  EXPECT_FALSE(o.sink->current());
}

TEST(PointerOverlay, ShowsTheMarkerRelativeToTheOverlayOnItsDisplay) {
  OverlayApp o;
  o.shape->composited = true;
  o.t.windows.screens = {{0, 0, 2880, 1800, 2}, {1440, 0, 1920, 1080, 1}};
  // The place is on the second display, which starts at x 1440, so the page is told x 1500 - 1440
  // = 60 and y 200.
  ASSERT_TRUE(o.sink->show(marker_at(7, 1500, 200)));
  // Size, place and shape are all settled before the window is shown, so it does not appear with
  // those of an earlier marker.
  EXPECT_EQ(o.t.windows.log, (std::vector<std::string>{"click-through pointer true", "resize pointer 1920x1080",
                                                       "move pointer 1440,0", "restore pointer", "show pointer"}));
  EXPECT_EQ(o.sink->current(), 7u);
  auto events = o.to_overlay();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "pointer:show");
  EXPECT_EQ(events[0].payload.dump(), R"({"holdMs":8000,"id":7,"label":"Click here","x":60.0,"y":200.0})");
  // Only the overlay hears of it.
  EXPECT_TRUE(o.t.delivered_to("main").empty());
  EXPECT_TRUE(o.t.delivered_to("assistant").empty());
}

TEST(PointerOverlay, WithoutACompositorTheOverlayIsCutToTheMarkerBeforeItShows) {
  OverlayApp o;
  ASSERT_TRUE(o.sink->show(marker_at(1, 1000, 500)));
  EXPECT_EQ(o.t.windows.log, (std::vector<std::string>{"click-through pointer true", "resize pointer 1920x1080",
                                                       "move pointer 0,0", "cut pointer", "show pointer"}));
  // The display starts at 0,0, so the marker's place in the window equals its place on the
  // desktop.
  EXPECT_EQ(o.shape->last_cut, marker_footprint({1000, 500}, {1920, 1080}));

  // A compositing manager that came up since gives the window back whole.
  o.shape->composited = true;
  ASSERT_TRUE(o.sink->show(marker_at(2, 100, 100)));
  EXPECT_EQ(o.t.windows.log.back(), "show pointer");
  EXPECT_EQ(o.t.windows.log[o.t.windows.log.size() - 2], "restore pointer");

  // A shape that cannot be set would leave a black screen: nothing shows.
  o.shape->composited = false;
  o.shape->refuse = true;
  // The earlier shows left the window visible. Taking it out of the set first lets the check below
  // tell whether the refused show brought it back.
  o.t.windows.visible.erase("pointer");
  auto refused = o.sink->show(marker_at(3, 100, 100));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the pointer overlay failed: no shape extension");
  EXPECT_FALSE(o.t.windows.visible.contains("pointer"));
  // The failed show leaves the id of the last marker that did show.
  EXPECT_EQ(o.sink->current(), 2u);
}

TEST(PointerOverlay, AMissingWindowIsReported) {
  OverlayApp o(false);
  o.t.windows.labels.erase("pointer");
  EXPECT_EQ(o.sink->show(marker_at(1, 10, 10)).error(), "the pointer overlay window is missing");
  EXPECT_FALSE(o.sink->current());
  // Clearing without a window is quiet.
  o.sink->clear(1, ClearReason::Timeout);
  // Runs whatever the clear left for the main thread, where a missing window could still cause
  // trouble.
  o.t.main_thread.run_pending();
}

TEST(PointerOverlay, AReplacedMarkerKeepsTheWindowEveryOtherClearHidesIt) {
  OverlayApp o(false);
  ASSERT_TRUE(o.sink->show(marker_at(1, 10, 10)));
  // The page still hears of a replaced marker, but the window stays up and id 1 stays current
  // until the next show.
  o.sink->clear(1, ClearReason::Replaced);
  o.t.main_thread.run_pending();
  EXPECT_TRUE(o.t.windows.visible.contains("pointer"));
  EXPECT_EQ(o.sink->current(), 1u);
  ASSERT_TRUE(o.sink->show(marker_at(2, 20, 20)));

  // Whatever id the clear names, the window goes and no marker is current.
  o.sink->clear(1, ClearReason::Timeout);
  o.t.main_thread.run_pending();
  EXPECT_FALSE(o.t.windows.visible.contains("pointer"));
  EXPECT_FALSE(o.sink->current());

  std::vector<std::string> clears;
  for (const auto& e : o.to_overlay())
    if (e.event == "pointer:clear") clears.push_back(e.payload.dump());
  // The events carry the id passed to clear(): the second says 1 although marker 2 was showing.
  EXPECT_EQ(clears, (std::vector<std::string>{R"({"id":1,"reason":"replaced"})", R"({"id":1,"reason":"timeout"})"}));
}

// Each case runs on a fresh OverlayApp. After the main thread's queue is emptied, escapes_left is
// compared with the plain Escape registrations that remain, so a double registration shows as 2
// and a forgotten release as 1.
TEST(PointerOverlay, EscapeIsTakenOnlyWhileAMarkerShowsAndGivenBackInEveryPath) {
  struct Case {
    const char* name;
    std::function<void(OverlayApp&)> steps;
    int escapes_left;
  };
  const Case cases[] = {
      {"taken", [](OverlayApp& o) { o.sink->escape_register(); }, 1},
      {"taken once however often asked",
       [](OverlayApp& o) {
         o.sink->escape_register();
         o.sink->escape_register();
       },
       1},
      {"released",
       [](OverlayApp& o) {
         o.sink->escape_register();
         o.sink->escape_release();
       },
       0},
      {"a release without a registration does nothing",
       [](OverlayApp& o) {
         // The test registers this one itself, behind the sink's back. The release must leave it
         // alone, because the sink never took it.
         ASSERT_TRUE(o.t.shortcuts.register_shortcut(kPlainEscape));
         o.sink->escape_release();
       },
       1},
      {"a refused registration holds nothing",
       [](OverlayApp& o) {
         // Another program holding the shortcut is played by the taken set, which makes the
         // registration fail. The set is emptied again before the release, which must still leave
         // nothing registered.
         o.t.shortcuts.taken.insert(kPlainEscape);
         o.sink->escape_register();
         o.t.main_thread.run_pending();
         EXPECT_FALSE(o.sink->holds_escape());
         o.t.shortcuts.taken.clear();
         o.sink->escape_release();
       },
       0},
      {"a marker that times out gives it back",
       [](OverlayApp& o) {
         o.sink->escape_register();
         ASSERT_TRUE(o.sink->show(marker_at(1, 10, 10)));
         o.sink->clear(1, ClearReason::Timeout);
       },
       0},
      {"so does every other clear",
       [](OverlayApp& o) {
         for (auto reason :
              {ClearReason::Escape, ClearReason::KillSwitch, ClearReason::DisplayChanged, ClearReason::Dismissed}) {
           // The clear gives Escape back, so it is taken again for the next reason. No marker is
           // shown in this case: the release does not depend on one.
           o.sink->escape_register();
           o.sink->clear(1, reason);
         }
       },
       0},
      {"a replaced marker keeps it for the next one",
       [](OverlayApp& o) {
         o.sink->escape_register();
         o.sink->clear(1, ClearReason::Replaced);
       },
       1},
  };
  for (const auto& c : cases) {
    OverlayApp o(false);
    c.steps(o);
    o.t.main_thread.run_pending();
    EXPECT_EQ(o.escapes(), c.escapes_left) << c.name;
    // The sink holds Escape exactly when one registration is left, except where the test made that
    // registration itself. That case is recognised by the word "without" in its name, so renaming
    // it, or using the word in another case, changes what is expected.
    EXPECT_EQ(o.sink->holds_escape(), c.escapes_left == 1 && std::string(c.name).find("without") == std::string::npos)
        << c.name;
  }
}

// Drives the display watcher step by step. It sleeps on the fake sleeper and asks for the display
// list through the main thread, so a test decides when it wakes and when it gets its answer.
class PointerOverlayWatcher : public ::testing::Test {
 protected:
  // Shows a marker and delivers its event, so the main thread's queue
  // holds nothing but what the watcher asks.
  void show_one() {
    ASSERT_TRUE(o.sink->show(marker_at(1, 10, 10)));
    o.t.main_thread.run_pending();
  }
  // Lets the watcher wake once and answers its display list.
  void one_check() {
    // The watcher must be asleep before time moves on, or the advance could pass without waking
    // it.
    ASSERT_TRUE(o.t.sleeper.wait_for_sleepers(1));
    o.t.sleeper.advance(kWatchPeriod);
    ASSERT_TRUE(o.t.main_thread.run_when_posted());
  }

  OverlayApp o{false};
};

TEST_F(PointerOverlayWatcher, AChangedLayoutClearsTheMarker) {
  // This layout is the one the watcher compares with later, so it has to be set before the marker
  // shows.
  o.t.windows.screens = {{0, 0, 1920, 1080, 1}, {1920, 0, 1920, 1080, 1}};
  show_one();
  one_check();  // nothing changed
  EXPECT_TRUE(o.clears.empty());
  // A display list that cannot be read is no change.
  o.t.windows.monitors_fail = true;
  one_check();
  EXPECT_TRUE(o.clears.empty());
  o.t.windows.monitors_fail = false;
  // The second display now runs at twice the scale: its frame in points
  // changed.
  o.t.windows.screens[1].scale = 2;
  // The promise lets the test wait for the hook, for at most ten seconds. Setting it twice would
  // throw, so the hook may run only once; the last check, that no watcher still sleeps, also
  // guards this local variable against a late call.
  std::promise<ClearReason> cleared;
  o.t.app.hooks.clear_pointer = [&cleared](App&, ClearReason reason) { cleared.set_value(reason); };
  one_check();
  auto reason = cleared.get_future();
  ASSERT_EQ(reason.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(reason.get(), ClearReason::DisplayChanged);
  // The watcher has ended: it sleeps no more.
  EXPECT_TRUE(o.t.sleeper.wait_for_sleepers(0));
}

TEST_F(PointerOverlayWatcher, EndsWithoutLookingOnceItsMarkerIsGone) {
  show_one();
  ASSERT_TRUE(o.t.sleeper.wait_for_sleepers(1));
  o.sink->clear(1, ClearReason::Timeout);
  o.t.main_thread.run_pending();
  // An empty layout would count as a change, so a watcher that still looked would be noticed.
  o.t.windows.screens = {};
  o.t.sleeper.advance(kWatchPeriod);
  ASSERT_TRUE(o.t.sleeper.wait_for_sleepers(0));
  // Nothing is posted within 50 ms: the watcher ended without asking for the displays.
  EXPECT_FALSE(o.t.main_thread.run_when_posted(std::chrono::milliseconds(50)));
  EXPECT_TRUE(o.clears.empty());
}

}  // namespace
}  // namespace tessik::desktop::pointer_overlay
