// The order in which the fallback run tries a request's candidates. Every
// ordering is a stable sort by a key of its own, ties broken by the
// candidate's rank and then by the order the candidates were listed in.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_router/combo.h"
#include "local_router/quota_tracker.h"
#include "local_router/settings.h"

namespace tessik::local_router {

// One (backend, model) pair a request may be sent to.
struct RouteCandidate {
  std::optional<ModelPrice> price;  // the connection's price for the model; never for Ollama
  std::string backend;              // "ollama" or a cloud connection's id
  std::string model;
  // Lower is tried first when the keys tie: 0 for Ollama and position + 1 for
  // a cloud connection in the running backends; a combo's step index for the
  // candidates of a combo, so that its priority order is its step order.
  std::int32_t rank = 0;
  bool local = false;               // Ollama on a loopback address

  bool operator==(const RouteCandidate&) const = default;
};

// The four strategies a combo can name, and the latency ordering of the fast
// automatic route, which no combo can name.
enum class Ordering { Priority, RoundRobin, Cheapest, Headroom, Latency };

Ordering ordering_of(RouterStrategy strategy);

// One rotation counter per route label ("combo:{name}", ...), for round robin.
class RotationCursor {
 public:
  // The label's counter (0 the first time), then counts it up (wrapping).
  std::uint64_t take(std::string_view label);

 private:
  std::mutex mutex_;
  std::map<std::string, std::uint64_t, std::less<>> counters_;
};

struct OrderInputs {
  QuotaTracker& quota;
  RotationCursor& cursor;
  std::string_view route_label;
  // Backend key to its limits, for connections that set at least one.
  const std::map<std::string, QuotaLimits, std::less<>>& limits;
};

// A reordered copy; the input is left alone.
std::vector<RouteCandidate> order_candidates(const std::vector<RouteCandidate>& candidates, Ordering ordering,
                                             OrderInputs inputs);

// The "auto/offline" route: only the Ollama server on this computer.
std::vector<RouteCandidate> keep_offline(const std::vector<RouteCandidate>& candidates);

}  // namespace tessik::local_router
