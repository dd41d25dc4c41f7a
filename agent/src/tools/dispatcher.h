// The one place where a tool name becomes work: routes a call that the
// runtime gate has admitted to its tool family and returns the tool's output
// or its error sentence. It keeps no state and checks nothing beyond the
// routing.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/launcher.h"
#include "policy/folder_policy.h"
#include "support/awaitable.h"
#include "support/result.h"
#include "tools/services.h"

namespace tessik::tools {

// "this Mac does not support the tool \"{}\"" with the first 60 characters of
// the name: a name outside the catalogue.
Error unsupported_tool(std::string_view tool);

// A catalogue tool whose family this build does not have yet.
Error not_available(std::string_view tool);

// Every tool that needs no launcher. The arguments are borrowed: the caller
// keeps `folders`, `services`, `tool` and `args` alive until it completes.
support::awaitable<Result<std::string>> execute_without_launcher(const policy::Policy& folders,
                                                                 const Services& services, const std::string& tool,
                                                                 const nlohmann::json& args);

// Runs one admitted call. The launcher is for the tools that start system
// programs and only need to know whether they succeeded (opening URLs,
// applications and shortcuts); every other call goes on to the tools that
// need no launcher. Borrowed arguments as above.
support::awaitable<Result<std::string>> execute(platform::Launcher& launcher, const policy::Policy& folders,
                                                const Services& services, const std::string& tool,
                                                const nlohmann::json& args);

}  // namespace tessik::tools
