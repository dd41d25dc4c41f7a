/*
 * Looks a command up in a table and turns whatever its body does, a value, an error or a
 * std::exception, into an outcome for the reply. Synchronous bodies finish inside dispatch;
 * asynchronous ones become a detached coroutine that posts its outcome back to the main thread.
 */
#include "desktop/commands/dispatcher.h"

#include <exception>
#include <utility>

#include "desktop/app/app.h"
#include "support/async.h"

namespace tessik::desktop::commands {

namespace {

namespace asio = boost::asio;

// The task of one asynchronous command; its reply goes back to the main
// thread, which owns the pages.
asio::awaitable<void> run_async(App& app, AsyncBody body, Invocation call, Reply reply) {
  // Copied before the call is moved into the body, because the catch below still needs the name.
  const std::string name = call.command;
  Outcome outcome = nlohmann::ordered_json(nullptr);
  try {
    outcome = co_await body(app, std::move(call));
  } catch (const std::exception& e) {
    outcome = fail("command {} failed: {}", name, e.what());
  }
  app.main_thread.post(
      [reply = std::move(reply), outcome = std::move(outcome)]() mutable { reply(std::move(outcome)); });
}

}  // namespace

const Command* find(std::span<const Command> table, std::string_view name) {
  for (const auto& c : table)
    if (c.name == name) return &c;
  return nullptr;
}

void dispatch(App& app, std::span<const Command> table, Invocation call, Reply reply) {
  const Command* command = find(table, call.command);
  if (!command || (command->run == Run::Sync ? command->sync == nullptr : command->async == nullptr)) {
    reply(fail("Command {} not found", call.command));
    return;
  }
  if (command->run == Run::Sync) {
    Outcome outcome = nlohmann::ordered_json(nullptr);
    try {
      outcome = command->sync(app, call);
    } catch (const std::exception& e) {
      outcome = fail("command {} failed: {}", call.command, e.what());
    }
    reply(std::move(outcome));
    return;
  }
  // The coroutine takes the call and reply by value but App by reference, so App must outlive each
  // spawned task.
  asio::co_spawn(app.runtime.executor(), run_async(app, command->async, std::move(call), std::move(reply)),
                 asio::detached);
}

}  // namespace tessik::desktop::commands
