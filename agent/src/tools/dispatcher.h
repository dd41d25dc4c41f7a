// The one place where a tool name becomes work: looks an admitted call up in
// the tool table (tools/tool_table.h), runs it, and returns the tool's output
// or its error sentence. It keeps no state and checks nothing beyond that.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "platform/launcher.h"
#include "policy/folder_policy.h"
#include "support/awaitable.h"
#include "support/result.h"
#include "tools/permit.h"
#include "tools/services.h"

namespace tessik::tools {

// Runs one admitted call. The launcher is for the tools that start system
// programs and only need to know whether they succeeded (opening URLs,
// applications and shortcuts). The permit is the gate's: the tools that
// change something ask it before each step that cannot be undone. The
// arguments are borrowed: the caller keeps `launcher`, `folders`,
// `services`, `tool` and `args` alive until it completes.
support::awaitable<Result<std::string>> execute(platform::Launcher& launcher, const policy::Policy& folders,
                                                const Services& services, const std::string& tool,
                                                const nlohmann::json& args, Permit permit = Permit());

}  // namespace tessik::tools
