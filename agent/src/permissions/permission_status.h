// The privacy permissions the tools need, their states, and the status the
// main window shows for each.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "support/json_record.h"

namespace tessik::permissions {

// In the order of the status list.
enum class PermissionKind { Accessibility, ScreenRecording, Automation, Calendars, Reminders, Microphone };
inline auto json_schema(support::json::Tag<PermissionKind>) {
  return support::json::enumeration<PermissionKind>("PermissionKind",
                                                    {{"accessibility", PermissionKind::Accessibility},
                                                     {"screen_recording", PermissionKind::ScreenRecording},
                                                     {"automation", PermissionKind::Automation},
                                                     {"calendars", PermissionKind::Calendars},
                                                     {"reminders", PermissionKind::Reminders},
                                                     {"microphone", PermissionKind::Microphone}});
}

inline constexpr std::array<PermissionKind, 6> kAllKinds{PermissionKind::Accessibility, PermissionKind::ScreenRecording,
                                                         PermissionKind::Automation,    PermissionKind::Calendars,
                                                         PermissionKind::Reminders,     PermissionKind::Microphone};

enum class PermissionState { Granted, Denied, Undetermined, Restricted };
inline auto json_schema(support::json::Tag<PermissionState>) {
  return support::json::enumeration<PermissionState>("PermissionState",
                                                     {{"granted", PermissionState::Granted},
                                                      {"denied", PermissionState::Denied},
                                                      {"undetermined", PermissionState::Undetermined},
                                                      {"restricted", PermissionState::Restricted}});
}

struct PermissionStatus {
  PermissionKind kind = PermissionKind::Accessibility;
  PermissionState state = PermissionState::Undetermined;
  // How to grant it, or why its state is not known.
  std::optional<std::string> detail;
  friend bool operator==(const PermissionStatus&, const PermissionStatus&) = default;
};

// {"kind": …, "state": …, "detail": text or null}, in that order.
nlohmann::ordered_json to_json(const PermissionStatus& status);

}  // namespace tessik::permissions
