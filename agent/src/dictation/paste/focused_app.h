// What dictation does with the application in front: notes it, brings it
// back, reads its selected text and pastes into it through the clipboard.
// Every operation blocks (waits and polls); callers run them on the blocking
// pool. On X11 see desktop/dictation/desktop_focused_app.h; tests use their
// own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dictation/paste/target_app.h"
#include "support/may_go_on.h"
#include "support/result.h"

namespace tessik::dictation {

// The longest text pasted, in characters.
inline constexpr std::size_t kMaxPasteChars = 100'000;

class FocusedApp {
 public:
  virtual ~FocusedApp() = default;
  // The application in front, none when no window has focus.
  virtual std::optional<TargetApp> frontmost_app() = 0;
  // Brings the target back to the front: "{} is no longer running", "could
  // not bring {} back to the front", "{} did not come back to the front".
  virtual Status refocus(const TargetApp& target) = 0;
  // The text selected in the application in front; none when nothing is.
  virtual Result<std::optional<std::string>> selected_text() = 0;
  // Pastes into the application in front and puts the clipboard back
  // unless another program wrote to it meanwhile; types the text instead
  // when the clipboard holds what could not be put back in full
  // (paste_route.h). Typing goes only into the window that had the focus
  // when it began, and ends as soon as the focus moves, the person presses
  // Escape or `stop` gives a reason. An empty text does nothing.
  virtual Status paste_text(std::string_view text, const support::MayGoOn& stop) = 0;
};

}  // namespace tessik::dictation
