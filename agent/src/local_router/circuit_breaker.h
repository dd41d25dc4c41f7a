// The circuit breaker: per backend ("ollama" or a cloud connection's id),
// whether recent failures have taken it out of service and until when.
// Nothing runs in the background: an open breaker turns half-open when it is
// next looked at after its open time has passed, and then lets exactly one
// request through as the probe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "support/time.h"

namespace tessik::local_router {

enum class BreakerState { Closed, Open, HalfOpen };

// How the fallback run classifies one failed attempt.
enum class FailureKind : std::uint8_t {
  AuthRejected,  // 401, 402, 403: open at once for the longest time
  Counted,       // 408, 5xx, retryable network failures, broken streams
  RateLimited,   // 429 (the quota tracker cools the backend down)
  ModelMissing,  // 404 (the quota tracker locks the model)
  Other,
};

class CircuitBreaker {
 public:
  static constexpr std::uint64_t kBaseOpenMs = 60'000;
  static constexpr std::uint64_t kMaxOpenMs = 900'000;
  static constexpr std::uint32_t kThreshold = 3;

  explicit CircuitBreaker(std::shared_ptr<const support::Clock> clock) : clock_(std::move(clock)) {}

  // Milliseconds until the backend may be tried; 0 means now.
  std::uint64_t retry_in_ms(std::string_view backend);
  // True when the backend may be tried now. A half-open backend grants the
  // probe to the caller that gets true, under the same lock, so no second
  // caller gets through until the probe reports or `kBaseOpenMs` passes.
  bool can_attempt(std::string_view backend);
  void record_failure(std::string_view backend, FailureKind kind);
  // Forgets the backend's failures: closed, nothing counted.
  void record_success(std::string_view backend);

  // The backend's state as of now (for status and tests).
  BreakerState state(std::string_view backend);

 private:
  struct Entry {
    std::optional<std::uint64_t> probe;  // when the current probe was granted
    std::uint64_t open_ms = kBaseOpenMs;
    std::uint64_t open_until = 0;
    std::uint32_t failures = 0;
    BreakerState state = BreakerState::Closed;
  };

  // Turns an open entry whose time has passed half-open.
  static void refresh(Entry& entry, std::uint64_t now);
  static std::uint64_t wait_of(const Entry& entry, std::uint64_t now);

  std::shared_ptr<const support::Clock> clock_;
  std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace tessik::local_router
