// The privacy permissions: the status of each for the main window, and the
// request behind each of its buttons (the system's own prompt where there is
// one, otherwise the matching System Settings pane). Nothing is stored and
// nothing is changed here: only the user grants a permission.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "permissions/permission_probe.h"
#include "permissions/permission_status.h"
#include "support/result.h"

namespace tessik::permissions {

// The six statuses in kind order. A status is never an error: what cannot be
// read is undetermined, with a detail saying why. Every screen gets its
// states from here, the microphone's included.
std::vector<PermissionStatus> status(PermissionProbe& probe);
PermissionStatus status_of(PermissionProbe& probe, PermissionKind kind);

// A request's reply: the status read afterwards, and what the person was
// shown when the request went on to the permission's place.
struct RequestReply {
  PermissionStatus status;
  Guidance guidance;
  friend bool operator==(const RequestReply&, const RequestReply&) = default;
};

// Asks for the permission, then gives its status; the errors are those of
// the automation probe, the Calendars request and opening a pane.
Result<RequestReply> request(PermissionProbe& probe, PermissionKind kind);

// The status from EventKit's authorization state (none: no EventKit).
PermissionStatus eventkit_status(std::optional<std::int64_t> authorization, PermissionKind kind);
// The microphone's status from the system's answer.
PermissionStatus microphone_status(platform::MicAuthorization authorization);
// The microphone's status where the system grants without asking, told
// with what can record: a permission granted for no microphone at all is
// not granted for the person, who needs to connect or choose one.
// `microphones` counts the inputs that can record (monitors of outputs are
// not microphones), or says why they could not be counted. Any other
// status comes back as it is.
PermissionStatus with_microphones(PermissionStatus status, const Result<std::size_t>& microphones);
inline constexpr std::string_view kNoMicrophone = "No microphone is available.";

// "x-apple.systempreferences:com.apple.preference.security?Privacy_…".
std::string_view settings_url(PermissionKind kind);

// The applications whose Apple events the permissions are about.
inline constexpr std::string_view kSystemEvents = "com.apple.systemevents";
inline constexpr std::string_view kCalendarApp = "com.apple.iCal";
inline constexpr std::string_view kRemindersApp = "com.apple.reminders";

}  // namespace tessik::permissions
