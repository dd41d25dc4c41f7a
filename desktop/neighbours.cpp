#include "desktop/neighbours.h"

#include "desktop/app.h"
#include "desktop/local_router/init.h"
#include "desktop/looking/looking.h"
#include "runtime/tool_runtime.h"

namespace tessik::desktop {

void hide_walkthrough_controls(App& app) {
  (void)app.windows.hide("walkthrough");
  if (app.managed.tray_icon) app.managed.tray_icon->set_item_enabled("walkthrough-next", false);
}

void attach_looking_indicator(App& app) { looking::init(app, app.managed.tool_runtime); }

Status open_router_manager(App& app) { return local_router::init(app, app.managed.tool_runtime); }

void clear_pointer_marker(App& app, pointer::ClearReason reason) {
  if (app.managed.tool_runtime) app.managed.tool_runtime->clear_pointer(reason);
}

}  // namespace tessik::desktop
