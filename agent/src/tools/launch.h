// Starting a system program for a tool that only needs to know whether it
// succeeded. Code that starts programs takes the launcher as a template
// parameter (`SystemLauncher` in the product, a fake in tests) and passes it
// down untouched.
#pragma once

#include <chrono>
#include <concepts>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/awaitable.h"
#include "support/json_record.h"
#include "support/result.h"

namespace tessik::tools::launch {

// The arguments of the tools that name an application or a shortcut.
struct NameArgs {
  std::string name;
};
inline auto json_schema(support::json::Tag<NameArgs>) {
  return support::json::record<NameArgs>("NameArgs", {.array_form = true},
                                         support::json::field("name", &NameArgs::name));
}

// The "name" argument of focus_app and quit_app, trimmed: 1 to 100
// characters, no NUL.
Result<std::string> app_name(const nlohmann::json& arguments);

// Starts `program` (an absolute path, or a name looked up on the search
// path) with `arguments`, each passed as it is, never through a shell.
// Succeeds when the program ran and exited with status 0 in time; fails with
// one sentence naming the program otherwise.
template <class L>
concept Launcher = requires(L& launcher, std::string program, std::vector<std::string> arguments) {
  { launcher.launch(std::move(program), std::move(arguments)) } -> std::same_as<support::awaitable<Status>>;
};

// How long a launched program may run.
inline constexpr std::chrono::milliseconds launch_time_limit = std::chrono::seconds(60);

// Standard input and output go to the null device; standard error is kept
// for the failure sentence. The child is killed when the time limit passes or
// the caller stops waiting:
//   "could not start {program}: {system error}"
//   "{program} timed out"
//   "{program} failed: {system error}"             (the child could not be watched)
//   "{program} exited with {status}: {stderr}"     (trimmed, first 300 characters)
// where the status reads "exit status: 1" or "signal: 9 (SIGKILL)".
support::awaitable<Status> launch_program(std::string program, std::vector<std::string> arguments,
                                          std::chrono::milliseconds time_limit = launch_time_limit);

// The product's launcher: no state, any number may be used at once.
struct SystemLauncher {
  support::awaitable<Status> launch(std::string program, std::vector<std::string> arguments) const {
    return launch_program(std::move(program), std::move(arguments));
  }
};

static_assert(Launcher<SystemLauncher>);

}  // namespace tessik::tools::launch
