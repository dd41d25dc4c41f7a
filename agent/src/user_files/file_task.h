// One blocking operation on the files folder, run on the blocking pool so it
// never holds an async worker.
#pragma once

#include <type_traits>
#include <utility>

#include "support/async.h"
#include "support/blocking.h"
#include "support/result.h"

namespace tessik::user_files {

// Runs `operation` (which returns a Result) on the pool and gives its result.
// A task that fails itself, by throwing, becomes "file task failed: {}"; a
// caller that is cancelled passes the cancellation on. Hand `operation` over
// as a named object: GCC 12 mishandles a lambda temporary passed straight to
// a coroutine's by-value parameter.
template <class F>
support::awaitable<std::invoke_result_t<F>> file_task(support::BlockingPool& pool, F operation) {
  return support::run_blocking_result(pool, std::move(operation), "file task failed");
}

}  // namespace tessik::user_files
