/*
 * Runs a pass repeatedly on its own thread, with a condition variable as the timer so that stop()
 * can cut the wait short. The pass runs without mutex_, which guards only stopping_.
 */
#include "desktop/dictation/meter_thread.h"

#include <system_error>

namespace tessik::desktop::dictation {

std::unique_ptr<MeterThread> MeterThread::start(std::function<bool()> pass, std::chrono::milliseconds period) {
  std::unique_ptr<MeterThread> meter(new MeterThread());
  try {
    // The thread keeps a raw pointer to the object, so it must end before the object goes; the
    // destructor's stop() sees to that.
    meter->thread_ = std::thread([raw = meter.get(), pass = std::move(pass), period] { raw->run(pass, period); });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return meter;
}

MeterThread::~MeterThread() { stop(); }

void MeterThread::run(const std::function<bool()>& pass, std::chrono::milliseconds period) {
  while (pass()) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before waiting, so a stop made during the pass is not missed.
    if (wake_.wait_for(lock, period, [this] { return stopping_; })) return;
  }
}

void MeterThread::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (!thread_.joinable()) return;
  // From its own pass the thread cannot wait for itself; it ends right after.
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else
    thread_.join();
}

}  // namespace tessik::desktop::dictation
