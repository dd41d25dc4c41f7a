#include "agent/claim_loop.h"

#include <algorithm>

#include <fmt/format.h>

#include "agent/screenshot_delivery.h"

namespace tessik::agent {

namespace {

enum class Next { Continue, Unpaired };

// Sleeps while the kill switch is on; `announced` remembers whether the
// pause was reported, so each change is reported once.
support::awaitable<void> wait_while_paused(LoopContext& loop, bool& announced) {
  while (loop.runtime->kill_switch_active()) {
    if (!announced) {
      announced = true;
      loop.events.emit(KillSwitchChanged{true});
    }
    co_await loop.sleeper.sleep(kPauseStep);
  }
  if (announced) {
    announced = false;
    loop.events.emit(KillSwitchChanged{false});
  }
}

// Runs one claimed call through the gate and reports it; the cloud's risk
// statement plays no part: the gate takes the risk from its own catalogue,
// and refuses a call handed out again that started here before.
support::awaitable<Next> handle_call(LoopContext& loop, const client::DeviceToolCall& call) {
  Result<std::string> outcome = co_await loop.run_call(call);
  if (call.tool == "take_screenshot" && outcome) {
    auto delivered = co_await deliver_screenshot(loop, call, std::move(*outcome));
    if (std::holds_alternative<Unpaired>(delivered)) co_return Next::Unpaired;
    outcome = std::get<Result<std::string>>(std::move(delivered));
  }

  loop.events.emit(
      ToolExecuted{call.tool, outcome ? fmt::format("{} completed", call.tool) : outcome.error(), outcome.ok()});

  auto posted = co_await loop.client.post_tool_result(loop.token, call.id, client::ToolResult::from_outcome(outcome));
  if (!posted) {
    if (posted.failure().is_unauthorized()) co_return Next::Unpaired;
    // Reported once and not posted again: the cloud decides what a call
    // without a result becomes.
    loop.events.emit(Retrying{fmt::format("could not report result: {}", posted.failure().display()), 0ms});
  }
  co_return Next::Continue;
}

}  // namespace

std::chrono::milliseconds next_retry_delay(std::chrono::milliseconds delay) {
  return std::min(delay * 2, kMaxRetryDelay);
}

support::awaitable<Unpaired> claim_loop(LoopContext& loop) {
  std::chrono::milliseconds retry_delay = kFirstRetryDelay;
  bool pause_announced = false;
  for (;;) {
    co_await wait_while_paused(loop, pause_announced);

    auto claimed = co_await loop.client.claim_tool_calls(loop.token);
    if (!claimed) {
      if (claimed.failure().is_unauthorized()) co_return Unpaired{};
      loop.events.emit(Retrying{claimed.failure().display(), retry_delay});
      co_await loop.sleeper.sleep(retry_delay);
      retry_delay = next_retry_delay(retry_delay);
      continue;
    }

    retry_delay = kFirstRetryDelay;
    // One after another, in the order the cloud listed them.
    for (const auto& call : *claimed) {
      if (co_await handle_call(loop, call) == Next::Unpaired) co_return Unpaired{};
    }
  }
}

}  // namespace tessik::agent
