/*
 * Turns the probe's raw answers into statuses and carries out requests for a permission. status_of
 * picks the probe's question for a kind and hands the answer to the matching converter; status
 * does this for the whole list. request first makes the probe's own request where the kind has
 * one, then either reads the status again or opens the settings place. Nothing is cached here, so
 * each call asks the probe afresh.
 */
#include "permissions/permissions.h"

#include <fmt/format.h>

namespace tessik::permissions {

namespace {

PermissionStatus make(PermissionKind kind, PermissionState state, std::optional<std::string> detail = std::nullopt) {
  return PermissionStatus{kind, state, std::move(detail)};
}

// The probe gives only yes or no here, so a permission that was never requested also shows as
// Denied.
PermissionStatus trust_status(PermissionKind kind, bool granted, std::string_view pane) {
  if (granted) return make(kind, PermissionState::Granted);
  return make(kind, PermissionState::Denied,
              fmt::format("not granted; enable in System Settings > Privacy & Security > {}", pane));
}

}  // namespace

// `kind` only labels the result, which lets calendars and reminders share the conversion.
PermissionStatus eventkit_status(std::optional<std::int64_t> authorization, PermissionKind kind) {
  if (!authorization) return make(kind, PermissionState::Undetermined, "EventKit is not available");
  switch (*authorization) {
    case platform::kNotDetermined:
      return make(kind, PermissionState::Undetermined, "not requested yet");
    case platform::kRestricted:
      return make(kind, PermissionState::Restricted, "restricted by a profile or parental controls");
    case platform::kDenied:
      return make(kind, PermissionState::Denied, "denied in System Settings > Privacy & Security");
    case platform::kFullAccess:
      return make(kind, PermissionState::Granted);
    // Write-only access counts as granted; the detail alone tells it from full access.
    case platform::kWriteOnly:
      return make(kind, PermissionState::Granted, "write-only access");
    // An unlisted number stays visible in the detail instead of being taken for a refusal.
    default:
      return make(kind, PermissionState::Undetermined, fmt::format("unknown EventKit status {}", *authorization));
  }
}

PermissionStatus microphone_status(platform::MicAuthorization authorization) {
  constexpr PermissionKind kind = PermissionKind::Microphone;
  switch (authorization) {
    case platform::MicAuthorization::Authorized:
      return make(kind, PermissionState::Granted);
    case platform::MicAuthorization::Denied:
      return make(kind, PermissionState::Denied,
                  "not granted; enable in System Settings > Privacy & Security > Microphone");
    case platform::MicAuthorization::Restricted:
      return make(kind, PermissionState::Restricted, "restricted by a profile or parental controls");
    // Neither value says yes or no, so both end in the Undetermined status below.
    case platform::MicAuthorization::NotDetermined:
    case platform::MicAuthorization::Unavailable:
      break;
  }
  return make(kind, PermissionState::Undetermined, "checked by the voice engine when it first records");
}

// Only a granted microphone status can change, so a refusal is not hidden behind a device problem.
// With the permission granted, a count of 0 or a failed count gives Undetermined, and a count of 2
// leaves the status as it was.
PermissionStatus with_microphones(PermissionStatus status, const Result<std::size_t>& microphones) {
  if (status.kind != PermissionKind::Microphone || status.state != PermissionState::Granted) return status;
  if (!microphones)
    return make(status.kind, PermissionState::Undetermined, fmt::format("microphone error: {}", microphones.error()));
  if (*microphones == 0) return make(status.kind, PermissionState::Undetermined, std::string(kNoMicrophone));
  return status;
}

PermissionStatus status_of(PermissionProbe& probe, PermissionKind kind) {
  switch (kind) {
    case PermissionKind::Accessibility:
      return trust_status(kind, probe.accessibility_trusted(), "Accessibility");
    case PermissionKind::ScreenRecording:
      return trust_status(kind, probe.screen_capture_granted(), "Screen Recording");
    case PermissionKind::Automation: {
      // False keeps a mere status reading from asking the user. The answer for this one
      // application stands for the whole Automation kind.
      auto automation = probe.automation_status_for(kSystemEvents, false);
      // The error becomes the detail, so one unreadable permission does not stop the rest of the
      // list.
      if (!automation) return make(kind, PermissionState::Undetermined, automation.error());
      return make(kind, automation->state, automation->detail);
    }
    case PermissionKind::Calendars:
      return eventkit_status(probe.eventkit_status(platform::CalendarEntity::Event), kind);
    case PermissionKind::Reminders:
      return eventkit_status(probe.eventkit_status(platform::CalendarEntity::Reminder), kind);
    case PermissionKind::Microphone:
      return microphone_status(probe.microphone());
  }
  return make(kind, PermissionState::Undetermined);
}

std::vector<PermissionStatus> status(PermissionProbe& probe) {
  std::vector<PermissionStatus> out;
  // The order of kAllKinds is the order of the result.
  for (const PermissionKind kind : kAllKinds) out.push_back(status_of(probe, kind));
  return out;
}

// The views point to string literals and stay valid for the whole run; a value outside the
// enumeration gives an empty view.
std::string_view settings_url(PermissionKind kind) {
  switch (kind) {
    case PermissionKind::Accessibility:
      return "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
    case PermissionKind::ScreenRecording:
      return "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
    case PermissionKind::Automation:
      return "x-apple.systempreferences:com.apple.preference.security?Privacy_Automation";
    case PermissionKind::Calendars:
      return "x-apple.systempreferences:com.apple.preference.security?Privacy_Calendars";
    case PermissionKind::Reminders:
      return "x-apple.systempreferences:com.apple.preference.security?Privacy_Reminders";
    case PermissionKind::Microphone:
      return "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
  }
  return {};
}

Result<RequestReply> request(PermissionProbe& probe, PermissionKind kind) {
  // The guidance stays empty because no place was opened.
  const auto read = [&]() -> Result<RequestReply> { return RequestReply{status_of(probe, kind), {}}; };
  const auto open_pane = [&]() -> Result<RequestReply> {
    // The place is opened first and the status read after it, so the reply holds the state after
    // that step. If opening fails, the request ends with that error and carries no status.
    auto guidance = TESSIK_TRY(probe.open_settings(kind));
    return RequestReply{status_of(probe, kind), std::move(guidance)};
  };
  switch (kind) {
    case PermissionKind::Accessibility:
      if (probe.prompt_for_accessibility()) return read();
      return open_pane();
    case PermissionKind::ScreenRecording:
      if (probe.request_screen_capture()) return read();
      return open_pane();
    case PermissionKind::Automation: {
      // True lets the system ask the user, unlike the reading in status_of.
      const auto automation = TESSIK_TRY(probe.automation_status_for(kSystemEvents, true));
      if (automation.state == PermissionState::Granted) return read();
      return open_pane();
    }
    case PermissionKind::Calendars: {
      const bool granted = TESSIK_TRY(probe.request_calendar_access());
      // Calendars need two permissions, EventKit access and Apple events to the calendar
      // application, so this runs even when the first was refused. Its state is not looked at: an
      // error ends the request, and otherwise `granted` alone decides what follows.
      TESSIK_TRY(probe.automation_status_for(kCalendarApp, true));
      if (granted) return read();
      return open_pane();
    }
    case PermissionKind::Reminders:
      // Only the Apple event permission is requested here. Whatever its state, the settings place
      // opens next, since the Reminders status comes from EventKit.
      TESSIK_TRY(probe.automation_status_for(kRemindersApp, true));
      return open_pane();
    case PermissionKind::Microphone:
      // The probe's microphone question never prompts, so the settings place is the only step to
      // offer.
      return open_pane();
  }
  return read();
}

}  // namespace tessik::permissions
