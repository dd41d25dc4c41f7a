// The `input_target` command: the application window that the keys or the
// click of an input tool would go into if the call ran now, so that an
// approval card can name it before the person approves.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "desktop/commands/invocation.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::tools {

// No arguments. Replies {"window", "app", "title", "broughtForward"} (the
// window's id, its application's name and its title, either possibly empty,
// and whether the window would first be brought forward because one of ours
// has the focus), or null when no application window would receive input.
boost::asio::awaitable<commands::Outcome> input_target_command(App& app, commands::Invocation call);

}  // namespace tessik::desktop::tools
