// The menu-bar icon's menu: nine items and what each does when chosen.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/platform/tray.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::startup {

inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kTrayTooltip = "Tessik";
// Enabled only while the walkthrough controls are shown.
inline constexpr std::string_view kNextStepItem = "walkthrough-next";
inline constexpr std::string_view kAssistantItem = "assistant";

// The items in the order they appear, with their labels as this computer
// words them and whether each is enabled at start. The assistant panel's
// item names its shortcut only while the shortcut is the panel's (by
// default dictation's hold key takes it).
std::vector<platform::TrayMenuItem> tray_menu_items(bool assistant_shortcut_free = true);

// The whole icon: id, tooltip, items and the compiled-in image.
platform::TraySpec tray_spec(bool assistant_shortcut_free = true);

// Brings the labels that name shortcuts up to date with the dictation
// hotkeys now registered.
void refresh_tray_labels(App& app);

// Runs the action of the item with that id; other ids are ignored.
void on_tray_item(App& app, std::string_view id);

// The 44 x 44 RGBA image of the icon: the application's mark.
std::vector<std::uint8_t> tray_icon_rgba();
inline constexpr int kTrayIconSize = 44;

}  // namespace tessik::desktop::startup
