// Starting system programs for the commands: the tools that open things and
// a user file handed to its default application. Code that starts programs
// takes a launcher as a template parameter; this is the one the shell hands
// it, so tests can see what would have been started.
#pragma once

#include <string>
#include <vector>

#include "support/awaitable.h"
#include "support/result.h"
#include "tools/launch.h"

namespace tessik::desktop::platform {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Runs `program` with `arguments` to its end: ok, or one sentence naming
  // the program.
  virtual support::awaitable<Status> launch(std::string program, std::vector<std::string> arguments) = 0;
};

// The system's: every launch starts a real child process.
class SystemLauncher final : public Launcher {
 public:
  support::awaitable<Status> launch(std::string program, std::vector<std::string> arguments) override {
    return tessik::tools::launch::launch_program(std::move(program), std::move(arguments));
  }
};

static_assert(tessik::tools::launch::Launcher<Launcher>);

}  // namespace tessik::desktop::platform
