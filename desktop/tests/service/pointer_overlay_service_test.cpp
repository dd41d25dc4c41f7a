// The pointer overlay on a real X server, with its real page: a marker is
// drawn where it was asked for, and the rest of the screen stays as it was,
// both without a compositing manager (the overlay is cut to the marker) and
// with one (xcompmgr blends the transparent overlay). Runs under xvfb-run
// (see the CMake test); skips without a display.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "desktop/pointer_overlay/overlay_sink.h"
#include "desktop/pointer_overlay/x11_overlay_shape.h"
#include "service/pages_on_display.h"

namespace tessik::desktop::shell {
namespace {

using desktop::test::pump;
using desktop::test::pump_until;

struct Probe {
  int x;
  int y;
};

class PointerOverlayService : public test::PagesOnDisplay {
 protected:
  void SetUp() override {
    test::PagesOnDisplay::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    sink = std::make_shared<pointer_overlay::OverlaySink>(
        *app, std::make_shared<pointer_overlay::X11OverlayShape>("Tessik pointer"));
    ASSERT_TRUE(pump_until([this] { return overlay_listens; })) << "the pointer page never listened";
    // Nothing on the screen but the root window and the overlay.
    for (const char* label : {"main", "hud", "assistant", "walkthrough"}) ASSERT_TRUE(windows->hide(label));
    pump();
  }

  void TearDown() override {
    sink.reset();
    test::PagesOnDisplay::TearDown();
  }

  void on_page_call(const commands::Invocation& call) override {
    if (call.window == "pointer" && call.command == "plugin:event|listen" &&
        call.args.value("event", "") == "pointer:show")
      overlay_listens = true;
  }

  // Shows a marker at (x, y) and checks the screen: drawn on under the
  // marker, unchanged (and so not black) at the probes away from it.
  void expect_marker_alone(std::uint64_t id, int x, int y) {
    const std::vector<Probe> away{{40, 40}, {1240, 40}, {40, 760}, {1240, 760}, {x, y + 250}, {x - 250, y}};
    pump();
    std::vector<unsigned long> away_before;
    for (const auto& p : away) away_before.push_back(screen.pixel(p.x, p.y));
    const auto under_before = screen.square(x, y, 24);

    ASSERT_TRUE(sink->show({.label = "Here", .id = id, .x = double(x), .y = double(y), .hold_ms = 8000}));
    ASSERT_TRUE(pump_until([&] { return screen.changed_around(x, y, 24, under_before, true) > 200; }))
        << "no marker was drawn at " << x << "," << y;
    // Let the page settle its animation frames and the chip.
    pump_until([] { return false; }, std::chrono::seconds(1));
    for (std::size_t i = 0; i < away.size(); ++i) {
      const unsigned long now = screen.pixel(away[i].x, away[i].y);
      EXPECT_EQ(now, away_before[i]) << "at " << away[i].x << "," << away[i].y;
      EXPECT_NE(now, 0ul) << "black at " << away[i].x << "," << away[i].y;
    }
    sink->clear(id, tessik::pointer::ClearReason::Dismissed);
    ASSERT_TRUE(pump_until([&] { return screen.changed_around(x, y, 24, under_before) == 0; }))
        << "the marker stayed after its clear: " << screen.changed_around(x, y, 24, under_before) << " pixels, window "
        << (*windows->is_visible("pointer") ? "visible" : "hidden") << ", " << std::hex << screen.pixel(x, y) << " was "
        << under_before[24 * 48 + 24];
  }

  std::shared_ptr<pointer_overlay::OverlaySink> sink;
  bool overlay_listens = false;
};

TEST_F(PointerOverlayService, TheMarkerAloneReachesTheScreenWithAndWithoutACompositor) {
  ASSERT_FALSE(screen.composited()) << "a compositing manager is already running";
  screen.paint_root(0x3c9a5a);
  expect_marker_alone(1, 400, 300);
  // Escape was neither asked for nor taken.
  EXPECT_TRUE(shortcuts.registered.empty());

  start_compositor();
  expect_marker_alone(2, 700, 420);
}

}  // namespace
}  // namespace tessik::desktop::shell
