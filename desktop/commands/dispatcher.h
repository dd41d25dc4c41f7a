// The core's command dispatcher: finds a command by its exact name, runs its
// body at once (synchronous commands, on the main thread) or as a task on
// the async runtime (asynchronous commands), and sends back its reply.
//
// Adding a command's body is one row of the table (desktop/composition/command_table.cpp) plus
// the body itself. A body reads its arguments through the Invocation in the
// order of its parameters; the first that cannot be read rejects the call
// and the body goes no further.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <span>
#include <string_view>

#include "desktop/commands/invocation.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::commands {

enum class Run { Sync, Async };

using SyncBody = Outcome (*)(App& app, const Invocation& call);
using AsyncBody = boost::asio::awaitable<Outcome> (*)(App& app, Invocation call);

struct Command {
  std::string_view name;
  Run run = Run::Sync;
  SyncBody sync = nullptr;    // for Run::Sync
  AsyncBody async = nullptr;  // for Run::Async
};

constexpr Command sync(std::string_view name, SyncBody body = nullptr) { return {name, Run::Sync, body, nullptr}; }
constexpr Command async(std::string_view name, AsyncBody body = nullptr) { return {name, Run::Async, nullptr, body}; }

// The row with exactly this name (letter case and blanks count), if any.
const Command* find(std::span<const Command> table, std::string_view name);

// Runs a call through the table. A name without a row, or a row whose body
// is not part of this build, is answered "Command {} not found". `reply`
// runs on the main thread: before dispatch returns for a synchronous
// command, when the task ends for an asynchronous one.
void dispatch(App& app, std::span<const Command> table, Invocation call, Reply reply);

}  // namespace tessik::desktop::commands
