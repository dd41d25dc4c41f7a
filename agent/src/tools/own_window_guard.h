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
#include "tools/approved_window.h"
#include "tools/permit.h"

namespace tessik::tools::own_windows {


// The tools whose keys or click go into a window: "ui_type", "press_keys"
// and "ui_click".
bool gives_input(std::string_view tool);

// This program's process: the maker of its windows.
std::int32_t own_pid();

// The application window that the input of a call made now would go into:
// the one with the keyboard focus, or, when one of ours has it, the topmost
// other application window, which `keep_off` brings forward. A person
// approving the call is shown it; the call gives its input to no other.
struct InputTarget {
  std::uint32_t window = 0;
  std::string app;    // may be empty
  std::string title;  // may be empty
  bool brought_forward = false;
  std::optional<std::string> app_id;
  std::int32_t maker = 0;  // the process that made the window; 0 when unknown
  // The window as an approval names it (tools/approved_window.h).
  std::string key;
};

// Whom the focus was given back to, if anyone, and the window approved for
// the input as it is now (when the call named one).
struct Handover {
  std::optional<std::string> app;
  std::optional<InputTarget> approved;
};

// Blocking. "no application window would receive the input" when there is
// none (or no window service).
Result<InputTarget> input_target(platform::Workspace* workspace);

// The window as a sentence names it: XTerm ("bash"), XTerm, or the window
// "bash".
std::string shown(const InputTarget& target);

// Blocking. Nothing when no window was approved or the input would go into
// the approved one now, the same window as the card showed it (its key);
// otherwise "the window changed since you approved: the input would now go
// to {} instead" (or "…: no application window would receive the input
// now"). A window closed since the card, or another under its id, is a
// window changed.
Status still_approved(platform::Workspace* workspace, const std::optional<ApprovedWindow>& approved_window);
// The same, giving the approved window as it is now.
Result<std::optional<InputTarget>> approved_target(platform::Workspace* workspace,
                                                   const std::optional<ApprovedWindow>& approved_window);

// Blocking; run right before the input. Refuses when the permit names an
// approved window that the input would no longer go into (`still_approved`).
// When a window of this program has the focus, gives the focus to the
// topmost other application window and makes sure ours lost it. Moving the
// focus is a step of the call: the permit is asked first. The refusal names the input: `doing` is "type",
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
