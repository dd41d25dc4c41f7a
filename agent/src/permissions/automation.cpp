/*
 * Finds the Automation state of one application from the status code the system gives. A target
 * that cannot be described ends as an error in decide; other codes reach the final switch. An
 * application that is not running is started hidden, polled until it answers, and then asked once
 * more.
 */
#include "permissions/automation.h"

#include <fmt/format.h>

namespace tessik::permissions {

namespace {

// 15 polls with 200 ms between them: about 3 seconds of sleep at most, besides the calls
// themselves.
constexpr int kPolls = 15;
constexpr std::chrono::milliseconds kPollPause{200};

Result<std::int32_t> decide(AppleEvents& events, std::string_view bundle, bool ask) {
  const auto decision = events.determine(bundle, ask);
  if (!decision.described) return fail("cannot describe {} as an Apple event target (OSErr {})", bundle, decision.code);
  return decision.code;
}

}  // namespace

Result<AutomationState> automation_status_for(AppleEvents& events, std::string_view bundle, bool ask) {
  std::int32_t code = TESSIK_TRY(decide(events, bundle, ask));
  if (code == kNotRunning) {
    if (events.launch_hidden(bundle)) {
      for (int i = 0; i < kPolls; ++i) {
        // Polling passes false so that waiting does not ask the user; the caller's `ask` is used
        // again after the loop.
        const auto polled = events.determine(bundle, false);
        if (polled.described && polled.code != kNotRunning) break;
        events.sleep(kPollPause);
      }
    }
    // Runs even when the launch failed or the polls ran out, so kNotRunning can still reach the
    // switch.
    code = TESSIK_TRY(decide(events, bundle, ask));
  }
  switch (code) {
    case 0:
      return AutomationState{PermissionState::Granted, std::nullopt};
    case kWouldAsk:
      return AutomationState{PermissionState::Undetermined,
                             "macOS will ask the first time a tool controls another app"};
    case kNotPermitted:
      return AutomationState{
          PermissionState::Denied,
          "Automation access was denied; enable it in System Settings > Privacy & Security > Automation"};
    case kNotRunning:
      return AutomationState{PermissionState::Undetermined,
                             "the target app is not running, so its permission cannot be read yet"};
    default:
      return AutomationState{PermissionState::Undetermined, fmt::format("unexpected Apple event status {}", code)};
  }
}

}  // namespace tessik::permissions
