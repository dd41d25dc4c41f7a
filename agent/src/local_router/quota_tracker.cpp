/*
 * Tracks, per backend, how long it must be left alone and how much of its quota is used up.
 * Cooldowns, model locks and usage each sit behind their own mutex, and no method holds two at
 * once. Recording usage fills per-minute buckets, which headroom later sums into a share between 0
 * and 1. Time comes from the shared clock as milliseconds or as a minute number.
 */
#include "local_router/quota_tracker.h"

#include <algorithm>
#include <limits>

namespace tessik::local_router {

namespace {

constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

// Tests against kMax - b because a + b could itself wrap; a sum too large stays at kMax.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

// 1 - used / limit, for a limit that is set and not 0; else 1.
double factor(std::uint64_t used, const std::optional<std::uint64_t>& limit) {
  // A limit of 0 counts as no limit, which also keeps the division below from dividing by zero.
  if (!limit || *limit == 0) return 1.0;
  return std::max(0.0, 1.0 - static_cast<double>(used) / static_cast<double>(*limit));
}

}  // namespace

void QuotaTracker::set_cooldown(std::string_view backend, std::uint64_t ms) {
  const auto until = saturating_add(clock_->now_ms(), ms);
  std::lock_guard lock(cooldown_mutex_);
  // A shorter cooldown never cuts a longer one: with an end at 50,000 stored, a new end of 30,000
  // changes nothing.
  auto it = cooldowns_.find(backend);
  if (it == cooldowns_.end()) cooldowns_.emplace(std::string(backend), until);
  else it->second = std::max(it->second, until);
}

void QuotaTracker::lock_model(std::string_view backend, std::string_view model) {
  const auto until = saturating_add(clock_->now_ms(), kModelLockMs);
  std::lock_guard lock(lock_mutex_);
  auto it = model_locks_.find(backend);
  if (it == model_locks_.end()) it = model_locks_.emplace(std::string(backend), decltype(it->second){}).first;
  it->second.insert_or_assign(std::string(model), until);
}

std::uint64_t QuotaTracker::blocked_for_ms(std::string_view backend, std::string_view model) {
  const auto now = clock_->now_ms();
  std::uint64_t end = 0;
  {
    std::lock_guard lock(cooldown_mutex_);
    if (auto it = cooldowns_.find(backend); it != cooldowns_.end()) end = it->second;
  }
  {
    std::lock_guard lock(lock_mutex_);
    if (auto it = model_locks_.find(backend); it != model_locks_.end()) {
      if (auto m = it->second.find(model); m != it->second.end()) end = std::max(end, m->second);
    }
  }
  // The later end wins; the comparison keeps the unsigned subtraction from wrapping once that end
  // has passed.
  return end > now ? end - now : 0;
}

void QuotaTracker::record_usage(std::string_view backend, std::uint64_t tokens, std::uint64_t latency_ms) {
  const auto minute = clock_->now_ms() / kMinuteMs;
  std::lock_guard lock(usage_mutex_);
  auto it = usage_.find(backend);
  if (it == usage_.end()) it = usage_.emplace(std::string(backend), ConnectionUsage{}).first;
  auto& usage = it->second;
  auto& bucket = usage.buckets[minute];
  bucket.requests = saturating_add(bucket.requests, 1);
  bucket.tokens = saturating_add(bucket.tokens, tokens);
  // Keep the current minute and the 1,439 before it.
  std::erase_if(usage.buckets, [&](const auto& entry) { return minute >= saturating_add(entry.first, kDayMinutes); });
  const auto latency = static_cast<double>(latency_ms);
  // The first sample is taken whole, then each new one weighs a fifth: 100 followed by 200 gives
  // 120.
  usage.latency_ewma_ms = usage.latency_ewma_ms ? 0.2 * latency + 0.8 * *usage.latency_ewma_ms : latency;
}

std::optional<double> QuotaTracker::latency_ewma_ms(std::string_view backend) {
  std::lock_guard lock(usage_mutex_);
  const auto it = usage_.find(backend);
  if (it == usage_.end()) return std::nullopt;
  return it->second.latency_ewma_ms;
}

double QuotaTracker::headroom(std::string_view backend, const std::optional<QuotaLimits>& limits) {
  if (!limits) return 1.0;
  const auto minute = clock_->now_ms() / kMinuteMs;
  std::uint64_t requests = 0, tokens = 0, day_tokens = 0;
  {
    std::lock_guard lock(usage_mutex_);
    if (auto it = usage_.find(backend); it != usage_.end()) {
      for (const auto& [m, bucket] : it->second.buckets) {
        if (m == minute) {
          requests = bucket.requests;
          tokens = bucket.tokens;
        }
        // Old buckets are erased only when usage is recorded, so an idle backend may still hold
        // some that must not count.
        if (minute < saturating_add(m, kDayMinutes)) day_tokens = saturating_add(day_tokens, bucket.tokens);
      }
    }
  }
  // The tightest limit decides: 30 of 60 requests and 750 of 1,000 tokens give min(0.5, 0.25) =
  // 0.25.
  return std::min({std::min(1.0, factor(requests, limits->requests_per_minute)),
                   factor(tokens, limits->tokens_per_minute), factor(day_tokens, limits->tokens_per_day)});
}

}  // namespace tessik::local_router
