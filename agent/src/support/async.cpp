/*
 * Runs one io_context on a fixed set of named threads and implements the non-template waits. The
 * work guard keeps idle threads inside run() until stop() ends the loop and joins them. A
 * cancelled sleep throws a system_error, which is_cancellation tells apart from real failures.
 */
#include "support/async.h"

#include <pthread.h>

#include <boost/asio/error.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/system/system_error.hpp>

namespace tessik::support {

// Linux refuses a longer name outright instead of cutting it, hence the substr.
void set_thread_name(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

Runtime::Runtime(std::size_t threads, std::string thread_name) : work_(context_.get_executor()) {
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this, thread_name] {
      set_thread_name(thread_name);
      context_.run();
    });
  }
}

Runtime::~Runtime() { stop(); }

// Must not be called from one of the runtime's own threads, which would then join itself. A
// repeated call finds no threads left.
void Runtime::stop() {
  work_.reset();
  context_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

bool is_cancellation(const std::exception& e) {
  const auto* system = dynamic_cast<const boost::system::system_error*>(&e);
  // Timers and sockets report operation_aborted, channels channel_cancelled.
  return system && (system->code() == asio::error::operation_aborted ||
                    system->code() == asio::experimental::error::channel_cancelled);
}

awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

awaitable<bool> with_timeout(awaitable<void> task, std::chrono::steady_clock::duration limit) {
  // The bool only marks completion: an empty optional means the limit passed, while the task's own
  // exception still propagates.
  co_return (co_await with_timeout(detail::as_true(std::move(task)), limit)).has_value();
}

awaitable<void> SteadySleeper::sleep(std::chrono::milliseconds duration) { co_await sleep_for(duration); }

}  // namespace tessik::support
