// What the system says about the privacy permissions, one question each, as
// macOS asks them (accessibility trust, screen-capture access, Apple-event
// automation, EventKit, the microphone, the System Settings panes). Every
// call may block: callers run them on the blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "permissions/permission_status.h"
#include "platform/calendar_store.h"
#include "platform/mic_access.h"
#include "support/result.h"

namespace tessik::permissions {

struct AutomationState {
  PermissionState state = PermissionState::Undetermined;
  std::optional<std::string> detail;
};

// What showing a permission's place did, for the person: the place that
// was opened, and one sentence of what to do there or, where this computer
// has no such place, of what the person can do instead.
struct Guidance {
  std::optional<std::string> opened;  // "Settings > Sound"
  std::optional<std::string> hint;
  friend bool operator==(const Guidance&, const Guidance&) = default;
};

class PermissionProbe {
 public:
  virtual ~PermissionProbe() = default;
  // May this program read and drive other applications' interfaces?
  virtual bool accessibility_trusted() = 0;
  // The same, showing the system's prompt where there is one.
  virtual bool prompt_for_accessibility() = 0;
  virtual bool screen_capture_granted() = 0;
  // The same, showing the system's prompt where there is one.
  virtual bool request_screen_capture() = 0;
  // Whether this program may send Apple events to the application with this
  // bundle identifier; `ask` lets the system ask the user.
  virtual Result<AutomationState> automation_status_for(std::string_view bundle, bool ask) = 0;
  // EventKit's authorization state for the entity; none when there is no
  // EventKit.
  virtual std::optional<std::int64_t> eventkit_status(platform::CalendarEntity entity) = 0;
  // Asks for full access to events; whether it was granted.
  virtual Result<bool> request_calendar_access() = 0;
  // The system's answer on recording from the microphone, found without
  // asking: the same answer every user of the microphone gets.
  virtual platform::MicAuthorization microphone() = 0;
  // Shows the place where the permission is granted (a System Settings
  // pane on macOS); the error says why it could not be shown.
  virtual Result<Guidance> open_settings(PermissionKind kind) = 0;
  // The name of that place, none where this computer has none.
  virtual std::optional<std::string> settings_place(PermissionKind kind) = 0;
};

}  // namespace tessik::permissions
