/*
 * Computes where the dictation window goes, and posts its showing and hiding to the main thread.
 * show_hud picks the monitor with hud_monitor, turns it into a logical position with hud_position,
 * and moves the window before showing it. The posted work and the delayed one refer to the App,
 * which must outlive them.
 */
#include "desktop/dictation/hud_window.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <cmath>

#include "desktop/app/app.h"
#include "desktop/context/app_config.h"
#include "support/async.h"

namespace tessik::desktop::dictation {

namespace {

constexpr double kBottomGapPoints = 48;
constexpr std::chrono::milliseconds kHideDelay{2500};

// Right and bottom edges are excluded, so a point on the border of two adjoining monitors belongs
// to one of them.
bool contains(const platform::Monitor& m, platform::Point p) {
  return p.x >= m.x && p.x < m.x + m.width && p.y >= m.y && p.y < m.y + m.height;
}

}  // namespace

platform::Point hud_position(const platform::Monitor& monitor, platform::Size size) {
  // In physical pixels first, as the monitor is given.
  const auto width = static_cast<long long>(std::llround(size.width * monitor.scale));
  const auto height = static_cast<long long>(std::llround(size.height * monitor.scale));
  const long long x = static_cast<long long>(monitor.x) + (static_cast<long long>(monitor.width) - width) / 2;
  // A 300 by 60 window at scale 1.5 on a 1920 by 1080 monitor at 0,0 is 450 by 90 pixels: x is
  // 735, y is 1080 - 90 - 72 = 918, returned as 490, 612.
  const long long y = static_cast<long long>(monitor.y) + static_cast<long long>(monitor.height) - height -
                      static_cast<long long>(std::trunc(kBottomGapPoints * monitor.scale));
  // Keeps the division finite when the scale is zero or negative.
  const double scale = monitor.scale > 0 ? monitor.scale : 1;
  return {static_cast<double>(x) / scale, static_cast<double>(y) / scale};
}

std::optional<platform::Monitor> hud_monitor(platform::Windows& windows) {
  auto corner = windows.outer_position(kHudWindow);
  auto monitors = windows.monitors();
  if (corner && monitors) {
    for (const auto& m : *monitors)
      if (contains(m, *corner)) return m;
  }
  // Also reached when the window's corner lies outside every monitor.
  auto primary = windows.primary_monitor();
  if (!primary) return std::nullopt;
  return *primary;
}

void show_hud(App& app) {
  app.main_thread.post([&app] {
    const auto* config = context::find_window(kHudWindow);
    if (auto monitor = hud_monitor(app.windows); monitor && config)
      (void)app.windows.move(kHudWindow, hud_position(*monitor, {double(config->width), double(config->height)}));
    (void)app.windows.show(kHudWindow);
  });
}

void hide_hud(App& app) {
  app.main_thread.post([&app] { (void)app.windows.hide(kHudWindow); });
}

void after_hud_delay(App& app, std::function<void()> fn) {
  boost::asio::co_spawn(
      app.runtime.executor(),
      [&app, fn = std::move(fn)]() -> boost::asio::awaitable<void> {
        // No handle is returned to cancel the wait, and `fn` runs on the runtime's executor, not
        // the main thread.
        co_await app.sleeper.sleep(kHideDelay);
        fn();
      },
      boost::asio::detached);
}

}  // namespace tessik::desktop::dictation
