/*
 * Answers the permission questions from the optional parts in options_, where a missing part has a
 * fixed answer instead of an error. settings_place and open_settings share the lookup in place(),
 * so the name shown and the place opened agree. Where there is no place, open_settings returns a
 * sentence from without_place.
 */
#include "permissions/linux_probe.h"

#include <fmt/format.h>

#include "platform/calendar_access.h"

namespace tessik::permissions {

namespace {

// What the person can do where the desktop has no place for the permission.
std::string_view without_place(PermissionKind kind, bool granted) {
  // `granted` changes the sentence only for accessibility and screen recording; the other kinds
  // have one text either way.
  switch (kind) {
    case PermissionKind::Accessibility:
      return granted ? "Nothing to allow: Linux lets Tessik read other applications through the accessibility bus."
                     : "Install the package at-spi2-core, then sign out and back in: Tessik reads other "
                       "applications through the accessibility bus it provides.";
    case PermissionKind::ScreenRecording:
      return granted ? "Nothing to allow: X11 lets Tessik read the screen."
                     : "Start Tessik in an X11 session: it reads the screen through the X server, and Wayland is "
                       "not supported.";
    case PermissionKind::Automation:
      return "Nothing to allow: Linux has no Apple events, so the tools that script macOS applications cannot work "
             "on this computer.";
    case PermissionKind::Calendars:
      return "Nothing to allow: this computer has no macOS calendar store, so the calendar tools cannot work here.";
    case PermissionKind::Reminders:
      return "Nothing to allow: this computer has no macOS Reminders, so reminders_create cannot work here.";
    case PermissionKind::Microphone:
      return "Nothing to allow: Linux asks no permission for the microphone; Tessik records from the sound "
             "server's default input, chosen in your desktop's sound settings.";
  }
  return "";
}

}  // namespace

// None becomes "EventKit is not available" in the status list.
std::optional<std::int64_t> LinuxPermissionProbe::eventkit_status(platform::CalendarEntity entity) {
  if (!options_.calendar) return std::nullopt;
  return options_.calendar->authorization_status(entity);
}

Result<bool> LinuxPermissionProbe::request_calendar_access() {
  // False rather than an error lets request() go on to open_settings, which explains the situation
  // to the person.
  if (!options_.calendar) return false;
  return platform::request_calendar_access(*options_.calendar);
}

platform::MicAuthorization LinuxPermissionProbe::microphone() {
  if (!options_.microphone) return platform::MicAuthorization::Authorized;
  return options_.microphone->authorization();
}

std::optional<SettingsPlace> LinuxPermissionProbe::place(PermissionKind kind) const {
  if (!options_.desktop) return std::nullopt;
  // The namespace must be written out: inside the class, the member settings_place hides the free
  // function.
  return permissions::settings_place(kind, *options_.desktop);
}

std::optional<std::string> LinuxPermissionProbe::settings_place(PermissionKind kind) {
  auto found = place(kind);
  if (!found) return std::nullopt;
  return std::move(found->name);
}

Result<Guidance> LinuxPermissionProbe::open_settings(PermissionKind kind) {
  if (auto found = place(kind)) {
    // A failed start is returned as an error, without falling back to a sentence. The name is
    // moved out only afterwards, because the error text needs it.
    if (auto started = options_.start(found->argv); !started)
      return fail("could not open {}: {}", found->name, started.error());
    return Guidance{std::move(found->name), std::move(found->hint)};
  }
  bool granted = false;
  // The state is looked up just for the two kinds whose sentence depends on it.
  switch (kind) {
    case PermissionKind::Accessibility:
      granted = accessibility_trusted();
      break;
    case PermissionKind::ScreenRecording:
      granted = screen_capture_granted();
      break;
    default:
      break;
  }
  // An empty `opened` tells the caller that no place was shown.
  return Guidance{std::nullopt, std::string(without_place(kind, granted))};
}

}  // namespace tessik::permissions
