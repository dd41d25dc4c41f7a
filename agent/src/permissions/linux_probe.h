// The privacy permissions as they stand on Linux with X11. Nothing here can
// be asked of the user, so the requests only read the state again:
// - accessibility: granted when the accessibility bus answers;
// - screen recording: X11 lets any client capture the screen; the injected
//   check says whether this X server offers what the screen tools need;
// - automation: Apple events do not exist here: undetermined, saying so;
// - calendars and reminders: no EventKit ("EventKit is not available");
// - there is no settings pane to open.
#pragma once

#include <functional>
#include <string_view>

#include "permissions/permission_probe.h"

namespace tessik::permissions {

inline constexpr std::string_view kNoAppleEvents = "Automation through Apple events is not available on this system";

struct LinuxProbeOptions {
  std::function<bool()> accessibility_bus_answers;
  std::function<bool()> screen_capture_granted;
};

class LinuxPermissionProbe final : public PermissionProbe {
 public:
  explicit LinuxPermissionProbe(LinuxProbeOptions options) : options_(std::move(options)) {}

  bool accessibility_trusted() override { return options_.accessibility_bus_answers(); }
  bool prompt_for_accessibility() override { return accessibility_trusted(); }
  bool screen_capture_granted() override { return options_.screen_capture_granted(); }
  bool request_screen_capture() override { return screen_capture_granted(); }
  Result<AutomationState> automation_status_for(std::string_view, bool) override {
    return AutomationState{PermissionState::Undetermined, std::string(kNoAppleEvents)};
  }
  std::optional<std::int64_t> eventkit_status(platform::CalendarEntity) override { return std::nullopt; }
  Result<bool> request_calendar_access() override { return false; }
  Status open_settings(std::string_view) override { return {}; }

 private:
  LinuxProbeOptions options_;
};

}  // namespace tessik::permissions
