/*
 * Checks a bounded queue of float samples split into a producer half and a consumer half. Inputs
 * count upward, so a gap, a swap or a repeat shows in the values. Most tests work on one thread;
 * the last puts the producer on a second one and accounts for samples dropped when the ring is
 * full.
 */
#include "voice/audio/sample_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tessik::voice {
namespace {

std::vector<float> ring_counting(float from, std::size_t n) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = from + float(i);
  return out;
}

TEST(SampleRing, CapacityIsTheNextPowerOfTwo) {
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 4}, {32000, 32768}, {32768, 32768}};
  for (auto [wanted, capacity] : cases) EXPECT_EQ(sample_ring(wanted).second.capacity(), capacity) << wanted;
}

TEST(SampleRing, AFullRingKeepsTheOldestAndCountsTheRest) {
  auto [producer, consumer] = sample_ring(8);
  producer.push(ring_counting(0, 4));
  producer.push(ring_counting(100, 10));  // 4 slots free: 4 kept, 6 dropped
  // The value already present shows that draining appends instead of replacing.
  std::vector<float> out = {-1.0f};
  EXPECT_EQ(consumer.drain_into(out), 8u);
  std::vector<float> expected = {-1.0f, 0, 1, 2, 3, 100, 101, 102, 103};
  EXPECT_EQ(out, expected);
  EXPECT_EQ(consumer.take_dropped(), 6u);
  EXPECT_EQ(consumer.take_dropped(), 0u);
  EXPECT_EQ(consumer.drain_into(out), 0u);  // empty: nothing appended
  EXPECT_EQ(out.size(), expected.size());
}

TEST(SampleRing, KeepsOrderAcrossTheEndOfTheSlots) {
  auto [producer, consumer] = sample_ring(16);
  std::vector<float> got;
  float next = 0;
  // Draining after each push leaves room for the next, even the one of 16 that fills the ring. The
  // third push crosses the end: 5 + 9 + 3 = 17.
  for (std::size_t n : {5, 9, 3, 16, 1, 11, 7, 13}) {
    producer.push(ring_counting(next, n));
    next += float(n);
    consumer.drain_into(got);
  }
  EXPECT_EQ(got, ring_counting(0, std::size_t(next)));
  EXPECT_EQ(consumer.take_dropped(), 0u);
}

TEST(SampleRing, OneProducerAndOneConsumerOnTwoThreads) {
  auto [producer, consumer] = sample_ring(256);
  constexpr std::size_t kTotal = 200000;
  std::atomic<bool> done{false};
  std::thread writer([&, p = std::move(producer)]() mutable {
    // A float holds whole numbers exactly up to 2^24, so 200000 distinct values stay distinct.
    for (std::size_t at = 0; at < kTotal; at += 50) p.push(ring_counting(float(at), 50));
    done = true;
  });
  std::vector<float> got;
  while (!done.load()) consumer.drain_into(got);
  writer.join();
  // Samples pushed after the loop's last drain are still in the ring. Joining first makes this
  // drain and the drop count final.
  consumer.drain_into(got);
  // Whatever was lost was lost whole at the newest end of a push; what
  // arrived is in order and every sample arrived once or was counted.
  EXPECT_EQ(got.size() + consumer.take_dropped(), kTotal);
  for (std::size_t i = 1; i < got.size(); ++i) ASSERT_LT(got[i - 1], got[i]) << i;
}

}  // namespace
}  // namespace tessik::voice
