#include "desktop/kill_switch/kill_switch.h"

#include "desktop/app/app.h"
#include "desktop/state/app_state.h"
#include "desktop/words/words.h"
#include "runtime/tool_runtime.h"
#include "support/time.h"
#include "tool_policy/tool_policy.h"

namespace tessik::desktop::kill_switch {

void set_kill_switch(App& app, bool enabled) {
  // The menu and the shortcut exist only once setup opened the runtime.
  const auto runtime = app.managed.tool_runtime;
  if (!runtime) return;
  const auto changed = runtime->set_kill_switch(enabled);
  std::string detail;
  if (!changed)
    detail = changed.error();
  else
    detail =
        words::for_person(enabled ? "Kill switch on: Mac actions stopped" : "Kill switch off: Mac actions resumed");
  state::record(app, {.at_ms = app.clock.now_ms(),
                      .kind = "kill-switch",
                      .tool = std::nullopt,
                      .ok = changed.ok(),
                      .detail = std::move(detail)});
  if (enabled) app.hooks.hide_walkthrough(app);
  app.events.emit(kKillSwitchEvent, runtime->kill_switch_active());
}

commands::Outcome kill_switch_command(App& app, const commands::Invocation& call) {
  auto runtime = TESSIK_TRY(call.managed(app.managed.tool_runtime, "runtime"));
  const bool enabled = TESSIK_TRY(call.arg<bool>("enabled"));
  auto changed = runtime->set_kill_switch(enabled);
  if (enabled) app.hooks.hide_walkthrough(app);
  return tessik::tool_policy::to_json(TESSIK_TRY(std::move(changed)));
}

}  // namespace tessik::desktop::kill_switch
