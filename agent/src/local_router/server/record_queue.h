// The request records on their way to the request log. Requests hand their
// record over and go on; a thread of its own ("router-log") takes everything
// queued at once and writes it as one batch, so the log's write and sync are
// paid once per batch however fast requests come. A batch waits a moment
// (`kGather`, or until `kBatch` records are there) for the records behind
// its first, so that requests coming one at a time share a sync too.
//
// The queue is bounded: a record waits for room when `capacity` records are
// queued or being written, so memory stays bounded and nothing is dropped
// when requests come faster than the disk syncs. Records not yet written
// are at most `capacity`: that is what a killed process can lose. Ending
// the queue writes everything queued first.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "local_router/request_log.h"

namespace tessik::local_router::server {

class RecordQueue {
 public:
  static constexpr std::size_t kCapacity = 512;
  static constexpr std::size_t kBatch = 256;
  static constexpr std::chrono::milliseconds kGather{20};

  explicit RecordQueue(std::shared_ptr<RequestLog> log, std::size_t capacity = kCapacity);
  // Writes what is still queued, then ends the thread.
  ~RecordQueue();
  RecordQueue(const RecordQueue&) = delete;
  RecordQueue& operator=(const RecordQueue&) = delete;

  // Queues a record, waiting while the queue is full. The record is copied
  // into a slot whose text keeps its memory from earlier records.
  void push(const RequestRecord& record);
  // Waits until every record pushed so far has been written (or failed);
  // the batch in the making goes at once.
  void flush();

  // The most records ever queued or in writing at once (for tests).
  std::size_t high_water() const;

 private:
  void run();

  const std::shared_ptr<RequestLog> log_;
  const std::size_t capacity_;
  const std::size_t batch_;  // records a batch waits for
  mutable std::mutex mutex_;
  std::condition_variable room_;     // producers wait here while full
  std::condition_variable work_;     // the writer waits here while empty
  std::condition_variable written_;  // flush waits here
  std::vector<RequestRecord> ring_;  // `capacity_` slots
  std::size_t head_ = 0;             // the oldest queued slot
  std::size_t queued_ = 0;
  std::size_t in_writing_ = 0;  // taken by the writer, not yet written
  std::size_t high_water_ = 0;
  std::uint64_t pushed_ = 0;
  std::uint64_t done_ = 0;  // written or failed
  bool writer_waiting_ = false;
  bool writer_gathering_ = false;
  std::size_t hurry_ = 0;  // flushes waiting
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace tessik::local_router::server
