/*
 * Puts a request's candidates in the order the fallback run tries them. `order_candidates` gives
 * each candidate a numeric key through `key_of`, where smaller means earlier, sorts the keys with
 * `before` and copies the candidates out in that order. Round robin then rotates the sorted list
 * by a per-label counter, the one piece of state that this code changes between requests.
 */
#include "local_router/strategies.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>

namespace tessik::local_router {

namespace {

struct Keyed {
  std::size_t position;
  double key;
  const RouteCandidate* candidate;
};

// Keys that compare equal, or where either is not a number, tie.
bool before(const Keyed& a, const Keyed& b) {
  // Both NaN checks must come first: NaN differs from everything, so without them it would skip
  // the tie-breaks on rank and position.
  if (!std::isnan(a.key) && !std::isnan(b.key) && a.key != b.key) return a.key < b.key;
  if (a.candidate->rank != b.candidate->rank) return a.candidate->rank < b.candidate->rank;
  return a.position < b.position;
}

double key_of(const RouteCandidate& c, Ordering ordering, OrderInputs& inputs) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  switch (ordering) {
    case Ordering::Priority:
    case Ordering::RoundRobin:
      return 0;
    case Ordering::Cheapest:
      // Below any sum of non-negative prices, so a local model goes ahead of a cloud model priced
      // at 0. Prices of 3 and 15 give 18; a candidate without a price gets infinity and goes last.
      if (c.local) return -1;
      return c.price ? c.price->input_per_mtok + c.price->output_per_mtok : kInf;
    case Ordering::Headroom: {
      std::optional<QuotaLimits> limits;
      if (auto it = inputs.limits.find(c.backend); it != inputs.limits.end()) limits = it->second;
      // Negated because smaller keys go first: headroom 0.9 becomes -0.9 and precedes -0.2.
      return -inputs.quota.headroom(c.backend, limits);
    }
    case Ordering::Latency:
      // A backend without a measured latency goes first.
      return inputs.quota.latency_ewma_ms(c.backend).value_or(-kInf);
  }
  return 0;
}

}  // namespace

Ordering ordering_of(RouterStrategy strategy) {
  switch (strategy) {
    case RouterStrategy::Priority:
      return Ordering::Priority;
    case RouterStrategy::RoundRobin:
      return Ordering::RoundRobin;
    case RouterStrategy::Cheapest:
      return Ordering::Cheapest;
    case RouterStrategy::Headroom:
      return Ordering::Headroom;
  }
  return Ordering::Priority;
}

std::uint64_t RotationCursor::take(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = counters_.find(label);
  if (it == counters_.end()) it = counters_.emplace(std::string(label), 0).first;
  return it->second++;  // unsigned: wraps at the largest value
}

std::vector<RouteCandidate> order_candidates(const std::vector<RouteCandidate>& candidates, Ordering ordering,
                                             OrderInputs inputs) {
  // The keys of a short list stay on the stack.
  constexpr std::size_t kInline = 16;
  std::array<Keyed, kInline> inline_keys;
  std::vector<Keyed> heap_keys;
  if (candidates.size() > kInline) heap_keys.resize(candidates.size());
  const std::span<Keyed> keyed(candidates.size() > kInline ? heap_keys.data() : inline_keys.data(), candidates.size());
  // A lone candidate needs no key, so the quota tracker is not asked.
  for (std::size_t i = 0; i < candidates.size(); ++i)
    keyed[i] = {i, candidates.size() > 1 ? key_of(candidates[i], ordering, inputs) : 0.0, &candidates[i]};

  // Insertion sort: the lists are short, and unlike the standard sorts it stays
  // well defined when a key that is not a number makes ties intransitive.
  for (std::size_t i = 1; i < keyed.size(); ++i) {
    const Keyed item = keyed[i];
    std::size_t j = i;
    while (j > 0 && before(item, keyed[j - 1])) {
      keyed[j] = keyed[j - 1];
      --j;
    }
    keyed[j] = item;
  }

  std::vector<RouteCandidate> out;
  out.reserve(keyed.size());
  for (const auto& k : keyed) out.push_back(*k.candidate);
  if (ordering == Ordering::RoundRobin && !out.empty()) {
    // With three candidates and a counter of 4, start is 4 % 3 = 1, so A B C becomes B C A. An
    // empty list would divide by zero, and does not advance the counter.
    const auto start = inputs.cursor.take(inputs.route_label) % out.size();
    std::rotate(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(start), out.end());
  }
  return out;
}

std::vector<RouteCandidate> keep_offline(const std::vector<RouteCandidate>& candidates) {
  std::vector<RouteCandidate> out;
  // An Ollama candidate on another host has `local` unset and is dropped, so the result may be
  // empty.
  for (const auto& c : candidates)
    if (c.backend == kOllamaConnectionId && c.local) out.push_back(c);
  return out;
}

}  // namespace tessik::local_router
