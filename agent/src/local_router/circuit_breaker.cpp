/*
 * Holds one entry per backend that has failed in a way that counts, and answers from it whether a
 * request may go out. A caller asks can_attempt(), sends its request and then reports through
 * record_failure() or record_success(). A backend without an entry is closed. One mutex covers
 * each public call, so a state change and the answer drawn from it cannot be split by another
 * thread.
 */
#include "local_router/circuit_breaker.h"

#include <algorithm>
#include <limits>

namespace tessik::local_router {

namespace {

// Compares with max - b, which cannot wrap, before adding. A deadline near the end of the range
// stays at the maximum instead of wrapping to a time in the past.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

// The deadline itself counts as passed: with open_until 60000, now 60000 already gives half-open.
void CircuitBreaker::refresh(Entry& entry, std::uint64_t now) {
  if (entry.state == BreakerState::Open && entry.open_until <= now) entry.state = BreakerState::HalfOpen;
}

std::uint64_t CircuitBreaker::wait_of(const Entry& entry, std::uint64_t now) {
  switch (entry.state) {
    case BreakerState::Closed:
      return 0;
    case BreakerState::Open:
      return entry.open_until - now;  // refresh() left it open only while open_until > now
    case BreakerState::HalfOpen:
      if (!entry.probe) return 0;
      // A probe that never reports back is given up after the base open time.
      const auto free_at = saturating_add(*entry.probe, kBaseOpenMs);
      // A probe granted at 100000 gives free_at 160000, so the wait is 30000 at 130000 and 0 from
      // 160000 on.
      return free_at > now ? free_at - now : 0;
  }
  return 0;
}

std::uint64_t CircuitBreaker::retry_in_ms(std::string_view backend) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(backend);
  if (it == entries_.end()) return 0;
  const auto now = clock_->now_ms();
  refresh(it->second, now);
  return wait_of(it->second, now);
}

bool CircuitBreaker::can_attempt(std::string_view backend) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(backend);
  if (it == entries_.end()) return true;
  const auto now = clock_->now_ms();
  auto& entry = it->second;
  refresh(entry, now);
  if (wait_of(entry, now) != 0) return false;
  // Overwrites the time of a probe that was given up. A closed entry below the threshold passes
  // without a mark.
  if (entry.state == BreakerState::HalfOpen) entry.probe = now;
  return true;
}

void CircuitBreaker::record_failure(std::string_view backend, FailureKind kind) {
  std::lock_guard lock(mutex_);
  const auto now = clock_->now_ms();
  auto it = entries_.find(backend);

  switch (kind) {
    case FailureKind::AuthRejected: {
      if (it == entries_.end()) it = entries_.emplace(std::string(backend), Entry{}).first;
      auto& entry = it->second;
      // Applies in every state, so an entry that is already open starts a new full wait.
      entry.state = BreakerState::Open;
      entry.open_ms = kMaxOpenMs;
      entry.open_until = saturating_add(now, kMaxOpenMs);
      entry.probe.reset();
      return;
    }
    case FailureKind::Counted: {
      if (it == entries_.end()) it = entries_.emplace(std::string(backend), Entry{}).first;
      auto& entry = it->second;
      refresh(entry, now);
      switch (entry.state) {
        case BreakerState::Closed:
          entry.failures = entry.failures == std::numeric_limits<std::uint32_t>::max() ? entry.failures
                                                                                        : entry.failures + 1;
          if (entry.failures >= kThreshold) {
            entry.state = BreakerState::Open;
            entry.open_ms = kBaseOpenMs;
            entry.open_until = saturating_add(now, kBaseOpenMs);
            entry.probe.reset();
          }
          break;
        case BreakerState::HalfOpen:
          // The probe failed (or the wait was over anyway): reopen for twice as long, up to the longest time.
          entry.state = BreakerState::Open;
          // From 60000 the waits run 120000, 240000, 480000 and then 900000, since 960000 is over
          // the cap.
          entry.open_ms = std::min(kMaxOpenMs, saturating_add(entry.open_ms, entry.open_ms));
          entry.open_until = saturating_add(now, entry.open_ms);
          entry.probe.reset();
          break;
        case BreakerState::Open:
          break;  // still waiting: nothing changes
      }
      return;
    }
    // These kinds create no entry, and an existing one keeps its state, count and deadline.
    case FailureKind::RateLimited:
    case FailureKind::ModelMissing:
    case FailureKind::Other:
      // Not the backend's fault: the backend may be probed again at once.
      if (it != entries_.end()) it->second.probe.reset();
      return;
  }
}

void CircuitBreaker::record_success(std::string_view backend) {
  std::lock_guard lock(mutex_);
  // Dropping the entry also resets the doubled open time, so the next trip starts at kBaseOpenMs
  // again.
  if (auto it = entries_.find(backend); it != entries_.end()) entries_.erase(it);
}

BreakerState CircuitBreaker::state(std::string_view backend) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(backend);
  if (it == entries_.end()) return BreakerState::Closed;
  // May move the entry to half-open, but grants no probe.
  refresh(it->second, clock_->now_ms());
  return it->second.state;
}

}  // namespace tessik::local_router
