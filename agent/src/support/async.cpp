#include "support/async.h"

#include <pthread.h>

#include <boost/asio/error.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/system/system_error.hpp>

namespace tessik::support {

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
  using namespace asio::experimental::awaitable_operators;
  const auto now = std::chrono::steady_clock::now();
  if (limit >= std::chrono::steady_clock::time_point::max() - now) {
    co_await std::move(task);
    co_return true;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto raced = co_await (std::move(task) || timer.async_wait(asio::use_awaitable));
  co_return raced.index() == 0;
}

awaitable<void> SteadySleeper::sleep(std::chrono::milliseconds duration) { co_await sleep_for(duration); }

}  // namespace tessik::support
