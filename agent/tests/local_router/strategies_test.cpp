/*
 * Puts small lists of route candidates through order_candidates and compares the resulting model
 * names, one ordering at a time. The fixture holds what an ordering can depend on besides the
 * list: the usage tracker, the rotation counters and the quota limits by backend id. Tests record
 * usage or set limits first and order afterwards. The counters live as long as the fixture, so
 * later calls in a test continue from earlier ones, while GoogleTest builds a fresh fixture for
 * each test.
 */
#include "local_router/strategies.h"

#include <gtest/gtest.h>

namespace tessik::local_router {
namespace {

// Rank 0 puts Ollama ahead of the connections, which are numbered from 1, wherever the rank
// decides.
RouteCandidate ollama(std::string model, bool local = true) { return {std::nullopt, "ollama", model, 0, local}; }
// Connection n (numbered from 1 in settings order) serving `model`.
RouteCandidate cloud(int n, std::string model, std::optional<ModelPrice> price = std::nullopt) {
  // n serves as both id and rank, so usage and limits stored under "conn-2" apply to cloud(2,
  // ...).
  return {price, "conn-" + std::to_string(n), model, n, false};
}

// Candidates are named by their model for short tables.
std::vector<std::string> models(const std::vector<RouteCandidate>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.model);
  return out;
}

class StrategiesTest : public ::testing::Test {
 protected:
  // Declared before quota, whose initialiser reads it: members are initialised in declaration
  // order. No test moves the clock, so recorded usage does not age.
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>(5 * 60'000);
  QuotaTracker quota{clock};
  RotationCursor cursor;
  std::map<std::string, QuotaLimits, std::less<>> limits;

  std::vector<std::string> order(const std::vector<RouteCandidate>& list, Ordering ordering,
                                 std::string_view label = "combo:test") {
    return models(order_candidates(list, ordering, {quota, cursor, label, limits}));
  }
};

TEST_F(StrategiesTest, EachOrdering) {
  struct Case {
    const char* what;
    std::vector<RouteCandidate> candidates;
    Ordering ordering;
    std::vector<std::string> expected;
  };
  // Full ties keep the input order: in the first row the ranks are 2, 0, 1, 2, so a stays before
  // d. In the price row 1 + 20 = 21 loses to 3 + 15 = 18, although its input price is lower.
  const std::vector<Case> cases = {
      {"priority: Ollama, then connections in settings order, then listing order",
       {cloud(2, "a"), ollama("b"), cloud(1, "c"), cloud(2, "d")},
       Ordering::Priority,
       {"b", "c", "a", "d"}},
      {"cheapest: local Ollama beats any price",
       {cloud(1, "cheap", ModelPrice{0, 0}), ollama("local")},
       Ordering::Cheapest,
       {"local", "cheap"}},
      {"cheapest: the sum of input and output prices counts",
       {cloud(1, "one-twenty", ModelPrice{1, 20}), cloud(2, "three-fifteen", ModelPrice{3, 15})},
       Ordering::Cheapest,
       {"three-fifteen", "one-twenty"}},
      {"cheapest: unpriced after priced, ties by backend",
       {cloud(3, "unpriced-3"), cloud(2, "unpriced-2"), cloud(4, "priced", ModelPrice{50, 50})},
       Ordering::Cheapest,
       {"priced", "unpriced-2", "unpriced-3"}},
      {"cheapest: an Ollama server on another machine counts as unpriced",
       {ollama("remote", false), cloud(1, "priced", ModelPrice{1, 1})},
       Ordering::Cheapest,
       {"priced", "remote"}},
      {"a single candidate comes back as it is",
       {cloud(2, "only")},
       Ordering::Cheapest,
       {"only"}},
      {"no candidates", {}, Ordering::Headroom, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(order(c.candidates, c.ordering), c.expected) << c.what;
}

TEST_F(StrategiesTest, RoundRobinMovesTheStartPerRequestOnTheSameRoute) {
  // Sorted by rank this is a, b, c, and the rotation works on that order: counter values 0, 1, 2,
  // 3 modulo 3 give the starts a, b, c, a.
  const std::vector<RouteCandidate> list = {cloud(2, "c"), cloud(1, "b"), ollama("a")};
  const std::vector<std::vector<std::string>> expected = {
      {"a", "b", "c"}, {"b", "c", "a"}, {"c", "a", "b"}, {"a", "b", "c"}};
  for (const auto& e : expected) EXPECT_EQ(order(list, Ordering::RoundRobin, "combo:x"), e);
  // Another route keeps a counter of its own.
  EXPECT_EQ(order(list, Ordering::RoundRobin, "combo:y"), (std::vector<std::string>{"a", "b", "c"}));
  // An empty list leaves the counter alone.
  EXPECT_TRUE(order({}, Ordering::RoundRobin, "combo:x").empty());
  // Four requests on this route have gone before, so the counter is 4, and 4 mod 3 = 1 starts at
  // b.
  EXPECT_EQ(order(list, Ordering::RoundRobin, "combo:x"), (std::vector<std::string>{"b", "c", "a"}));
  // The five non-empty requests used the values 0 to 4, so the next one handed out is 5.
  EXPECT_EQ(cursor.take("combo:x"), 5u);
}

TEST_F(StrategiesTest, HeadroomPutsTheMostQuotaLeftFirst) {
  limits["conn-1"] = {10, std::nullopt, std::nullopt};
  limits["conn-2"] = {10, std::nullopt, std::nullopt};
  // One call uses up one of the 10 even with a token count of 0, so 1 - 5/10 = 0.5.
  for (int i = 0; i < 5; ++i) quota.record_usage("conn-1", 0, 10);  // headroom 0.5
  for (int i = 0; i < 2; ++i) quota.record_usage("conn-2", 0, 10);  // headroom 0.8
  quota.record_usage("conn-3", 1000, 10);                           // no limits: 1

  // Ollama has no limits either, so it ties with conn-3, and rank 0 goes before rank 3.
  EXPECT_EQ(order({cloud(1, "half"), cloud(2, "most"), cloud(3, "unlimited"), ollama("ollama")}, Ordering::Headroom),
            (std::vector<std::string>{"ollama", "unlimited", "most", "half"}));
}

TEST_F(StrategiesTest, LatencyPutsUnmeasuredBackendsFirstThenTheFastest) {
  quota.record_usage("conn-1", 0, 80);
  quota.record_usage("conn-2", 0, 50);
  // conn-3 has no measurement, and its two models share rank 3, so they keep their list order. The
  // third argument of record_usage is the latency, which puts 50 before 80.
  EXPECT_EQ(order({cloud(1, "slow"), cloud(2, "fast"), cloud(3, "new"), cloud(3, "new-too")}, Ordering::Latency),
            (std::vector<std::string>{"new", "new-too", "fast", "slow"}));
}

TEST_F(StrategiesTest, KeyThatIsNotANumberTies) {
  // Prices from a hand-edited file can add up to NaN (inf + -inf); such a key
  // ties with everything, and the order falls back to backend and position.
  const double inf = std::numeric_limits<double>::infinity();
  // The NaN candidate is listed first, so the result shows that the rank decided and not the input
  // position.
  EXPECT_EQ(order({cloud(2, "nan", ModelPrice{inf, -inf}), cloud(1, "cheap", ModelPrice{1, 1})}, Ordering::Cheapest),
            (std::vector<std::string>{"cheap", "nan"}));
}

TEST_F(StrategiesTest, InputIsLeftAloneAndOfflineKeepsLocalOllamaOnly) {
  const std::vector<RouteCandidate> list = {cloud(1, "c"), ollama("a"), ollama("remote", false), ollama("b")};
  const auto copy = list;
  (void)order_candidates(list, Ordering::Priority, {quota, cursor, "auto", limits});
  EXPECT_EQ(list, copy);
  // The cloud model and the Ollama entry with local set to false both drop out; the others keep
  // their order.
  EXPECT_EQ(models(keep_offline(list)), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ordering_of(RouterStrategy::Headroom), Ordering::Headroom);
  EXPECT_EQ(ordering_of(RouterStrategy::RoundRobin), Ordering::RoundRobin);
}

}  // namespace
}  // namespace tessik::local_router
