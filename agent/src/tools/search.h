// spotlight_search: finds files and folders whose names or texts hold the
// query's words, inside the allowed folders only. On this computer there is
// no desktop search index to ask, so each allowed folder is walked (see
// platform/folder_search.h), bounded in entries, bytes and time.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "policy/folder_policy.h"
#include "support/awaitable.h"
#include "support/json_record.h"
#include "support/result.h"

namespace tessik::support {
class BlockingPool;
}

namespace tessik::tools::files {

inline constexpr std::size_t kMaxQueryChars = 200;
inline constexpr std::uint64_t kDefaultSearchResults = 20;
inline constexpr std::uint64_t kMaxSearchResults = 50;
// How long one search may take over all folders.
inline constexpr std::chrono::milliseconds kSearchTimeLimit = std::chrono::seconds(60);

struct SpotlightArgs {
  std::string query;
  std::uint64_t limit = kDefaultSearchResults;
};
inline auto json_schema(support::json::Tag<SpotlightArgs>) {
  namespace json = support::json;
  return json::record<SpotlightArgs>("SpotlightArgs", {.array_form = true}, json::field("query", &SpotlightArgs::query),
                                     json::field_or_default("limit", &SpotlightArgs::limit));
}

// Up to "limit" paths (20 unless given, 1 to 50), one per line, each inside
// an allowed folder and named once, in the order found; "(no matches)" when
// there is none. The folders are searched in the policy's order on the
// blocking pool; a search that is abandoned stops walking.
support::awaitable<Result<std::string>> spotlight_search(const nlohmann::json& args, const policy::Policy& folders,
                                                         support::BlockingPool& pool,
                                                         std::chrono::milliseconds time_limit = kSearchTimeLimit);

}  // namespace tessik::tools::files
