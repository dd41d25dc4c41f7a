// Runs window work on the main thread for a caller on another thread and
// hands its result back. The caller waits, but never forever: once the
// event loop has ended nothing runs posted work any more.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>

#include "desktop/platform/main_thread.h"
#include "support/result.h"

namespace tessik::desktop::pointer_overlay {

inline constexpr std::chrono::seconds kMainThreadLimit{5};

// Runs `work` at once on the main thread itself, else posts it and waits
// for it; "the window system did not answer" after `limit`.
template <class T>
Result<T> call_on_main_thread(platform::MainThread& main, std::function<Result<T>()> work,
                              std::chrono::milliseconds limit = kMainThreadLimit) {
  if (main.is_current()) return work();
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto future = promise->get_future();
  main.post([promise, work = std::move(work)] { promise->set_value(work()); });
  if (future.wait_for(limit) != std::future_status::ready) return fail("the window system did not answer");
  return future.get();
}

}  // namespace tessik::desktop::pointer_overlay
