// A lock-free single-producer, single-consumer ring of f32 samples: the
// microphone's audio thread pushes 16 kHz samples, the voice engine's thread
// drains them. Neither end ever waits; when the ring is full the newest
// samples of a push are lost and counted.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace tessik::voice {

struct Ring;

class SampleProducer {
 public:
  explicit SampleProducer(std::shared_ptr<Ring> ring) : ring_(std::move(ring)) {}
  // Writes what fits; the rest is added to the dropped count. The oldest
  // unread samples are never overwritten.
  void push(std::span<const float> samples);

 private:
  std::shared_ptr<Ring> ring_;
};

class SampleConsumer {
 public:
  explicit SampleConsumer(std::shared_ptr<Ring> ring) : ring_(std::move(ring)) {}
  // Appends every readable sample to `out` in order, frees their slots and
  // returns how many were appended.
  std::size_t drain_into(std::vector<float>& out);
  // How many samples were lost since the last call, and starts counting anew.
  std::uint64_t take_dropped();
  std::size_t capacity() const;

 private:
  std::shared_ptr<Ring> ring_;
};

// A ring of at least `wanted` samples (the next power of two, at least 2).
std::pair<SampleProducer, SampleConsumer> sample_ring(std::size_t wanted);

}  // namespace tessik::voice
