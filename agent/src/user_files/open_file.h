// Hands a file of the files folder to the desktop's default application
// (a web page to the browser), through the launcher.
#pragma once

#include <string>
#include <vector>

#include "platform/launcher.h"
#include "support/awaitable.h"
#include "support/result.h"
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
support::awaitable<Status> open_file(platform::Launcher& launcher, support::BlockingPool& pool, UserFiles files,
                                     std::string path);

}  // namespace tessik::user_files
