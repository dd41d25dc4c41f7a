// The walkthrough controls: while the main window's page runs a "Teach me"
// walkthrough, a small strip (the window labelled "walkthrough", with the
// page's Stop button) shows near the top-right corner of the primary
// display, the menu's "Next step" item is enabled, and pointer markers stay
// 30000 ms instead of 8000 ms. The shell keeps no walkthrough state of its
// own: "running" is exactly those three. The kill switch ends them all and
// refuses to start them.
#pragma once

#include <optional>
#include <string_view>

#include "desktop/commands/invocation.h"
#include "desktop/platform/geometry.h"
#include "desktop/walkthrough/surface.h"
#include "support/result.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::walkthrough {

inline constexpr std::string_view kWindow = "walkthrough";
inline constexpr std::string_view kNextItem = "walkthrough-next";
inline constexpr double kStripWidth = 320;
inline constexpr double kRightMargin = 16;
inline constexpr double kTopMargin = 40;

// Where the strip's top-left corner goes, in logical points: 16 points in
// from the right edge of the primary display (at its left edge on a display
// narrower than the strip and its margin) and 40 points below its top. None
// (the strip stays where it is) without a display or with a scale factor
// that is not a positive finite number.
std::optional<platform::Point> controls_position(const std::optional<platform::Monitor>& primary);

// Starts (`active`) or ends a walkthrough's controls. Starting is refused
// while the kill switch is on ("All Mac actions are paused by the kill
// switch."); a start that cannot show the strip is undone and gives its
// error. Ending always succeeds.
Status set_active(Surface& surface, Markers& markers, bool active);

// Ends them for the kill switch: the same steps as ending.
void end(Surface& surface, Markers& markers);

// The strip and the "Next step" item of the running application.
class ControlsSurface final : public Surface {
 public:
  explicit ControlsSurface(App& app) : app_(app) {}
  Status show_controls() override;
  void hide_controls() override;
  void set_next_enabled(bool enabled) override;

 private:
  App& app_;
};

// Called by every path that turns the kill switch on.
void hide_for_kill_switch(App& app);

// `walkthrough_set`: "active"; replies null or the sentence of `set_active`.
commands::Outcome set_command(App& app, const commands::Invocation& call);

}  // namespace tessik::desktop::walkthrough
