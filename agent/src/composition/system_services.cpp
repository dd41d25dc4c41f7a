/*
 * Builds the services for a Linux desktop under X11 and wires them together. Several objects are
 * shared through shared pointers, so the order of the steps matters: the application folders come
 * before the workspace and the screen capture, and the permission probe comes last because it
 * takes the screen, microphone and calendar set before it.
 */
#include "composition/system_services.h"

#include <unistd.h>

#include "permissions/linux_probe.h"
#include "permissions/screen_recording.h"
#include "platform/calendar_store.h"
#include "platform/desktop_entries.h"
#include "platform/linux/accessibility_bus.h"
#include "platform/linux/atspi_accessibility.h"
#include "platform/linux/gnome_settings.h"
#include "platform/linux/linux_settings.h"
#include "platform/linux/pulse_volume.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_screen_capture.h"
#include "platform/linux/x11_workspace.h"
#include "platform/linux/x_display_power.h"
#include "platform/linux/xtest_input.h"
#include "platform/mic_access.h"
#include "platform/time_zone.h"
#include "support/time.h"
#include "tools/display_services.h"
#include "tools/scripted_settings.h"

namespace tessik::composition {

tools::Services system_services(support::BlockingPool& pool) {
  tools::Services services{pool, std::make_shared<platform::X11Clipboard>()};

  // The screen, windows, input and accessibility tree.
  services.application_folders = platform::application_folders();
  // Kept in a local because the accessibility service below takes the same object; both then work
  // on one workspace.
  auto workspace = std::make_shared<platform::X11Workspace>(platform::x11::Options{}, services.application_folders);
  // This program's own windows are never in a screenshot.
  services.screen = std::make_shared<platform::X11ScreenCapture>(
      platform::x11::Options{}, static_cast<std::int32_t>(::getpid()), services.application_folders);
  services.workspace = workspace;
  services.input = std::make_shared<platform::XTestInput>();
  services.accessibility = std::make_shared<platform::AtspiAccessibility>(workspace);

  // Scripts, system settings, personal data and the privacy permissions.
  const platform::LinuxSettingsParts settings_parts{std::make_shared<platform::pulse::PulseVolume>(),
                                                    std::make_shared<platform::gnome::GnomePreferences>(),
                                                    std::make_shared<platform::x11::XDisplayPower>()};
  services.settings = std::make_shared<platform::LinuxSettings>(pool, settings_parts,
                                                                std::make_shared<tools::system::ScriptedSettings>());
  // Shares the display object with the settings above. The parts are const, so building the
  // settings cannot have emptied this pointer.
  services.brightness = std::make_shared<platform::LinuxBrightness>(
      settings_parts.displays, std::make_unique<tools::system::brightness::DisplayServicesBrightness>());
  services.calendar = std::make_shared<platform::NoCalendarStore>();
  services.mic_access = std::make_shared<platform::GrantedMicAccess>();
  services.time_zone = platform::local_zone();
  services.clock = std::make_shared<support::SystemClock>();
  permissions::LinuxProbeOptions probe;
  // The function itself is handed over, not its answer, so the bus is not asked at this point. The
  // screen check below is likewise only a callable; it captures its own copy of the shared
  // pointer, which keeps the capture object alive as long as the probe holds the callable.
  probe.accessibility_bus_answers = platform::accessibility_bus_answers;
  // Screen capture on X11 needs no permission: it is granted when the display
  // can be read.
  probe.screen_capture_granted = [screen = services.screen] { return permissions::screen_recording_granted(*screen); };
  // These are the same objects the tools get, so both must be set by now; moved above their
  // assignments, these lines would pass on empty pointers.
  probe.microphone = services.mic_access;
  probe.calendar = services.calendar;
  // Called right here, unlike the two checks above: the probe gets the facts as they are when the
  // services are built.
  probe.desktop = permissions::desktop_facts();
  // The options are moved away here, so every field has to be filled before this line.
  services.permissions = std::make_shared<permissions::LinuxPermissionProbe>(std::move(probe));
  return services;
}

}  // namespace tessik::composition
