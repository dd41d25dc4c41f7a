#include "agent/agent_loop.h"

#include "agent/approval_loop.h"
#include "agent/claim_loop.h"

namespace tessik::agent {

namespace {

using boost::asio::experimental::awaitable_operators::operator||;

// True when a loop ended because the token was rejected.
support::awaitable<bool> race(LoopContext& loop, support::awaitable<void> stop) {
  auto ended = co_await (std::move(stop) || claim_loop(loop) || approval_loop(loop));
  co_return ended.index() != 0;
}

support::awaitable<Status> run_task(const client::ApiClient& client, std::string token,
                                    std::shared_ptr<runtime::ToolRuntime> runtime, CallRunner run_call,
                                    EventHandler on_event, support::awaitable<void> stop, support::Sleeper& sleeper) {
  EventSink events(std::move(on_event));
  LoopContext loop{client, std::move(token), std::move(runtime), std::move(run_call), events, sleeper};
  if (co_await support::on_strand(race(loop, std::move(stop)))) co_return fail("{}", kUnpaired);
  co_return Status{};
}

}  // namespace

// A plain function in front of the coroutine: GCC 12 destroys a lambda
// argument of a coroutine twice.
support::awaitable<Status> run_with(const client::ApiClient& client, std::string token,
                                    std::shared_ptr<runtime::ToolRuntime> runtime, CallRunner run_call,
                                    EventHandler on_event, support::awaitable<void> stop, support::Sleeper& sleeper) {
  return run_task(client, std::move(token), std::move(runtime), std::move(run_call), std::move(on_event),
                  std::move(stop), sleeper);
}

}  // namespace tessik::agent
