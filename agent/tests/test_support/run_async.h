// Runs a coroutine on a runtime and waits for its value (or its exception).
#pragma once

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <type_traits>

#include <gtest/gtest.h>

#include "support/async.h"

namespace tessik::test {

// Starts a coroutine on the runtime and returns at once; the future holds its
// value (or its exception) once it completes. Works for values without a
// default constructor, such as Result<std::string>.
template <class T>
std::future<T> start_async(support::Runtime& runtime, support::awaitable<T> task) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  auto body = [](support::awaitable<T> task, std::shared_ptr<std::promise<T>> promise) -> support::awaitable<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        promise->set_value();
      } else {
        promise->set_value(co_await std::move(task));
      }
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  };
  support::asio::co_spawn(runtime.executor(), body(std::move(task), promise), support::asio::detached);
  return future;
}

// Runs a coroutine on a runtime and waits for its value (or its exception).
template <class T>
T run_async(support::Runtime& runtime, support::awaitable<T> task) {
  return start_async(runtime, std::move(task)).get();
}

// The future's value; a test that would otherwise hang fails instead.
template <class T>
T get_within(std::future<T>& future, std::chrono::seconds limit = std::chrono::seconds(30)) {
  if (future.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "the task did not complete within " << limit.count() << " s";
    std::terminate();  // the task still refers to the test's objects
  }
  return future.get();
}

}  // namespace tessik::test
