/*
 * Translates the agent loop's reports for the pages. on_agent_event() finds out which kind of
 * event it holds; tool runs, retries, kill switch changes and automatic approvals go through
 * note() into the activity record, stamped with the app's clock, while an uploaded screenshot is
 * emitted directly with its image data. Any other kind passes without effect.
 */
#include "desktop/runner/agent_events.h"

#include "desktop/app/app.h"
#include "desktop/events/screen_captured.h"
#include "desktop/state/app_state.h"
#include "support/time.h"

namespace tessik::desktop::runner {

namespace {

// An empty tool or ok means that the entry concerns no particular tool or has no outcome to show,
// as with a retry.
void note(App& app, std::string kind, std::optional<std::string> tool, std::optional<bool> ok, std::string detail) {
  state::record(app, {.at_ms = app.clock.now_ms(),
                      .kind = std::move(kind),
                      .tool = std::move(tool),
                      .ok = ok,
                      .detail = std::move(detail)});
}

}  // namespace

void on_agent_event(App& app, const agent::AgentEvent& event) {
  if (const auto* executed = std::get_if<agent::ToolExecuted>(&event)) {
    note(app, "executed", executed->tool, executed->ok, executed->detail);
  } else if (const auto* retrying = std::get_if<agent::Retrying>(&event)) {
    note(app, "retrying", std::nullopt, std::nullopt, retrying->message);
  } else if (const auto* paused = std::get_if<agent::KillSwitchChanged>(&event)) {
    // The flag is inverted: switching the kill switch on is recorded with ok false, because the
    // agent has stopped polling.
    note(app, "kill-switch", std::nullopt, !paused->enabled,
         paused->enabled ? "Kill switch on: the agent stopped polling" : "Kill switch off: the agent resumed");
  } else if (const auto* approved = std::get_if<agent::AutoApproved>(&event)) {
    // Here ok stands for the approval; the outcome of a call is what an "executed" entry carries.
    note(app, "auto-approved", approved->tool, true, "Read-only call approved by local policy");
  } else if (const auto* shot = std::get_if<agent::ScreenshotUploaded>(&event)) {
    app.events.emit(std::string(events::kScreenCapturedEvent),
                    events::screen_captured({.tool_call_id = shot->tool_call_id,
                                             .image_id = shot->image_id,
                                             .png_base64 = shot->png_base64,
                                             .width = shot->width,
                                             .height = shot->height}));
  }
}

}  // namespace tessik::desktop::runner
