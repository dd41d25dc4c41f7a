// Per-backend rate-limit cool-downs, per-model locks after an upstream said
// the model does not exist, per-minute request and token counts for the
// quota headroom, and a smoothed latency. Expired cool-downs and locks stay in
// their maps and simply stop mattering; nothing runs in the background.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "local_router/settings.h"
#include "support/time.h"

namespace tessik::local_router {

class QuotaTracker {
 public:
  static constexpr std::uint64_t kModelLockMs = 600'000;
  static constexpr std::uint64_t kMinuteMs = 60'000;
  static constexpr std::uint64_t kDayMinutes = 1440;

  explicit QuotaTracker(std::shared_ptr<const support::Clock> clock) : clock_(std::move(clock)) {}

  // Cools the backend down until now + ms; a later end already set is kept.
  void set_cooldown(std::string_view backend, std::uint64_t ms);
  // Locks the model on the backend for ten minutes from now.
  void lock_model(std::string_view backend, std::string_view model);
  // Milliseconds until both the backend's cool-down and the model's lock are
  // over; 0 when neither is in force.
  std::uint64_t blocked_for_ms(std::string_view backend, std::string_view model);

  // Counts one finished request with its tokens in this minute and folds its
  // latency into the backend's average.
  void record_usage(std::string_view backend, std::uint64_t tokens, std::uint64_t latency_ms);
  std::optional<double> latency_ewma_ms(std::string_view backend);
  // 0 to 1: how much of the backend's quota is left; 1 without limits.
  double headroom(std::string_view backend, const std::optional<QuotaLimits>& limits);

 private:
  struct Bucket {
    std::uint64_t requests = 0;
    std::uint64_t tokens = 0;
  };
  struct ConnectionUsage {
    std::optional<double> latency_ewma_ms;
    std::map<std::uint64_t, Bucket> buckets;  // by minute number
  };

  std::shared_ptr<const support::Clock> clock_;
  std::mutex cooldown_mutex_;
  std::map<std::string, std::uint64_t, std::less<>> cooldowns_;
  std::mutex lock_mutex_;
  std::map<std::string, std::map<std::string, std::uint64_t, std::less<>>, std::less<>> model_locks_;
  std::mutex usage_mutex_;
  std::map<std::string, ConnectionUsage, std::less<>> usage_;
};

}  // namespace tessik::local_router
