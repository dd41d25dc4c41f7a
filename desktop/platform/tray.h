// The menu-bar (tray) icon and its menu.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace tessik::desktop::platform {

struct TrayMenuItem {
  std::string id;
  std::string label;
  bool enabled = true;
};

struct TraySpec {
  std::string id;  // the icon's id
  std::string tooltip;
  std::vector<TrayMenuItem> items;      // in the order they appear
  std::vector<std::uint8_t> icon_rgba;  // icon_size x icon_size, 4 bytes per pixel
  int icon_size = 0;
};

// The icon once it is shown.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual void set_item_enabled(std::string_view item_id, bool enabled) = 0;
  virtual void set_item_label(std::string_view item_id, std::string_view label) = 0;
  // Text beside the icon; empty for none.
  virtual void set_title(std::string_view title) = 0;
  virtual void set_tooltip(std::string_view tooltip) = 0;
  // Whether the desktop hosts the icon (a StatusNotifierItem watcher or an
  // XEmbed tray was found when it was made): without a host nobody sees it.
  virtual bool hosted() const = 0;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Builds the menu and shows the icon; `on_item` receives the id of each
  // chosen item, on the main thread.
  virtual Result<std::unique_ptr<TrayIcon>> create(const TraySpec& spec,
                                                   std::function<void(std::string_view item_id)> on_item) = 0;
};

}  // namespace tessik::desktop::platform
