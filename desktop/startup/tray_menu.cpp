/*
 * Builds the menu's items and carries out the chosen one. The ids tie the two halves together: an
 * id given to an item in the list has to match a branch of the handler, or choosing the item does
 * nothing. Labels can be replaced later, on the main thread, while ids stay fixed.
 */
#include "desktop/startup/tray_menu.h"

#include "desktop/app/app.h"
#include "desktop/context/icon.h"
#include "desktop/startup/main_window.h"
#include "desktop/startup/shortcuts.h"
#include "desktop/status/status.h"
#include "desktop/words/words.h"

namespace tessik::desktop::startup {

namespace {

std::string assistant_label(bool shortcut_free) {
  return words::for_person(shortcut_free ? "Show or hide the assistant panel (⌃⌥Space)"
                                         : "Show or hide the assistant panel");
}

}  // namespace

std::vector<platform::TrayMenuItem> tray_menu_items(bool assistant_shortcut_free) {
  std::vector<platform::TrayMenuItem> items{
      {"kill", "⛔ Pause all Mac actions (⌘⇧Esc)", true},
      {"resume", "Resume Mac actions", true},
      {"talk", "Talk to Tessik (hold ⌘⇧Space)", true},
      {"look", "Look at my screen", true},
      {std::string(kAssistantItem), assistant_label(assistant_shortcut_free), true},
      {"teach", "Teach me…", true},
      {std::string(kNextStepItem), "Next step", false},
      {"open", "Open Tessik", true},
      {"quit", "Quit Tessik", true},
  };
  // The assistant item's label has already been through for_person, so a second pass must leave it
  // unchanged for this label and a refreshed one to agree.
  for (auto& item : items) item.label = words::for_person(item.label);
  return items;
}

platform::TraySpec tray_spec(bool assistant_shortcut_free) {
  return {.id = std::string(kTrayId),
          .tooltip = std::string(kTrayTooltip),
          .items = tray_menu_items(assistant_shortcut_free),
          .icon_rgba = tray_icon_rgba(),
          .icon_size = kTrayIconSize};
}

void refresh_tray_labels(App& app) {
  // Empty until setup has created the icon, which starts with a label worded by the same test.
  if (!app.managed.tray_icon) return;
  const bool free = status::assistant_shortcut(app).has_value();
  // The label is worked out now and moved into the task, while `app` is held by reference and must
  // outlive it.
  app.main_thread.post([&app, label = assistant_label(free)] {
    // Tested again because the task runs later than the check above.
    if (app.managed.tray_icon) app.managed.tray_icon->set_item_label(kAssistantItem, label);
  });
}

void on_tray_item(App& app, std::string_view id) {
  if (id == "kill") {
    app.hooks.set_kill_switch(app, true);
  } else if (id == "resume") {
    app.hooks.set_kill_switch(app, false);
  } else if (id == "talk") {
    show_main_window(app);
    // Sent after the window is brought up, with no payload; the same event as the talk_to_tessik
    // command sends.
    app.events.emit("hotkey", nullptr);
  } else if (id == "look") {
    app.events.emit("screen:look", {{"target", "screen"}});
  } else if (id == "assistant") {
    app.hooks.toggle_assistant(app);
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

// Drawn at the size that tray_spec also reports, so pixels and size agree: 44 x 44 x 4 = 7,744
// bytes.
std::vector<std::uint8_t> tray_icon_rgba() { return context::mark_rgba(kTrayIconSize); }

}  // namespace tessik::desktop::startup
