// The desktop's own preferences that the system_setting tool changes: dark
// mode and Do Not Disturb. GNOME's settings on Linux
// (platform/linux/gnome_settings.h). Every call blocks; none when this
// computer does not keep the preference.
#pragma once

#include "platform/found.h"

namespace tessik::platform {

class DesktopPreferences {
 public:
  virtual ~DesktopPreferences() = default;
  virtual Found<bool> dark_mode() = 0;
  virtual Found<bool> set_dark_mode(bool on) = 0;
  virtual Found<bool> set_do_not_disturb(bool on) = 0;
};

}  // namespace tessik::platform
