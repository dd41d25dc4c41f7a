#include "support/async.h"

#include <pthread.h>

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

awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

awaitable<void> SteadySleeper::sleep(std::chrono::milliseconds duration) { co_await sleep_for(duration); }

}  // namespace tessik::support
