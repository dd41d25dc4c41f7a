#include "desktop/kill_switch/kill_switch.h"

#include "desktop/app/app.h"
#include "desktop/state/app_state.h"
#include "desktop/words/words.h"
#include "runtime/tool_runtime.h"
#include "support/time.h"
#include "tool_policy/tool_policy.h"

namespace tessik::desktop::kill_switch {

namespace {

using tessik::tool_policy::ToolPolicy;

// The switch as asked. Switching off while the rules file was not read puts
// the file's rules in force first, read again now: the rules held meanwhile
// are none of the person's, and resuming on them would run what the person
// denied. While the file still does not read the switch stays on.
Result<ToolPolicy> switch_to(tessik::runtime::ToolRuntime& runtime, bool enabled) {
  if (!enabled) {
    const auto held = runtime.policy();
    if (held.report && held.report->unread) {
      auto again = ToolPolicy::load(held.report->file);
      if (!again)
        return fail("Actions stay paused: {} could not be read ({}). Correct it or move it elsewhere, then resume.",
                    held.report->file, again.error());
      TESSIK_TRY(runtime.set_rules(std::move(again->rules)));
    }
  }
  return runtime.set_kill_switch(enabled);
}

}  // namespace

void set_kill_switch(App& app, bool enabled) {
  // The menu and the shortcut exist only once setup opened the runtime.
  const auto runtime = app.managed.tool_runtime;
  if (!runtime) return;
  const auto changed = switch_to(*runtime, enabled);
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
  auto changed = switch_to(*runtime, enabled);
  if (enabled) app.hooks.hide_walkthrough(app);
  return tessik::tool_policy::to_json(TESSIK_TRY(std::move(changed)));
}

}  // namespace tessik::desktop::kill_switch
