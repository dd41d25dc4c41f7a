// What a person is told when start-up fails: the error, the file or folder
// that stands in the way, and what to do about it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/platform/dialogs.h"

namespace tessik::desktop::startup {

// `file`: what the failing step was opening, when it was a file of the
// configuration folder. What to do is read from what stands there now: a
// folder that cannot be made or entered, a link or something else that is
// not a file at the file's name, a file that may not be read or written, or
// else a file whose content is wrong.
platform::Notice setup_failure_notice(const std::optional<std::filesystem::path>& file, std::string_view error);

// The same advice as one line, for standard error; empty without a file.
std::string setup_failure_advice(const std::optional<std::filesystem::path>& file);

}  // namespace tessik::desktop::startup
