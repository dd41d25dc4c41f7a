/*
 * Polls the cloud for waiting calls and approves those the runtime's rules let through. A rejected
 * token ends the coroutine from either request, while other failures become events and the next
 * round tries again.
 */
#include "agent/approval_loop.h"

#include <fmt/format.h>

namespace tessik::agent {

bool should_auto_approve(const runtime::ToolRuntime& runtime, const client::PendingApproval& approval) {
  return runtime.auto_approves(approval.tool, approval.risk);
}

support::awaitable<Unpaired> approval_loop(LoopContext& loop) {
  for (;;) {
    // The claim loop reports the pause; this one only waits it out.
    while (loop.runtime->kill_switch_active()) co_await loop.sleeper.sleep(kPauseStep);

    auto listed = co_await loop.client.pending_approvals(loop.token);
    if (!listed) {
      if (listed.failure().is_unauthorized()) co_return Unpaired{};
      loop.events.emit(
          Retrying{fmt::format("could not list approvals: {}", listed.failure().display()), kApprovalPeriod});
    } else {
      for (const auto& approval : *listed) {
        // Asked afresh for each entry, since the kill switch may go on while an earlier decision
        // is awaited.
        if (!should_auto_approve(*loop.runtime, approval)) continue;
        auto decided = co_await loop.client.decide(loop.token, approval.id, true);
        if (decided) {
          loop.events.emit(AutoApproved{approval.tool});
        } else if (decided.failure().is_unauthorized()) {
          co_return Unpaired{};
        } else {
          // The rest of the list is still tried; the delay reported is the sleep that ends the
          // round.
          loop.events.emit(Retrying{fmt::format("could not approve a read-only call: {}", decided.failure().display()),
                                    kApprovalPeriod});
        }
      }
    }
    co_await loop.sleeper.sleep(kApprovalPeriod);
  }
}

}  // namespace tessik::agent
