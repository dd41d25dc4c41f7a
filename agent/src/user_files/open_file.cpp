/*
 * Checks that a path names a regular file in the files folder, then has the launcher open it; a
 * path that cannot be located starts nothing.
 */
#include "user_files/open_file.h"

#include "support/text.h"
#include "user_files/file_task.h"

namespace tessik::user_files {

support::awaitable<Result<std::string>> locate_for_opening(support::BlockingPool& pool, UserFiles files,
                                                           std::string path) {
  // Owns both values, so the work on the pool borrows nothing from this coroutine.
  auto locate = [files = std::move(files), path = std::move(path)] { return files.locate(path); };
  Result<std::filesystem::path> located = co_await file_task(pool, std::move(locate));
  if (!located) co_return std::move(located).take_error();
  std::string file = located->native();
  // Segments that passed validation are plain ASCII, so bytes that fail here come from the
  // location of the files folder itself.
  if (!support::is_utf8(file)) co_return fail("the file path is not valid UTF-8");
  co_return file;
}

support::awaitable<Status> open_file(platform::Launcher& launcher, support::BlockingPool& pool, UserFiles files,
                                     std::string path) {
  auto located = co_await locate_for_opening(pool, std::move(files), std::move(path));
  if (!located) co_return std::move(located).take_error();
  // Built before the co_await: GCC 12 miscompiles a braced list inside one.
  std::vector<std::string> arguments;
  arguments.push_back(std::move(*located));
  co_return co_await launcher.launch(std::string(kOpenProgram), std::move(arguments));
}

}  // namespace tessik::user_files
