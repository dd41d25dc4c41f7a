// Runs a coroutine on a runtime and waits for its value (or its exception).
#pragma once

#include <exception>
#include <future>

#include "support/async.h"

namespace tessik::test {

template <class T>
T run_async(support::Runtime& runtime, support::awaitable<T> task) {
  std::promise<T> promise;
  auto future = promise.get_future();
  support::asio::co_spawn(runtime.executor(), std::move(task), [&](std::exception_ptr e, T value) {
    if (e)
      promise.set_exception(e);
    else
      promise.set_value(std::move(value));
  });
  return future.get();
}

}  // namespace tessik::test
