// Blocking work that answers with a Result, run on the blocking pool so it
// never holds an async worker, with a throw turned into an error sentence.
#pragma once

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "support/async.h"
#include "support/result.h"

namespace tessik::support {

// Awaits `work`; a throw other than a cancellation becomes the error
// "{failure}: {what it threw}" (such as "tool task failed: ..."), or the
// thrown text alone when `failure` is empty, and a cancellation passes on.
template <class T>
awaitable<Result<T>> failure_as_error(awaitable<T> work, std::string failure) {
  try {
    co_return co_await std::move(work);
  } catch (const std::exception& e) {
    if (is_cancellation(e)) throw;
    if (failure.empty()) co_return Error{e.what()};
    co_return fail("{}: {}", failure, e.what());
  }
}

// Runs `work` (which returns a Result) on the pool and gives its result.
// Work that fails itself, by throwing, becomes "{failure}: {what it threw}"
// (such as "tool task failed: ...", or the thrown text alone when `failure`
// is empty); a caller that is cancelled passes the cancellation on (the work
// runs to its end and its result is dropped). Hand `work` over as a named
// object: GCC 12 mishandles a lambda temporary passed straight to a
// coroutine's by-value parameter.
template <class F>
awaitable<std::invoke_result_t<F>> run_blocking_result(BlockingPool& pool, F work, std::string failure) {
  auto outcome = co_await failure_as_error(run_blocking(pool, std::move(work)), std::move(failure));
  if (!outcome) co_return std::move(outcome).take_error();
  co_return std::move(*outcome);
}

}  // namespace tessik::support
