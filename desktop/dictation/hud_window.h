// The dictation heads-up window ("hud"): shown centred 48 points above the
// bottom of its monitor, hidden now or 2.5 s later. Window calls are made on
// the main thread.
#pragma once

#include <functional>
#include <optional>

#include "desktop/platform/geometry.h"
#include "desktop/platform/windows.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::dictation {

inline constexpr std::string_view kHudWindow = "hud";

// Where the window goes on `monitor`, in logical points, for a window of
// `size` points: centred, its bottom 48 points above the monitor's bottom.
platform::Point hud_position(const platform::Monitor& monitor, platform::Size size);

// The monitor the window is on now; the primary one when that cannot be
// told.
std::optional<platform::Monitor> hud_monitor(platform::Windows& windows);

// Places and shows the window (on the main thread, later).
void show_hud(App& app);
// Hides it (on the main thread, later).
void hide_hud(App& app);
// Runs `fn` once 2.5 s have passed (on the async runtime).
void after_hud_delay(App& app, std::function<void()> fn);

}  // namespace tessik::desktop::dictation
