// Start at login through an XDG autostart entry: a desktop entry named after
// the application in the user's "autostart" configuration folder, which the
// desktop session starts when the user logs in.
#pragma once

#include <filesystem>
#include <string>

#include "desktop/platform/autostart.h"

namespace tessik::desktop::platform {

class XdgAutostart final : public Autostart {
 public:
  // `entry`: the desktop entry's path; `executable`: what it starts.
  XdgAutostart(std::filesystem::path entry, std::filesystem::path executable, std::string name);

  Status enable() override;
  Status disable() override;
  Result<bool> is_enabled() override;

 private:
  std::filesystem::path entry_;
  std::filesystem::path executable_;
  std::string name_;
};

// The entry's text.
std::string autostart_entry(const std::filesystem::path& executable, const std::string& name);

// A path as one argument of a desktop entry's Exec key: quoted when it holds
// anything but plain characters, with the characters the format reserves
// escaped.
std::string exec_argument(const std::string& path);

}  // namespace tessik::desktop::platform
