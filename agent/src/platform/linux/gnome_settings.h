// Dark mode and Do Not Disturb as GNOME keeps them, through GSettings:
// "color-scheme" of org.gnome.desktop.interface ("prefer-dark" is dark), and
// "show-banners" of org.gnome.desktop.notifications (off is Do Not Disturb).
// None when the schema or key is not installed, or when GSettings would only
// keep the value in memory (no settings store to write to).
#pragma once

#include "platform/desktop_preferences.h"
#include "platform/found.h"

namespace tessik::platform::gnome {

Found<bool> dark_mode();
Found<bool> set_dark_mode(bool on);
Found<bool> set_do_not_disturb(bool on);

// The preferences as GNOME keeps them, through the functions above.
class GnomePreferences final : public DesktopPreferences {
 public:
  Found<bool> dark_mode() override { return gnome::dark_mode(); }
  Found<bool> set_dark_mode(bool on) override { return gnome::set_dark_mode(on); }
  Found<bool> set_do_not_disturb(bool on) override { return gnome::set_do_not_disturb(on); }
};

}  // namespace tessik::platform::gnome
