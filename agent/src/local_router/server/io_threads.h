// The router's own threads: one io_context per thread, each run by that one
// thread alone. A connection, its buffers and its upstream connection stay
// on the thread that accepted it, so nothing on a request's way needs a lock
// or a hop to another thread.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "local_router/task.h"

namespace tessik::local_router::server {

// The CPUs this process may run on (what `taskset` allows), at least 1.
std::size_t usable_cpus();

class IoThreads {
 public:
  // `count` threads (0: one per usable CPU), each named `name`.
  IoThreads(std::size_t count, const std::string& name);
  // Stops every loop and joins the threads; handlers still queued are
  // destroyed with their contexts.
  ~IoThreads();
  IoThreads(const IoThreads&) = delete;
  IoThreads& operator=(const IoThreads&) = delete;

  std::size_t size() const { return loops_.size(); }
  IoExecutor executor(std::size_t index) {
    return asio::require(loops_[index]->context.get_executor(), asio::execution::allocator(FrameAllocator<void>()));
  }
  // True on thread `index` itself.
  bool on_thread(std::size_t index) const { return loops_[index]->thread.get_id() == std::this_thread::get_id(); }
  // True on any of these threads.
  bool on_any_thread() const;

  // Stops and joins the threads now (the destructor does it too).
  void stop();

 private:
  struct Loop {
    asio::io_context context{1};  // one thread runs it: no locking for a second
    asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
    std::thread thread;
  };
  std::vector<std::unique_ptr<Loop>> loops_;
};

}  // namespace tessik::local_router::server
