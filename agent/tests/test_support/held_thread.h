// Holding a thread where a test wants it: a place where a thread stops
// until the test lets it go on, and a busy thread whose queue fills up
// behind it. Waits that would hang fail the test instead.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <future>

#include "support/async.h"

namespace tessik::test {

// Waits for a one-shot signal.
inline void wait_for(std::future<void>& signal, const char* what) {
  if (signal.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << what << " never happened";
    std::terminate();  // the thread still refers to the test's objects
  }
  signal.get();
}

// Call it on the thread to hold: it returns once released.
class Hold {
 public:
  void operator()() {
    entered_.set_value();
    released_.wait();
  }
  void wait_entered() { wait_for(entered_future_, "the hold"); }
  void release() { release_.set_value(); }

 private:
  std::promise<void> entered_;
  std::future<void> entered_future_ = entered_.get_future();
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
};

// Keeps a pool of one thread busy until released, so that work handed to it
// waits in its queue.
class BusyThread {
 public:
  explicit BusyThread(support::BlockingPool& thread) : thread_(thread) {
    support::asio::post(thread_.executor(), [this] { hold_(); });
    hold_.wait_entered();
  }
  BusyThread(const BusyThread&) = delete;
  BusyThread& operator=(const BusyThread&) = delete;
  ~BusyThread() { release(); }

  void release() {
    if (!released_) hold_.release();
    released_ = true;
  }
  // Lets the thread go, and returns once everything queued behind it ran.
  void drain() {
    release();
    std::promise<void> done;
    auto finished = done.get_future();
    support::asio::post(thread_.executor(), [&done] { done.set_value(); });
    wait_for(finished, "the queued work");
  }

 private:
  support::BlockingPool& thread_;
  Hold hold_;
  bool released_ = false;
};

}  // namespace tessik::test
