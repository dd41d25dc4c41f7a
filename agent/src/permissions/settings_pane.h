// Opening a System Settings pane by its URL with "/usr/bin/open", as the
// macOS permission requests do; blocking, standard streams discarded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/process.h"
#include "support/result.h"

namespace tessik::permissions {

inline constexpr std::string_view kOpenProgram = "/usr/bin/open";

// Starts `program` with `arguments` (standard streams on the null device)
// and waits for it to end; the error is the system's description of why it
// could not start.
Result<support::ExitStatus> run_and_wait(const std::string& program, const std::vector<std::string>& arguments);

// "could not open System Settings: {}" when `program` cannot start,
// "opening System Settings failed with {}" when it ends with another status
// than 0 ("exit status: 1").
Status open_settings_pane(const std::string& program, std::string_view url);

}  // namespace tessik::permissions
