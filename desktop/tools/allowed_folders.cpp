#include "desktop/tools/allowed_folders.h"

#include <filesystem>
#include <string>
#include <vector>

#include "desktop/app/app.h"
#include "desktop/settings/settings_file.h"
#include "desktop/state/app_state.h"
#include "desktop/status/status.h"
#include "policy/folder_policy.h"

namespace tessik::desktop::tools {

commands::Outcome set_allowed_folders_command(App& app, const commands::Invocation& call) {
  auto state = TESSIK_TRY(call.managed(app.managed.app_state, "state"));
  auto folders = TESSIK_TRY(call.arg<std::vector<std::string>>("folders"));

  // Every folder must exist and be a folder now; the sandbox itself is built
  // again by whoever uses the list.
  TESSIK_TRY(tessik::policy::Policy::create(std::vector<std::filesystem::path>(folders.begin(), folders.end())));
  TESSIK_TRY(settings::save(state->settings_path, settings::Settings{folders}));

  if (state::runner_running(*state)) {
    if (folders.empty()) {
      state::stop_runner(*state);
    } else if (auto restarted = app.hooks.start_runner(app); !restarted) {
      // The loop still running was built for the folders the user just
      // replaced: it must not keep access that may have been withdrawn.
      state::stop_runner(*state);
      return std::move(restarted).take_error();
    }
  }
  return status::to_json(TESSIK_TRY(status::current_status(app)));
}

}  // namespace tessik::desktop::tools
