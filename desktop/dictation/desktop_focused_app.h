// The application in front, its selection and pasting into it, over the
// platform services the tools already use: the window manager's workspace
// (EWMH), input synthesis (XTest), the accessibility tree (AT-SPI) and the
// clipboard, which also holds the text last selected (PRIMARY). Terminals
// take Ctrl+Shift+V and are never sent copy keys; what is typed key by key
// is safe for any application (paste_route.h), a terminal or not.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "dictation/paste/focused_app.h"
#include "platform/accessibility.h"
#include "platform/clipboard.h"
#include "platform/input_synthesis.h"
#include "platform/terminal_apps.h"
#include "platform/workspace.h"
#include "support/time.h"

namespace tessik::desktop::dictation {

struct FocusedAppParts {
  std::shared_ptr<tessik::platform::Workspace> workspace;
  std::shared_ptr<tessik::platform::InputSynthesis> input;
  std::shared_ptr<tessik::platform::Accessibility> accessibility;  // may be empty
  // The one the clipboard tools use too; its calls block the calling thread.
  std::shared_ptr<tessik::platform::Clipboard> clipboard;
  // Monotonic; and the wait between polls.
  std::shared_ptr<const support::Clock> clock;
  std::function<void(std::chrono::milliseconds)> sleep;
  // Whether the user still holds a modifier key; none: never waited for.
  std::function<bool()> modifiers_held;
};

// The application key of a running application: its desktop entry id, or
// its window class, lower-cased.
std::optional<std::string> application_key(const tessik::platform::RunningApp& app);
// Whether an application key or name is a terminal's, and which
// (platform/terminal_apps.h).
std::optional<tessik::platform::Terminal> as_terminal(const tessik::dictation::TargetApp& app);
bool is_terminal(const tessik::dictation::TargetApp& app);

class DesktopFocusedApp final : public tessik::dictation::FocusedApp {
 public:
  explicit DesktopFocusedApp(FocusedAppParts parts);

  std::optional<tessik::dictation::TargetApp> frontmost_app() override;
  Status refocus(const tessik::dictation::TargetApp& target) override;
  Result<std::optional<std::string>> selected_text() override;
  Status paste_text(std::string_view text, const tessik::support::MayGoOn& stop) override;

 private:
  // Waits up to 1.5 s for the user's modifier keys to come up.
  void wait_for_modifiers();
  Status press_chord(char32_t key, bool with_shift);
  // Types the text into the application in front, key by key, leaving the
  // clipboard alone; `why_typed` says why it is not pasted. A terminal gets
  // plain ASCII only.
  Status type_text(const std::optional<tessik::dictation::TargetApp>& front, std::string_view text,
                   std::string_view why_typed, const tessik::support::MayGoOn& stop);
  // The accessibility tree's selection in the application in front: none
  // when the tree cannot tell.
  std::optional<Result<std::optional<std::string>>> accessible_selection();
  // The text last selected, when the application that selected it is this one.
  std::optional<std::string> primary_selection(const tessik::dictation::TargetApp& front);
  // The selection copied with Ctrl+C, the clipboard put back afterwards.
  Result<std::optional<std::string>> copied_selection();
  std::optional<tessik::dictation::TargetApp> app_with_pid(std::int32_t pid);

  FocusedAppParts parts_;
};

}  // namespace tessik::desktop::dictation
