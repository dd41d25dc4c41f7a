// The thread of one recording's level meter. It calls its pass at once and
// then once a period until the pass answers false or the thread is stopped;
// stopping wakes it from its wait and waits for it to end, so whatever the
// pass uses outlives every call of it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tessik::desktop::dictation {

class MeterThread {
 public:
  // None when the system cannot start a thread: the recording then goes on
  // without a level.
  static std::unique_ptr<MeterThread> start(std::function<bool()> pass, std::chrono::milliseconds period);

  MeterThread(const MeterThread&) = delete;
  MeterThread& operator=(const MeterThread&) = delete;
  // Stops the thread and waits for it.
  ~MeterThread();

  // Ends the thread after its current pass, if one runs, and waits for it.
  // Never call it while holding a lock the pass takes.
  void stop();

 private:
  MeterThread() = default;
  void run(const std::function<bool()>& pass, std::chrono::milliseconds period);

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tessik::desktop::dictation
