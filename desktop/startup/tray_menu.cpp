#include "desktop/startup/tray_menu.h"

#include <cmath>

#include "desktop/app.h"
#include "desktop/startup/main_window.h"

namespace tessik::desktop::startup {

std::vector<platform::TrayMenuItem> tray_menu_items() {
  return {
      {"kill", "⛔ Pause all Mac actions (Ctrl+Shift+Esc)", true},
      {"resume", "Resume Mac actions", true},
      {"talk", "Talk to Tessik (hold Ctrl+Shift+Space)", true},
      {"look", "Look at my screen", true},
      {"assistant", "Show or hide the assistant panel (Ctrl+Alt+Space)", true},
      {"teach", "Teach me…", true},
      {std::string(kNextStepItem), "Next step", false},
      {"open", "Open Tessik", true},
      {"quit", "Quit Tessik", true},
  };
}

platform::TraySpec tray_spec() {
  return {.id = std::string(kTrayId),
          .tooltip = std::string(kTrayTooltip),
          .items = tray_menu_items(),
          .icon_rgba = tray_icon_rgba(),
          .icon_size = kTrayIconSize};
}

void on_tray_item(App& app, std::string_view id) {
  if (id == "kill") {
    app.neighbours.set_kill_switch(app, true);
  } else if (id == "resume") {
    app.neighbours.set_kill_switch(app, false);
  } else if (id == "talk") {
    show_main_window(app);
    app.events.emit("hotkey", nullptr);
  } else if (id == "look") {
    app.events.emit("screen:look", {{"target", "screen"}});
  } else if (id == "assistant") {
    app.neighbours.toggle_assistant(app);
  } else if (id == "teach") {
    show_main_window(app);
    app.events.emit("walkthrough:open", nullptr);
  } else if (id == kNextStepItem) {
    app.events.emit("walkthrough:next", nullptr);
  } else if (id == "open") {
    show_main_window(app);
  } else if (id == "quit") {
    app.quit(0);
  }
}

std::vector<std::uint8_t> tray_icon_rgba() {
  // A ring with a dot in the middle, drawn with soft edges. Linux tray hosts
  // do not tint icons, so the mark is a grey that reads on either panel.
  constexpr int n = kTrayIconSize;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(n) * n * 4, 0);
  const double c = (n - 1) / 2.0;
  auto coverage = [](double distance_outside) { return std::clamp(0.5 - distance_outside, 0.0, 1.0); };
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const double r = std::hypot(x - c, y - c);
      const double ring = std::min(coverage(r - 19.0), coverage(13.5 - r));
      const double dot = coverage(r - 6.5);
      const double alpha = std::max(ring, dot);
      std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * n + x) * 4];
      p[0] = p[1] = p[2] = 0x88;  // mid grey: visible on light and dark panels alike
      p[3] = static_cast<std::uint8_t>(std::lround(alpha * 255));
    }
  }
  return pixels;
}

}  // namespace tessik::desktop::startup
