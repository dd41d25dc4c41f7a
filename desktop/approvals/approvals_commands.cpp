/*
 * Lists the waiting tool calls and sends the user's answer, each through one cloud request. Both
 * commands first fetch the paired client and its token on the blocking pool, then await the
 * request; a failure at either step ends the command with that error. Only a decision also writes
 * to the app's state.
 */
#include "desktop/approvals/approvals_commands.h"

#include <string>

#include "client/wire_records.h"
#include "desktop/app/app.h"
#include "desktop/cloud/paired_client.h"
#include "desktop/state/app_state.h"
#include "support/async.h"
#include "support/time.h"

namespace tessik::desktop::approvals {

namespace {

namespace asio = boost::asio;

// The keychain blocks; it is read on the blocking pool.
asio::awaitable<Result<cloud::PairedClient>> paired(App& app) {
  // Not a coroutine itself: it returns the pool's awaitable, and the lambda holds app by
  // reference, so app must outlive the wait.
  return support::run_blocking(app.blocking, [&app] { return cloud::paired_client(app); });
}

}  // namespace

asio::awaitable<commands::Outcome> approvals_command(App& app, commands::Invocation) {
  auto link = co_await paired(app);
  if (!link) co_return std::move(link).take_error();
  auto pending = co_await link->client.pending_approvals(link->token);
  if (!pending) co_return Error{pending.failure().display()};
  auto list = nlohmann::ordered_json::array();
  for (const auto& approval : *pending) list.push_back(client::to_json(approval));
  co_return list;
}

asio::awaitable<commands::Outcome> decide_command(App& app, commands::Invocation call) {
  // Both arguments are checked before pairing, so a malformed call costs neither a keychain read
  // nor a request.
  auto id = call.arg<std::string>("id");
  if (!id) co_return std::move(id).take_error();
  auto approve = call.arg<bool>("approve");
  if (!approve) co_return std::move(approve).take_error();

  auto link = co_await paired(app);
  if (!link) co_return std::move(link).take_error();
  // The call id travels percent-encoded as one path segment.
  auto decided = co_await link->client.decide(link->token, *id, *approve);
  if (!decided) co_return Error{decided.failure().display()};
  // Here ok repeats the user's answer, not the request's success: denying "c1" records "Denied
  // tool call c1" with ok false.
  state::record(app, {.at_ms = app.clock.now_ms(),
                      .kind = *approve ? "approved" : "denied",
                      .tool = std::nullopt,
                      .ok = *approve,
                      .detail = fmt::format("{} tool call {}", *approve ? "Approved" : "Denied", *id)});
  co_return nullptr;
}

}  // namespace tessik::desktop::approvals
