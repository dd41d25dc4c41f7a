/*
 * Carries samples between two threads through one shared array and two running counts: the
 * producer alone advances the write count, the consumer alone the read count. Each end publishes
 * its progress with a release store that the other end loads with acquire before touching the
 * slots. Samples that find no room go into a third count, which the consumer takes and clears.
 */
#include "voice/audio/sample_ring.h"

#include <algorithm>
#include <bit>

namespace tessik::voice {

struct Ring {
  // The capacity must be a power of two, as sample_ring makes it: only then is index & mask the
  // remainder, so that with 8 slots index 13 lands in slot 5.
  explicit Ring(std::size_t capacity) : slots(capacity, 0.0f), mask(capacity - 1) {}

  std::vector<float> slots;
  const std::uint64_t mask;
  // Each index on its own cache line: the two ends write different ones.
  alignas(64) std::atomic<std::uint64_t> read{0};
  alignas(64) std::atomic<std::uint64_t> write{0};
  alignas(64) std::atomic<std::uint64_t> dropped{0};
};

void SampleProducer::push(std::span<const float> samples) {
  Ring& ring = *ring_;
  const std::uint64_t write = ring.write.load(std::memory_order_relaxed);  // only this end writes it
  const std::uint64_t read = ring.read.load(std::memory_order_acquire);
  // The counts are not wrapped to the array, so equal counts mean empty and every slot can be
  // used. With 8 slots, read at 5 and write at 11, six samples are unread and 2 slots are free.
  const std::uint64_t free = read + ring.slots.size() - write;
  const std::uint64_t kept = std::min<std::uint64_t>(free, samples.size());
  // At most two runs: up to the end of the slots, then from the start.
  const std::uint64_t start = write & ring.mask;
  const std::uint64_t first = std::min<std::uint64_t>(kept, ring.slots.size() - start);
  std::copy_n(samples.data(), first, ring.slots.data() + start);
  std::copy_n(samples.data() + first, kept - first, ring.slots.data());
  // Stored after the copies, so a consumer that sees the new count also sees the samples.
  ring.write.store(write + kept, std::memory_order_release);
  if (samples.size() > kept) ring.dropped.fetch_add(samples.size() - kept, std::memory_order_relaxed);
}

std::size_t SampleConsumer::drain_into(std::vector<float>& out) {
  Ring& ring = *ring_;
  const std::uint64_t end = ring.write.load(std::memory_order_acquire);
  const std::uint64_t read = ring.read.load(std::memory_order_relaxed);  // only this end writes it
  const std::uint64_t count = end - read;
  const std::uint64_t start = read & ring.mask;
  const std::uint64_t first = std::min<std::uint64_t>(count, ring.slots.size() - start);
  out.reserve(out.size() + count);
  out.insert(out.end(), ring.slots.begin() + static_cast<std::ptrdiff_t>(start),
             ring.slots.begin() + static_cast<std::ptrdiff_t>(start + first));
  out.insert(out.end(), ring.slots.begin(), ring.slots.begin() + static_cast<std::ptrdiff_t>(count - first));
  // Given back only once the samples are copied out, since the producer may overwrite these slots
  // as soon as it sees the new count.
  ring.read.store(end, std::memory_order_release);
  return count;
}

std::uint64_t SampleConsumer::take_dropped() { return ring_->dropped.exchange(0, std::memory_order_relaxed); }

std::size_t SampleConsumer::capacity() const { return ring_->slots.size(); }

std::pair<SampleProducer, SampleConsumer> sample_ring(std::size_t wanted) {
  // Asking for 5000 gives 8192 slots; asking for 0 or 1 gives 2.
  const auto ring = std::make_shared<Ring>(std::bit_ceil(std::max<std::size_t>(2, wanted)));
  return {SampleProducer(ring), SampleConsumer(ring)};
}

}  // namespace tessik::voice
