#include "desktop/startup/setup.h"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "audit/audit_log.h"
#include "desktop/app/app.h"
#include "desktop/assistant/panel_channel.h"
#include "desktop/context/app_config.h"
#include "desktop/settings/settings_file.h"
#include "desktop/startup/setup_notice.h"
#include "desktop/startup/shortcuts.h"
#include "desktop/startup/tray_menu.h"
#include "desktop/state/app_state.h"
#include "desktop/status/status.h"
#include "desktop/tools/init.h"
#include "local_router/settings_file.h"
#include "runtime/open_runtime.h"
#include "support/config_files.h"
#include "support/time.h"

namespace tessik::desktop::startup {

namespace {

// The steps, in order; `opening` names the file of the configuration folder
// that the failing step was opening, if any.
Status run_steps(App& app, std::optional<std::filesystem::path>& opening) {
  auto folder = TESSIK_TRY(app.config_folder());
  // A save cut short (the process killed between the temporary file and its
  // rename) leaves its temporary file: nothing else ever removes it.
  support::remove_stale_config_temp_files(folder);
  app.managed.app_state = std::make_shared<state::AppState>(folder / settings::kSettingsFile);
  app.managed.panel = std::make_shared<assistant::PanelChannel>();

  // The call ledger, checked before the runtime reads it: a ledger that
  // cannot be used would surface only at the first call that changes
  // something. Then the audit log, the one file that can stop the runtime
  // from opening.
  opening = folder / tessik::runtime::kCallLedgerFileName;
  TESSIK_TRY(tessik::runtime::check_call_ledger(*opening));
  opening = folder / audit::kAuditFileName;
  TESSIK_TRY(tools::init(app));
  app.hooks.attach_looking(app);
  app.hooks.attach_pointer(app);
  opening = folder / tessik::local_router::kSettingsFileName;
  TESSIK_TRY(app.hooks.open_local_router(app));
  opening.reset();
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

}  // namespace

Status setup(App& app) {
  std::optional<std::filesystem::path> opening;
  return run_steps(app, opening);
}

bool start(App& app) {
  std::optional<std::filesystem::path> opening;
  auto done = run_steps(app, opening);
  if (done) return true;
  fmt::print(stderr, "Failed to setup app: {}\n", done.error());
  if (const auto advice = setup_failure_advice(opening); !advice.empty()) fmt::print(stderr, "{}\n", advice);
  // The windows shown at creation would offer a person an application
  // that never started: only the dialog stays.
  for (const auto& window : context::windows()) (void)app.windows.hide(window.label);
  app.dialogs.show_error(setup_failure_notice(opening, done.error()), [&app] { app.quit(1); });
  return false;
}

}  // namespace tessik::desktop::startup
