// The main window's two permission commands. Both run their probes on the
// blocking pool: reading a permission may block, and a request may wait for
// the user.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "desktop/commands/invocation.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::permissions {

// `permissions_status`: the six statuses, in kind order.
boost::asio::awaitable<commands::Outcome> status_command(App& app, commands::Invocation call);
// `permissions_request`: "kind"; the kind's status after the request, or
// the request's error.
boost::asio::awaitable<commands::Outcome> request_command(App& app, commands::Invocation call);

}  // namespace tessik::desktop::permissions
