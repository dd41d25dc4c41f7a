// Where a person grants a permission on a Linux desktop: the desktop's own
// settings program, started by absolute path, where one is installed for
// that permission and for the desktop at hand. Found from what is
// installed, never assumed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "permissions/permission_status.h"
#include "support/result.h"

namespace tessik::permissions {

struct SettingsPlace {
  std::string name;               // what the person sees: "Settings > Sound"
  std::vector<std::string> argv;  // the program by absolute path, then its arguments
  std::string hint;               // what to do there, one sentence
};

struct DesktopFacts {
  // The desktops the session names ($XDG_CURRENT_DESKTOP, colon-separated).
  std::string current_desktop;
  // Whether an executable program exists at this absolute path.
  std::function<bool(const std::string& path)> installed;
};

// The place for the permission on this desktop; none where it has none.
std::optional<SettingsPlace> settings_place(PermissionKind kind, const DesktopFacts& facts);

// The facts of this computer.
DesktopFacts desktop_facts();

// Starts a program by absolute path and does not wait for it: a settings
// window stays open as long as the person wants. The error is the system's
// reason it could not start.
Status start_detached(const std::vector<std::string>& argv);

}  // namespace tessik::permissions
