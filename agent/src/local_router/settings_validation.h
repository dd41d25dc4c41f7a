// The checks every command that changes the router settings applies before
// anything is stored. Each returns the normalised value to store or a
// user-facing sentence. Loading a hand-edited file does not apply them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "local_router/settings.h"
#include "support/result.h"

namespace tessik::local_router {

inline constexpr std::uint32_t kMinPort = 1024;
inline constexpr std::uint32_t kMaxPort = 65535;
inline constexpr std::size_t kMaxLabelChars = 60;
inline constexpr std::size_t kMaxModelNameChars = 100;
inline constexpr std::size_t kMaxModels = 20;
inline constexpr double kMaxPrice = 100000;
inline constexpr std::uint64_t kMaxLimit = 1000000000;
inline constexpr std::size_t kMaxShownChars = 80;

Result<std::uint16_t> validate_port(std::uint32_t port);
// The trimmed label.
Result<std::string> validate_label(std::string_view text);
// 1 to 100 characters, each an ASCII letter or digit or one of . _ : / @ + -
// (no trimming).
bool is_valid_model_name(std::string_view name);
// The trimmed names without repeats, in first-seen order.
Result<std::vector<std::string>> validate_models(const std::vector<std::string>& models);
// Keys trimmed; each must name one of `models`.
Result<PriceMap> validate_prices(const std::vector<std::string>& models, const PriceMap& prices);
Result<QuotaLimits> validate_limits(const QuotaLimits& limits);
// "conn-" and the hex digits of 4 random bytes; uniqueness is the caller's.
Result<std::string> generate_connection_id();

// A text from the user shown back inside a sentence: control characters
// removed, cut to its first 80 characters.
std::string clean_for_display(std::string_view text);

}  // namespace tessik::local_router
