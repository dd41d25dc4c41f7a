// The approval loop: every 2 s, lists the calls waiting for a user decision
// in the cloud and approves on the user's behalf those that only read and
// that the local rules allow. Everything else is left for the user. While
// the kill switch is on it approves nothing and looks again every 500 ms.
#pragma once

#include "agent/loop_context.h"
#include "client/wire_records.h"
#include "support/awaitable.h"

namespace tessik::agent {

// Read-only in the cloud's statement and in the local catalogue, not the
// screenshot, no rule other than allow, and the kill switch off.
bool should_auto_approve(const runtime::ToolRuntime& runtime, const client::PendingApproval& approval);

// Ends only when the cloud rejects the token.
support::awaitable<Unpaired> approval_loop(LoopContext& loop);

}  // namespace tessik::agent
