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

// `permissions_status`: the six statuses, in kind order, each with the place
// where it is granted on this desktop ("place", text or null); the details
// as the person reads them.
boost::asio::awaitable<commands::Outcome> status_command(App& app, commands::Invocation call);
// `permissions_request`: "kind"; the kind's status after the request (with
// its "place"), what the request opened ("opened", text or null) and one
// sentence for the person ("hint", text or null); or the request's error.
boost::asio::awaitable<commands::Outcome> request_command(App& app, commands::Invocation call);

}  // namespace tessik::desktop::permissions
