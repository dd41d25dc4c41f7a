/*
 * Shows, places and hides the panel window and answers the commands around its mailbox. Commands
 * that store something change the mailbox first and emit an event without data afterwards; the
 * receiving window then fetches the content with a command of its own. Both ways of hiding the
 * panel release push-to-talk first.
 */
#include "desktop/assistant/assistant_panel.h"

#include <cmath>

#include "desktop/app/app.h"
#include "desktop/assistant/panel_channel.h"

namespace tessik::desktop::assistant {

std::optional<platform::Point> panel_position(const std::optional<platform::Monitor>& primary) {
  if (!primary) return std::nullopt;
  const auto frame = platform::logical_frame(*primary);
  if (!frame) return std::nullopt;
  const double width = frame->width;
  // The least width accepted is 380 + 2 * 12 = 404 points. NaN needs the isfinite test, since NaN
  // < 404 is false and would pass.
  if (!std::isfinite(width) || width < kPanelWidth + 2 * kMargin) return std::nullopt;
  // The frame's own origin is added, so a monitor that does not start at 0,0 works too. A
  // 1920-point-wide frame at 0,0 gives x = 1920 - 380 - 12 = 1528 and y = 32 + 12 = 44.
  return platform::Point{frame->x + frame->width - kPanelWidth - kMargin, frame->y + kMenuBarHeight + kMargin};
}

void toggle(App& app) {
  // A window whose visibility cannot be had is no window to toggle.
  auto visible = app.windows.is_visible(kWindow);
  if (!visible) return;
  if (*visible) {
    app.hooks.push_to_talk(app, false);
    (void)app.windows.hide(kWindow);
    return;
  }
  // This check covers a failed query; a query that finds no monitor is left to panel_position.
  // Showing and focusing follow either way.
  if (auto primary = app.windows.primary_monitor()) {
    if (auto position = panel_position(*primary)) (void)app.windows.move(kWindow, *position);
  }
  (void)app.windows.show(kWindow);
  (void)app.windows.focus(kWindow);
  app.events.emit_to(std::string(kWindow), std::string(kShownEvent), nlohmann::ordered_json::object());
}

commands::Outcome hide_command(App& app, const commands::Invocation&) {
  // Tests whether the visibility can be had, not its value, so an already hidden panel still gets
  // the push-to-talk release.
  if (!app.windows.is_visible(kWindow)) return nullptr;
  app.hooks.push_to_talk(app, false);
  (void)app.windows.hide(kWindow);
  return nullptr;
}

commands::Outcome set_activity_command(App& app, const commands::Invocation& call) {
  auto panel = TESSIK_TRY(call.managed(app.managed.panel, "panel"));
  auto activity = TESSIK_TRY(call.arg<nlohmann::json>("activity"));
  // A refused summary returns here, before the event is sent.
  TESSIK_TRY(set_summary(*panel, std::move(activity)));
  app.events.emit_to(std::string(kWindow), std::string(kActivityReadyEvent), nullptr);
  return nullptr;
}

commands::Outcome command_command(App& app, const commands::Invocation& call) {
  auto panel = TESSIK_TRY(call.managed(app.managed.panel, "panel"));
  auto command = TESSIK_TRY(call.arg<PanelCommand>("command"));
  TESSIK_TRY(queue_command(*panel, std::move(command)));
  // After the lock is gone, so the main window finds the command queued.
  app.events.emit_to("main", std::string(kCommandReadyEvent), nullptr);
  return nullptr;
}

commands::Outcome activity_command(App& app, const commands::Invocation& call) {
  auto panel = TESSIK_TRY(call.managed(app.managed.panel, "panel"));
  return nlohmann::ordered_json(summary(*panel));
}

commands::Outcome push_to_talk_command(App& app, const commands::Invocation& call) {
  const bool pressed = TESSIK_TRY(call.arg<bool>("pressed"));
  app.hooks.push_to_talk(app, pressed);
  return nullptr;
}

commands::Outcome take_commands_command(App& app, const commands::Invocation& call) {
  auto panel = TESSIK_TRY(call.managed(app.managed.panel, "panel"));
  auto list = nlohmann::ordered_json::array();
  // Taking empties the queue, so each command is handed out once; a second call straight after
  // gets an empty array.
  for (const auto& command : take_commands(*panel)) list.push_back(to_json(command));
  return list;
}

}  // namespace tessik::desktop::assistant
