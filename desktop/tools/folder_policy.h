// The folders the tools may use, as the user allowed them in the settings.
#pragma once

#include "policy/folder_policy.h"
#include "support/result.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::tools {

// Built afresh from "settings.json" for every call, so a new list of
// folders applies to the next call without any notice. The settings file's
// error, or the first folder that is missing or not a folder, is the error.
// No folders at all allow nothing.
Result<tessik::policy::Policy> folder_policy(App& app);

}  // namespace tessik::desktop::tools
