#include "desktop/neighbours.h"

#include "desktop/app.h"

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

}  // namespace tessik::desktop
