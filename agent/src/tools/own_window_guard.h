// Keeps the keys, text and clicks of the input tools off this program's own
// windows. A person who approves a call in one of our windows leaves the
// keyboard focus there: input meant for the application they were using
// would press our own buttons (an approval, a rule) or go nowhere while the
// tool reported it done. So before any input, the focus goes back to the
// application window that was in front before ours; where that cannot be
// done, the tool refuses and says why.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/workspace.h"
#include "support/result.h"
#include "tools/permit.h"

namespace tessik::tools::own_windows {

// Whom the focus was given back to, if anyone.
struct Handover {
  std::optional<std::string> app;
};

// This program's process: the maker of its windows.
std::int32_t own_pid();

// Blocking; run right before the input. When a window of this program has
// the focus, gives the focus to the topmost other application window and
// makes sure ours lost it. Moving the focus is a step of the call: the
// permit is asked first. The refusal names the input: `doing` is "type",
// "press keys" or "click". Without a window service (null) there are no
// windows of ours to keep the input off.
Result<Handover> keep_off(platform::Workspace* workspace, const Permit& permit, std::string_view doing);

// "refusing to {doing} in Tessik's own window: {why}; click into the window
// the input is meant for, then retry"
Error refusal(std::string_view doing, std::string_view why);

// The tool's output or error sentence, and after a handover: " (Tessik's own
// window had the keyboard focus, so {app} was brought back to the front
// first)".
Result<std::string> noted(Result<std::string> outcome, const Handover& handover);

}  // namespace tessik::tools::own_windows
