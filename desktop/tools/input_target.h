// The approval card's window: `input_target`, the application window that
// the keys or the click of an input tool would go into if the call ran now,
// so that the card can name it before the person approves; and
// `tool_input_window`, which tells the gate the window a card of the
// cloud's named when the person approved it there.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "desktop/commands/invocation.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::tools {

// No arguments. Replies {"window", "app", "title", "broughtForward", "key"}
// (the window's id, its application's name and its title, either possibly
// empty, whether the window would first be brought forward because one of
// ours has the focus, and the key that tells this window from a later one
// under the same id, tools/approved_window.h), or null when no application
// window would receive input.
boost::asio::awaitable<commands::Outcome> input_target_command(App& app, commands::Invocation call);

// "id" (the cloud's call id), "window" and its "key"; replies null.
commands::Outcome tool_input_window_command(App& app, const commands::Invocation& call);

}  // namespace tessik::desktop::tools
