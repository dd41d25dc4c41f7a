#include "local_router/server/record_queue.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

#include "support/async.h"

namespace tessik::local_router::server {

RecordQueue::RecordQueue(std::shared_ptr<RequestLog> log, std::size_t capacity)
    : log_(std::move(log)),
      capacity_(capacity > 0 ? capacity : 1),
      batch_(std::min(kBatch, capacity_)),
      ring_(capacity_) {
  writer_ = std::thread([this] {
    support::set_thread_name("router-log");
    run();
  });
}

RecordQueue::~RecordQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_one();
  writer_.join();
}

void RecordQueue::push(const RequestRecord& record) {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [&] { return queued_ + in_writing_ < capacity_; });
  ring_[(head_ + queued_) % capacity_] = record;
  ++queued_;
  ++pushed_;
  if (queued_ + in_writing_ > high_water_) high_water_ = queued_ + in_writing_;
  // A writer busy with a batch finds the record when it is done; only an
  // idle one needs waking, or one gathering a batch that is now full.
  const bool wake = writer_waiting_ || (writer_gathering_ && queued_ == batch_);
  lock.unlock();
  if (wake) work_.notify_one();
}

void RecordQueue::flush() {
  std::unique_lock lock(mutex_);
  const auto target = pushed_;
  ++hurry_;
  work_.notify_one();
  written_.wait(lock, [&] { return done_ >= target; });
  --hurry_;
}

std::size_t RecordQueue::high_water() const {
  std::lock_guard lock(mutex_);
  return high_water_;
}

void RecordQueue::run() {
  // The batch being written: slots swapped out of the ring, so both keep
  // their texts' memory for the records to come.
  std::vector<RequestRecord> batch(capacity_);
  std::unique_lock lock(mutex_);
  for (;;) {
    writer_waiting_ = true;
    work_.wait(lock, [&] { return queued_ > 0 || stopping_; });
    writer_waiting_ = false;
    if (queued_ == 0) return;  // stopping, and everything is written
    // The records right behind the first join its batch.
    writer_gathering_ = true;
    work_.wait_for(lock, kGather, [&] { return queued_ >= batch_ || stopping_ || hurry_ > 0; });
    writer_gathering_ = false;
    const std::size_t count = queued_;
    for (std::size_t i = 0; i < count; ++i) std::swap(batch[i], ring_[(head_ + i) % capacity_]);
    head_ = (head_ + count) % capacity_;
    queued_ = 0;
    in_writing_ = count;
    lock.unlock();

    const std::span<const RequestRecord> records(batch.data(), count);
    Status written;
    try {
      written = log_->record_batch(records);
    } catch (const std::exception& e) {
      written = Error{e.what()};
    }
    if (!written) {
      // Each record of the batch went unwritten.
      for (std::size_t i = 0; i < count; ++i)
        std::fprintf(stderr, "local router: cannot write the request log: %s\n", written.error().c_str());
    }

    lock.lock();
    in_writing_ = 0;
    done_ += count;
    room_.notify_all();
    written_.notify_all();
  }
}

}  // namespace tessik::local_router::server
