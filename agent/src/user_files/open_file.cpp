#include "user_files/open_file.h"

#include "support/text.h"
#include "user_files/file_task.h"

namespace tessik::user_files {

support::awaitable<Result<std::string>> locate_for_opening(support::BlockingPool& pool, UserFiles files,
                                                           std::string path) {
  auto locate = [files = std::move(files), path = std::move(path)] { return files.locate(path); };
  Result<std::filesystem::path> located = co_await file_task(pool, std::move(locate));
  if (!located) co_return std::move(located).take_error();
  std::string file = located->native();
  if (!support::is_utf8(file)) co_return fail("the file path is not valid UTF-8");
  co_return file;
}

}  // namespace tessik::user_files
