/*
 * Forwards the shell's default hooks to the subsystems, handing over the tool runtime from the
 * app's managed state where one is needed. The attach and open hooks read that slot when called,
 * so the runtime must be in place first.
 */
#include "desktop/neighbours.h"

#include "desktop/app.h"
#include "desktop/context/app_config.h"
#include "desktop/local_router/init.h"
#include "desktop/looking/looking.h"
#include "desktop/pointer_overlay/overlay_handle.h"
#include "desktop/pointer_overlay/overlay_sink.h"
#include "desktop/pointer_overlay/x11_overlay_shape.h"
#include "desktop/walkthrough/controls.h"
#include "runtime/tool_runtime.h"

namespace tessik::desktop {

void hide_walkthrough_controls(App& app) { walkthrough::hide_for_kill_switch(app); }

void attach_looking_indicator(App& app) { looking::init(app, app.managed.tool_runtime); }

void attach_pointer_overlay(App& app) {
  // The overlay's title finds its X window; the display is opened only
  // when a marker is first shown.
  const auto* config = context::find_window(pointer_overlay::kWindow);
  // Without a configured overlay window there is no title to search by, so `init` gets a null
  // shape.
  auto shape = config ? std::make_shared<pointer_overlay::X11OverlayShape>(std::string(config->title)) : nullptr;
  pointer_overlay::init(app, app.managed.tool_runtime, std::move(shape));
}

Status open_router_manager(App& app) { return local_router::init(app, app.managed.tool_runtime); }

void clear_pointer_marker(App& app, pointer::ClearReason reason) {
  if (app.managed.tool_runtime) app.managed.tool_runtime->clear_pointer(reason);
}

}  // namespace tessik::desktop
