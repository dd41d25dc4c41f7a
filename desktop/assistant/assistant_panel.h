// The assistant panel: a small floating window labelled "assistant" that
// the user calls up with Ctrl+Alt+Space or the menu. Its page queues
// commands for the main window and reads the main window's activity
// summary through the panel's mailbox (panel_channel.h); this is the code
// that places, shows and hides the panel, and its commands.
#pragma once

#include <optional>
#include <string_view>

#include "desktop/commands/invocation.h"
#include "desktop/platform/geometry.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::assistant {

inline constexpr std::string_view kWindow = "assistant";
inline constexpr std::string_view kShownEvent = "assistant:shown";
inline constexpr std::string_view kCommandReadyEvent = "assistant:command-ready";
inline constexpr std::string_view kActivityReadyEvent = "assistant:activity-ready";

inline constexpr double kPanelWidth = 380;
inline constexpr double kMargin = 12;
inline constexpr double kMenuBarHeight = 32;

// Where the panel's top-left corner goes on the primary monitor, in logical
// points: 12 points in from the right edge, 12 points below a 32-point menu
// bar. None (the panel stays where it was) without a monitor, with a scale
// factor that is not a positive finite number, or on a monitor narrower than
// the panel and its two margins.
std::optional<platform::Point> panel_position(const std::optional<platform::Monitor>& primary);

// Hides a visible panel (letting go of push-to-talk first); places, shows
// and focuses a hidden one and tells it "assistant:shown". On the main
// thread; a window operation that fails is skipped.
void toggle(App& app);

commands::Outcome hide_command(App& app, const commands::Invocation& call);
commands::Outcome set_activity_command(App& app, const commands::Invocation& call);
commands::Outcome command_command(App& app, const commands::Invocation& call);
commands::Outcome activity_command(App& app, const commands::Invocation& call);
commands::Outcome push_to_talk_command(App& app, const commands::Invocation& call);
commands::Outcome take_commands_command(App& app, const commands::Invocation& call);

}  // namespace tessik::desktop::assistant
