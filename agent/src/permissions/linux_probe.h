// The privacy permissions as they stand on Linux with X11, where nothing is
// asked of the user:
// - accessibility: granted when the accessibility bus answers;
// - screen recording: X11 lets any client capture the screen; the injected
//   check says whether this X server offers what the screen tools need;
// - automation: Apple events do not exist here: undetermined, saying so;
// - calendars and reminders: what the calendar store says (no EventKit
//   here: undetermined, "EventKit is not available");
// - the microphone: what the microphone's access says, the same answer the
//   recordings get (Linux asks nothing: granted).
// A request opens the desktop's own place for the permission where it has
// one, and otherwise gives one sentence of what the person can do here.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "permissions/permission_probe.h"
#include "permissions/settings_places.h"

namespace tessik::permissions {

inline constexpr std::string_view kNoAppleEvents =
    "Linux has no Apple events: nothing to allow, and the tools that script macOS applications cannot work on this "
    "computer";

struct LinuxProbeOptions {
  std::function<bool()> accessibility_bus_answers;
  std::function<bool()> screen_capture_granted;
  // None: granted, as Linux has it.
  std::shared_ptr<platform::MicAccess> microphone{};
  // None: a computer without EventKit.
  std::shared_ptr<platform::CalendarStore> calendar{};
  // What this desktop has installed; none: no settings program at all.
  std::optional<DesktopFacts> desktop{};
  // Starts a place's program without waiting for it.
  std::function<Status(const std::vector<std::string>& argv)> start = start_detached;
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
  std::optional<std::int64_t> eventkit_status(platform::CalendarEntity entity) override;
  Result<bool> request_calendar_access() override;
  platform::MicAuthorization microphone() override;
  Result<Guidance> open_settings(PermissionKind kind) override;
  std::optional<std::string> settings_place(PermissionKind kind) override;

 private:
  std::optional<SettingsPlace> place(PermissionKind kind) const;

  LinuxProbeOptions options_;
};

}  // namespace tessik::permissions
