// The menu-bar "looking at your screen" indicator. The icon's title reads
// "Looking" (tooltip "Tessik is looking at your screen") while a screenshot
// was taken in the last 8 seconds, while a screenshot upload is in flight,
// or while the pages say they are looking themselves; otherwise the icon has
// no title and the tooltip "Tessik". The tool runtime reports screenshots
// and uploads through the observer installed here.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "desktop/commands/invocation.h"
#include "desktop/events/screen_captured.h"
#include "support/result.h"

namespace tessik::runtime {
class ToolRuntime;
}

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::looking {

// How long one screenshot keeps the indicator on.
using events::kHold;

inline constexpr std::string_view kLookingTitle = "Looking";
inline constexpr std::string_view kLookingTooltip = "Tessik is looking at your screen";
inline constexpr std::string_view kIdleTooltip = "Tessik";

// What keeps the indicator on; all of it behind `mutex`, which is held only
// to read or change the fields, never while the icon is written.
struct Looking {
  std::mutex mutex;
  // The screenshot whose hold runs; only the hold of the newest screenshot
  // may end it.
  std::optional<std::uint64_t> capture;
  std::uint64_t generation = 0;  // screenshots announced so far
  std::uint32_t uploads_in_flight = 0;
  bool ui_looking = false;  // as the pages last said

  // Call with `mutex` held.
  bool on() const { return ui_looking || capture.has_value() || uploads_in_flight > 0; }
};

// Makes the state and installs the tool runtime's screen observer. Cannot
// fail; without a runtime there is nothing to observe.
void init(App& app, std::shared_ptr<tessik::runtime::ToolRuntime> runtime);

// Writes the icon's title and tooltip from the state, whether or not they
// changed. On the main thread. Errors: "the menu bar icon is not available".
Status apply(App& app);

// `tray_looking`: "active"; replies null, or the error of `apply`.
commands::Outcome tray_looking_command(App& app, const commands::Invocation& call);

}  // namespace tessik::desktop::looking
