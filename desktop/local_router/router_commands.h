// The router's commands for the main window, over the one router manager.
// Every command that changes the router ends with `finish`, so the pages
// hear "local-router:changed" with the new status after success and failure
// alike; the commands that only read (status, list of combos, the key)
// send nothing. Arguments that cannot be read refuse the call before the
// manager is asked, and no event follows.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "desktop/commands/invocation.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::local_router {

using Body = boost::asio::awaitable<commands::Outcome>;

Body status_command(App& app, commands::Invocation call);
Body enable_command(App& app, commands::Invocation call);
Body disable_command(App& app, commands::Invocation call);
Body set_port_command(App& app, commands::Invocation call);
Body set_ollama_url_command(App& app, commands::Invocation call);

Body reveal_key_command(App& app, commands::Invocation call);
Body rotate_key_command(App& app, commands::Invocation call);

Body add_connection_command(App& app, commands::Invocation call);
Body set_connection_pricing_command(App& app, commands::Invocation call);
Body remove_connection_command(App& app, commands::Invocation call);

Body list_combos_command(App& app, commands::Invocation call);
Body add_combo_command(App& app, commands::Invocation call);
Body update_combo_command(App& app, commands::Invocation call);
Body remove_combo_command(App& app, commands::Invocation call);

}  // namespace tessik::desktop::local_router
