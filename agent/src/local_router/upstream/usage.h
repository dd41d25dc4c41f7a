// Token usage as upstreams report it, in whole answers and in streams.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tessik::local_router::upstream {

struct TokenCounts {
  std::optional<std::uint64_t> input;
  std::optional<std::uint64_t> output;
};

// Reads "usage" (or "/message/usage"): "prompt_tokens" else "input_tokens",
// "completion_tokens" else "output_tokens"; only non-negative integers count.
TokenCounts usage_from_json(const nlohmann::json& value);

// The same for a whole answer's text; nothing when it is not JSON. Only the
// parts that can hold the counts are built.
TokenCounts usage_from_text(std::string_view text);

// Watches the relayed bytes of a stream passed through unchanged for the
// usage its "data:" lines report; later reports replace earlier ones.
class UsageTap {
 public:
  static constexpr std::size_t kMaxPendingBytes = 1024 * 1024;

  void feed(std::string_view bytes);
  const TokenCounts& counts() const { return counts_; }
  // Back to nothing seen, keeping its buffer.
  void reset() {
    counts_ = {};
    pending_.clear();
  }

 private:
  void line(std::string_view text);

  TokenCounts counts_;
  std::string pending_;
};

}  // namespace tessik::local_router::upstream
