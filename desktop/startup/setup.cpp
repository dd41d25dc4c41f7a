#include "desktop/startup/setup.h"

#include <memory>

#include "desktop/app/app.h"
#include "desktop/assistant/panel_channel.h"
#include "desktop/settings/settings_file.h"
#include "desktop/startup/shortcuts.h"
#include "desktop/startup/tray_menu.h"
#include "desktop/state/app_state.h"
#include "desktop/status/status.h"
#include "desktop/tools/init.h"
#include "support/config_files.h"
#include "support/time.h"

namespace tessik::desktop::startup {

Status setup(App& app) {
  auto folder = TESSIK_TRY(app.config_folder());
  // A save cut short (the process killed between the temporary file and its
  // rename) leaves its temporary file: nothing else ever removes it.
  support::remove_stale_config_temp_files(folder);
  app.managed.app_state = std::make_shared<state::AppState>(folder / settings::kSettingsFile);
  app.managed.panel = std::make_shared<assistant::PanelChannel>();

  TESSIK_TRY(tools::init(app));
  app.hooks.attach_looking(app);
  app.hooks.attach_pointer(app);
  TESSIK_TRY(app.hooks.open_local_router(app));
  TESSIK_TRY(app.hooks.start_dictation(app));

  app.managed.tray_icon = TESSIK_TRY(app.tray.create(tray_spec(status::assistant_shortcut(app).has_value()),
                                                     [&app](std::string_view id) { on_tray_item(app, id); }));

  register_fixed_shortcuts(app);

  // A failed start is not fatal: it shows in the activity list. When the
  // pairing or the settings cannot be read, nothing starts.
  auto link = status::current_status(app);
  if (link && link->paired && !link->allowed_folders.empty()) {
    if (auto started = app.hooks.start_runner(app); !started) {
      state::record(app, {.at_ms = app.clock.now_ms(),
                          .kind = "stopped",
                          .tool = std::nullopt,
                          .ok = std::nullopt,
                          .detail = started.error()});
    }
  }
  return {};
}

}  // namespace tessik::desktop::startup
