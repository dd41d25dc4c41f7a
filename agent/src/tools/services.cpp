#include "tools/services.h"

#include "permissions/linux_probe.h"
#include "platform/calendar_store.h"
#include "platform/linux/accessibility_bus.h"
#include "platform/linux/linux_settings.h"
#include "platform/linux/x_extension.h"
#include "platform/linux/xclip_clipboard.h"
#include "platform/time_zone.h"
#include "support/time.h"
#include "tools/display_services.h"
#include "tools/scripted_settings.h"

namespace tessik::tools {

Services system_services(support::BlockingPool& pool) {
  Services services{pool, std::make_shared<platform::XclipClipboard>()};

  // Scripts, system settings, personal data and the privacy permissions.
  services.settings = std::make_shared<platform::LinuxSettings>(pool, std::make_shared<system::ScriptedSettings>());
  services.brightness =
      std::make_shared<platform::LinuxBrightness>(std::make_unique<system::brightness::DisplayServicesBrightness>());
  services.calendar = std::make_shared<platform::NoCalendarStore>();
  services.time_zone = platform::local_zone();
  services.clock = std::make_shared<support::SystemClock>();
  permissions::LinuxProbeOptions probe;
  probe.accessibility_bus_answers = platform::accessibility_bus_answers;
  // Screen capture on X11 needs no permission; what it needs of the server
  // is XTEST, as the input tools do.
  probe.screen_capture_granted = [] { return platform::x11::server_has_extension("XTEST"); };
  services.permissions = std::make_shared<permissions::LinuxPermissionProbe>(std::move(probe));
  return services;
}

}  // namespace tessik::tools
