// The activity lines of a "Teach me" walkthrough: the main window's page
// logs each start, finished step and end, and the shell only checks their
// form before it writes them to the activity list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/commands/invocation.h"
#include "support/result.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::walkthrough {

inline constexpr std::uint32_t kMaxSteps = 15;
inline constexpr std::string_view kActivityKind = "walkthrough";

// The activity detail of one log entry ("start", "step" or "end"; only an
// end has a reason, one of the known end reasons), or the sentence that
// refuses it.
Result<std::string> log_detail(std::string_view entry, std::uint64_t step, const std::optional<std::string>& reason);

// `walkthrough_log`: "entry", "step", "reason" (optional); records the line
// (kind "walkthrough") and replies null.
commands::Outcome log_command(App& app, const commands::Invocation& call);

}  // namespace tessik::desktop::walkthrough
