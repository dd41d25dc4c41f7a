// One blocking step of a tool, run on the blocking pool so it never holds an
// async worker.
#pragma once

#include <exception>
#include <type_traits>
#include <utility>

#include "support/async.h"
#include "support/result.h"

namespace tessik::tools {

// Runs `step` (which returns a Result) on the pool and gives its result. A
// step that fails itself, by throwing, becomes "tool task failed: {}"; a
// caller that is cancelled passes the cancellation on (the step runs to its
// end and its result is dropped). Hand `step` over as a named object: GCC 12
// mishandles a lambda temporary passed straight to a coroutine parameter.
template <class F>
support::awaitable<std::invoke_result_t<F>> tool_task(support::BlockingPool& pool, F step) {
  try {
    co_return co_await support::run_blocking(pool, std::move(step));
  } catch (const std::exception& e) {
    if (support::is_cancellation(e)) throw;
    co_return fail("tool task failed: {}", e.what());
  }
}

}  // namespace tessik::tools
