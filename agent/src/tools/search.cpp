/*
 * Finds matching paths by walking the allowed folders on a blocking pool while a timer runs
 * against the walk. spotlight_search checks the arguments, then hands collect to the pool with its
 * own copies of the folders, terms and limit. The two sides share just the search budget, whose
 * stop flag tells the walk to give up once the call has ended. Results come back as one text, or
 * as an error when the timer wins.
 */
#include "tools/search.h"

#include <limits.h>
#include <stdlib.h>

#include <memory>
#include <vector>

#include "platform/folder_search.h"
#include "support/async.h"
#include "support/blocking.h"
#include "support/text.h"
#include "tools/arguments.h"

namespace tessik::tools::files {

namespace fs = std::filesystem;

namespace {

using boost::asio::experimental::awaitable_operators::operator||;

std::optional<fs::path> real_path(const fs::path& path) {
  // With a null buffer realpath allocates the result with malloc, so it must be released with
  // free. It fails for a path that no longer exists, and collect then skips that path.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return fs::path(resolved.get());
}

// Two paths are the same when each lies within the other, which keeps equality in line with the
// policy's own comparison.
bool same_path(const fs::path& a, const fs::path& b) { return policy::is_within(a, b) && policy::is_within(b, a); }

// The blocking part: every folder in turn until `limit` results are kept.
// A path is kept when its canonical form lies inside an allowed folder and
// names no path kept before, as the walk printed it.
std::vector<std::string> collect(const policy::Policy& folders, const platform::SearchQuery& query, std::uint64_t limit,
                                 platform::SearchBudget& budget) {
  std::vector<std::string> kept;
  std::vector<fs::path> kept_canonical;
  for (const auto& folder : folders.folders()) {
    // Returning false from the callback ends just the current folder's walk, so the limit is
    // tested again here before the next one.
    if (kept.size() >= limit) break;
    platform::search_folder(folder, query, budget, [&](const fs::path& found) {
      const auto real = real_path(found);
      // Links are resolved first, so a link inside an allowed folder that points outside is left
      // out. Returning true skips the path and goes on.
      if (!real || !folders.allows(*real)) return true;
      // Nested allowed folders such as /a and /a/b reach the same file twice. A linear look is
      // enough, as at most 50 paths are kept.
      for (const auto& earlier : kept_canonical)
        if (same_path(*real, earlier)) return true;
      kept.push_back(support::decode_utf8_lossy(found.native()));
      kept_canonical.push_back(*real);
      return kept.size() < limit;
    });
    if (budget.stop.load()) break;
  }
  return kept;
}

// Stops the walk when the search is abandoned (the call was stopped).
struct StopOnExit {
  std::shared_ptr<platform::SearchBudget> budget;
  // Runs however the coroutine ends, also when its frame is destroyed while waiting. The walk
  // holds its own share of the budget, so the flag exists whichever side finishes last.
  ~StopOnExit() { budget->stop = true; }
};

support::awaitable<std::monostate> expiry(std::chrono::milliseconds limit) {
  co_await support::sleep_for(limit);
  co_return std::monostate{};
}

// The walk against the time limit: the walk's results, or nothing in time.
template <class Walk>
support::awaitable<std::variant<std::vector<std::string>, std::monostate>> walk_within(
    support::BlockingPool& pool, Walk walk, std::chrono::milliseconds time_limit) {
  // The order of the operands sets the variant's index: 0 for the walk, 1 for the time limit.
  co_return co_await (support::run_blocking(pool, std::move(walk)) || expiry(time_limit));
}

}  // namespace

support::awaitable<Result<std::string>> spotlight_search(const nlohmann::json& args, const policy::Policy& folders,
                                                         support::BlockingPool& pool,
                                                         std::chrono::milliseconds time_limit) {
  const auto parsed = TESSIK_CO_TRY(parse<SpotlightArgs>(args));
  const auto query = TESSIK_CO_TRY(bounded("query", parsed.query, kMaxQueryChars));
  if (parsed.limit < 1 || parsed.limit > kMaxSearchResults)
    co_return fail("invalid arguments: limit must be between 1 and {}", kMaxSearchResults);
  // front() needs a non-empty query, which bounded has ensured. It sees the trimmed text, so " -x"
  // is refused too.
  if (query.front() == '-') co_return fail("invalid arguments: query must not start with '-'");
  if (folders.folders().empty()) co_return fail("no folders are allowed on this Mac; add one in Tessik first");

  auto budget = std::make_shared<platform::SearchBudget>();
  const StopOnExit stop_on_exit{budget};
  // Captured by value, because the walk runs on a pool thread and may outlast this call's
  // references.
  auto walk = [folders, terms = platform::SearchQuery::parse(query), limit = parsed.limit, budget] {
    return collect(folders, terms, limit, *budget);
  };
  auto outcome = co_await support::failure_as_error(support::on_strand(walk_within(pool, std::move(walk), time_limit)),
                                                    "tool task failed");
  if (!outcome) co_return std::move(outcome).take_error();
  // On a timeout, paths found so far are not returned.
  if (outcome->index() == 1) co_return fail("Spotlight search timed out");
  const auto& kept = std::get<0>(*outcome);
  if (kept.empty()) co_return std::string("(no matches)");
  std::string out;
  for (const auto& line : kept) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  co_return out;
}

}  // namespace tessik::tools::files
