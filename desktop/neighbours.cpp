#include "desktop/neighbours.h"

#include "desktop/app.h"
#include "desktop/local_router/init.h"
#include "runtime/tool_runtime.h"

namespace tessik::desktop {

void show_or_hide_assistant(App& app) {
  auto visible = app.windows.is_visible("assistant");
  if (!visible) return;
  if (*visible) {
    app.neighbours.push_to_talk(app, false);
    (void)app.windows.hide("assistant");
    return;
  }
  if (app.windows.show("assistant"))
    app.events.emit_to("assistant", "assistant:shown", nlohmann::ordered_json::object());
}

void hide_walkthrough_controls(App& app) {
  (void)app.windows.hide("walkthrough");
  if (app.managed.tray_icon) app.managed.tray_icon->set_item_enabled("walkthrough-next", false);
}

Status open_router_manager(App& app) { return local_router::init(app, app.managed.tool_runtime); }

void clear_pointer_marker(App& app, pointer::ClearReason reason) {
  if (app.managed.tool_runtime) app.managed.tool_runtime->clear_pointer(reason);
}

}  // namespace tessik::desktop
