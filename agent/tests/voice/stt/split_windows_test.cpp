#include "voice/stt/split_windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace tessik::voice {
namespace split_windows_test {

using Bounds = std::vector<std::pair<std::size_t, std::size_t>>;

Bounds bounds_of(std::span<const float> all, const std::vector<std::span<const float>>& pieces) {
  Bounds out;
  for (const auto& p : pieces) {
    const auto start = static_cast<std::size_t>(p.data() - all.data());
    out.emplace_back(start, start + p.size());
  }
  return out;
}

TEST(SplitWindows, CutsInTheMiddleOfTheQuietestFrame) {
  std::vector<float> quiet_at_40k(100000, 0.3f);
  std::fill(quiet_at_40k.begin() + 40000, quiet_at_40k.begin() + 41600, 0.0f);
  const std::vector<float> constant(100000, 0.3f);
  using Piece = std::pair<std::size_t, std::size_t>;
  struct Case {
    const std::vector<float>* samples;
    std::size_t window;
    std::optional<Bounds> all;   // every piece, when given
    std::optional<Piece> first;  // the first piece, when given
  };
  const std::vector<float> empty;
  const std::vector<float> exact(64000, 0.3f);
  const Case cases[] = {
      {&empty, 64000, Bounds{}, std::nullopt},
      {&exact, 64000, Bounds{{0, 64000}}, std::nullopt},
      {&quiet_at_40k, 64000, Bounds{{0, 40800}, {40800, 100000}}, std::nullopt},
      // A constant signal: the first frame of each search wins.
      {&constant, 3200, std::nullopt, Piece{0, 2400}},
      {&constant, 65600, std::nullopt, Piece{0, 2400}},
      // No frame fits after the start: cut at the window's end.
      {&constant, 1601, std::nullopt, Piece{0, 1601}},
  };
  for (const auto& c : cases) {
    const auto got = bounds_of(*c.samples, split_windows(*c.samples, c.window));
    if (c.all) {
      EXPECT_EQ(got, *c.all) << c.window;
    }
    if (c.first) {
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(got.front(), *c.first) << c.window;
    }
    // Every sample, in order, once; every piece within the window.
    std::size_t next = 0;
    for (const auto& [start, end] : got) {
      EXPECT_EQ(start, next);
      EXPECT_LE(end - start, c.window);
      next = end;
    }
    EXPECT_EQ(next, c.samples->size());
  }
}

}  // namespace split_windows_test
}  // namespace tessik::voice
