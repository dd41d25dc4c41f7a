// Hands a file of the files folder to the desktop's default application
// (a web page to the browser), through the launcher.
#pragma once

#include <string>

#include "support/async.h"
#include "support/result.h"
#include "support/text.h"
#include "tools/launch.h"
#include "user_files/user_files.h"

namespace tessik::user_files {

// The program that opens a file in its default application.
inline constexpr std::string_view kOpenProgram = "/usr/bin/xdg-open";

// Finds the file on the blocking pool, then starts xdg-open with its
// absolute path; the launcher's sentences name "/usr/bin/xdg-open".
template <tools::launch::Launcher L>
support::awaitable<Status> open_file(L& launcher, support::BlockingPool& pool, UserFiles files, std::string path) {
  Result<std::filesystem::path> located = fail("file task failed: the task did not run");
  try {
    located = co_await support::run_blocking(pool, [files, path] { return files.locate(path); });
  } catch (const std::exception& e) {
    co_return fail("file task failed: {}", e.what());
  }
  if (!located) co_return std::move(located).take_error();
  if (!support::is_utf8(located->native())) co_return fail("the file path is not valid UTF-8");
  co_return co_await launcher.launch(std::string(kOpenProgram), {located->native()});
}

}  // namespace tessik::user_files
