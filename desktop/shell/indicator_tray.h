// The menu-bar icon as a desktop tray icon (StatusNotifierItem through
// libayatana-appindicator, with its menu exported on the session bus). On a
// desktop without a tray host the icon cannot be seen; the application
// starts all the same and says so once on standard error.
#pragma once

#include <filesystem>

#include "desktop/platform/tray.h"

namespace tessik::desktop::shell {

class IndicatorTray final : public platform::Tray {
 public:
  // `icon_folder`: where the icon's image is written for the tray host to
  // read.
  explicit IndicatorTray(std::filesystem::path icon_folder) : icon_folder_(std::move(icon_folder)) {}

  Result<std::unique_ptr<platform::TrayIcon>> create(const platform::TraySpec& spec,
                                                     std::function<void(std::string_view)> on_item) override;

 private:
  std::filesystem::path icon_folder_;
};

}  // namespace tessik::desktop::shell
