// The claim loop: long-polls the cloud for the tool calls addressed to this
// computer, runs each through the gate, uploads a screenshot where the call
// took one and posts every result. The gate decides a call handed out again
// (its result could not be posted, or the loop restarted while it ran): one
// that started to change something is refused, and the refusal is its
// result. A failed poll is retried forever, after 1 s doubling up to 30 s; a
// good poll resets the wait. While the kill switch is on it polls nothing
// and looks again every 500 ms, announcing the pause once and the
// resumption once.
#pragma once

#include "agent/loop_context.h"
#include "support/awaitable.h"

namespace tessik::agent {

// Ends only when the cloud rejects the token.
support::awaitable<Unpaired> claim_loop(LoopContext& loop);

// The next wait after a failed poll that waited `delay`.
std::chrono::milliseconds next_retry_delay(std::chrono::milliseconds delay);

}  // namespace tessik::agent
