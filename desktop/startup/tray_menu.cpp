#include "desktop/startup/tray_menu.h"

#include "desktop/app.h"
#include "desktop/context/icon.h"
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

std::vector<std::uint8_t> tray_icon_rgba() { return context::mark_rgba(kTrayIconSize); }

}  // namespace tessik::desktop::startup
