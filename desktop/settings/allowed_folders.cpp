#include "desktop/settings/allowed_folders.h"

#include <filesystem>
#include <string>
#include <vector>

#include "desktop/app.h"
#include "desktop/settings/settings_file.h"
#include "desktop/state/app_state.h"
#include "desktop/state/status.h"
#include "policy/folder_policy.h"

namespace tessik::desktop::settings {

commands::Outcome set_allowed_folders_command(App& app, const commands::Invocation& call) {
  auto state = TESSIK_TRY(call.managed(app.managed.app_state, "state"));
  auto folders = TESSIK_TRY(call.arg<std::vector<std::string>>("folders"));

  // Every folder must exist and be a folder now; the sandbox itself is built
  // again by whoever uses the list.
  TESSIK_TRY(policy::Policy::create(std::vector<std::filesystem::path>(folders.begin(), folders.end())));
  TESSIK_TRY(save(state->settings_path, Settings{folders}));

  if (state::runner_running(*state)) {
    if (folders.empty()) {
      state::stop_runner(*state);
    } else if (auto restarted = app.neighbours.start_runner(app); !restarted) {
      // The loop still running was built for the folders the user just
      // replaced: it must not keep access that may have been withdrawn.
      state::stop_runner(*state);
      return std::move(restarted).take_error();
    }
  }
  return state::to_json(TESSIK_TRY(state::current_status(app)));
}

}  // namespace tessik::desktop::settings
