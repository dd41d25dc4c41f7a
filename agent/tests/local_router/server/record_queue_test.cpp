// The request records' way to the request log: a burst that comes faster
// than the log can sync waits for room instead of being dropped or piling
// up, and ending the queue writes whatever is still queued.
#include "local_router/server/record_queue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessik::local_router::server {
namespace {

// A log whose batches wait for the test to let each one through, standing
// in for a sync that takes its time.
class GatedLog final : public RequestLog {
 public:
  Status record(const RequestRecord& record) override { return record_batch({&record, 1}); }

  Status record_batch(std::span<const RequestRecord> records) override {
    std::unique_lock lock(mutex_);
    ++batches_entered_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return batches_allowed_ >= batches_entered_; });
    for (const auto& r : records) written_.push_back(r.id);
    changed_.notify_all();
    return {};
  }

  // Waits until the writer is inside batch number `n` (from 1), or until
  // `total` records are written; false in the second case.
  bool wait_entered(std::size_t n, std::size_t total = SIZE_MAX) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return batches_entered_ >= n || written_.size() >= total; });
    return batches_entered_ >= n;
  }
  void allow(std::size_t batches) {
    std::lock_guard lock(mutex_);
    batches_allowed_ += batches;
    changed_.notify_all();
  }
  void allow_all() { allow(1'000'000); }
  std::vector<std::string> written() {
    std::lock_guard lock(mutex_);
    return written_;
  }
  std::size_t entered() {
    std::lock_guard lock(mutex_);
    return batches_entered_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t batches_entered_ = 0;
  std::size_t batches_allowed_ = 0;
  std::vector<std::string> written_;
};

RequestRecord numbered(int producer, int n) {
  RequestRecord r;
  r.id = "p" + std::to_string(producer) + "-" + std::to_string(n);
  return r;
}

TEST(RecordQueue, ABurstFasterThanTheLogWaitsForRoomAndLosesNothing) {
  constexpr std::size_t kCapacity = 8;
  constexpr int kProducers = 4;
  constexpr int kEach = 100;
  auto log = std::make_shared<GatedLog>();
  {
    RecordQueue queue(log, kCapacity);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
      producers.emplace_back([&, p] {
        for (int n = 0; n < kEach; ++n) queue.push(numbered(p, n));
      });
    // The log lets one batch through at a time while the producers push as
    // fast as they can; the queue never holds more than its capacity.
    for (std::size_t batch = 1; log->wait_entered(batch, kProducers * kEach); ++batch) {
      EXPECT_LE(queue.high_water(), kCapacity);
      log->allow(1);
    }
    for (auto& t : producers) t.join();
    log->allow_all();
    queue.flush();
    EXPECT_LE(queue.high_water(), kCapacity);
    EXPECT_GT(log->entered(), 1u);
  }
  const auto written = log->written();
  ASSERT_EQ(written.size(), static_cast<std::size_t>(kProducers * kEach));
  // Each once, and each producer's records in the order it pushed them.
  std::vector<int> next(kProducers, 0);
  for (const auto& id : written) {
    const int p = id[1] - '0';
    EXPECT_EQ(id, numbered(p, next[p]).id);
    ++next[p];
  }
}

TEST(RecordQueue, EndingTheQueueWritesWhatIsStillQueued) {
  auto log = std::make_shared<GatedLog>();
  auto queue = std::make_unique<RecordQueue>(log, 16);
  for (int n = 0; n < 10; ++n) queue->push(numbered(0, n));
  log->wait_entered(1);  // the first batch is being written, the rest wait
  std::thread ending([&] { queue.reset(); });
  log->allow_all();
  ending.join();
  const auto written = log->written();
  ASSERT_EQ(written.size(), 10u);
  for (int n = 0; n < 10; ++n) EXPECT_EQ(written[static_cast<std::size_t>(n)], numbered(0, n).id);
}

}  // namespace
}  // namespace tessik::local_router::server
