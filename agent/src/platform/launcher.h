// Starting a system program when the caller only needs to know whether it
// succeeded (opening a URL, an application, a file, a settings pane). The
// launcher is a service like the others: the product hands every caller the
// system's, tests hand them a fake that records what would have started.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/awaitable.h"
#include "support/result.h"

namespace tessik::platform {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Runs `program` (an absolute path, or a name looked up on the search
  // path) with `arguments`, each passed as it is, never through a shell.
  // Ok when the program ran and exited with status 0 in time; otherwise one
  // sentence naming the program (see launch_program).
  virtual support::awaitable<Status> launch(std::string program, std::vector<std::string> arguments) = 0;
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

// The system's: every launch starts a real child process. No state, any
// number may be used at once.
class SystemLauncher final : public Launcher {
 public:
  support::awaitable<Status> launch(std::string program, std::vector<std::string> arguments) override {
    return launch_program(std::move(program), std::move(arguments));
  }
};

}  // namespace tessik::platform
