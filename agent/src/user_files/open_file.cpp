#include "user_files/open_file.h"

#include "support/async.h"
#include "support/text.h"

namespace tessik::user_files {

support::awaitable<Result<std::string>> locate_for_opening(support::BlockingPool& pool, UserFiles files,
                                                           std::string path) {
  try {
    // Handed over as a named object: GCC 12 mishandles a lambda temporary
    // passed straight to a coroutine's by-value parameter (the short string
    // it captured was left pointing into this frame).
    auto locate = [files = std::move(files), path = std::move(path)] { return files.locate(path); };
    Result<std::filesystem::path> located = co_await support::run_blocking(pool, std::move(locate));
    if (!located) co_return std::move(located).take_error();
    std::string file = located->native();
    if (!support::is_utf8(file)) co_return fail("the file path is not valid UTF-8");
    co_return file;
  } catch (const std::exception& e) {
    if (support::is_cancellation(e)) throw;
    co_return fail("file task failed: {}", e.what());
  }
}

}  // namespace tessik::user_files
