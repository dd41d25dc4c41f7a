/*
 * Runs a fixed set of event loops, each on a thread of its own, from construction until stop().
 * The constructor builds the loops first and then starts the threads. The work guard in a loop
 * keeps run() from returning while nothing is queued, so stop() drops it before stopping the
 * context.
 */
#include "local_router/server/io_threads.h"

#include <sched.h>

#include "support/async.h"

namespace tessik::local_router::server {

std::size_t usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  const auto online = std::thread::hardware_concurrency();
  return online > 0 ? online : 1;
}

IoThreads::IoThreads(std::size_t count, const std::string& name) {
  if (count == 0) count = usable_cpus();
  loops_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) loops_.push_back(std::make_unique<Loop>());
  for (auto& loop : loops_) {
    loop->thread = std::thread([context = &loop->context, name] {
      support::set_thread_name(name);
      context->run();
    });
  }
}

IoThreads::~IoThreads() { stop(); }

bool IoThreads::on_any_thread() const {
  for (std::size_t i = 0; i < loops_.size(); ++i)
    if (on_thread(i)) return true;
  return false;
}

void IoThreads::stop() {
  for (auto& loop : loops_) {
    loop->work.reset();
    loop->context.stop();
  }
  // Joining starts once every loop has been told to stop, so they wind down together. A second
  // stop() finds nothing joinable. A loop's own thread must not call this, as it would join
  // itself.
  for (auto& loop : loops_)
    if (loop->thread.joinable()) loop->thread.join();
}

}  // namespace tessik::local_router::server
