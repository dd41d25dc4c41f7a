// Hands a file of the files folder to the desktop's default application
// (a web page to the browser), through the launcher.
#pragma once

#include <string>
#include <vector>

#include "support/awaitable.h"
#include "support/result.h"
#include "tools/launch.h"
#include "user_files/user_files.h"

namespace tessik::support {
class BlockingPool;
}

namespace tessik::user_files {

// The program that opens a file in its default application.
inline constexpr std::string_view kOpenProgram = "/usr/bin/xdg-open";

// `UserFiles::locate` on the blocking pool, as text: "file task failed: {}"
// when the task itself fails, "the file path is not valid UTF-8".
support::awaitable<Result<std::string>> locate_for_opening(support::BlockingPool& pool, UserFiles files,
                                                           std::string path);

// Finds the file, then starts xdg-open with its absolute path; the
// launcher's sentences name "/usr/bin/xdg-open".
template <tools::launch::Launcher L>
support::awaitable<Status> open_file(L& launcher, support::BlockingPool& pool, UserFiles files, std::string path) {
  auto located = co_await locate_for_opening(pool, std::move(files), std::move(path));
  if (!located) co_return std::move(located).take_error();
  // Built before the co_await: GCC 12 miscompiles a braced list inside one.
  std::vector<std::string> arguments;
  arguments.push_back(std::move(*located));
  co_return co_await launcher.launch(std::string(kOpenProgram), std::move(arguments));
}

}  // namespace tessik::user_files
