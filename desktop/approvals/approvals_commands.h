// The main window's approvals screen: the calls the cloud assistant wants to
// run here and that wait for the user's consent, and the user's answer to
// each. Both speak to the cloud with the stored device token, whether or not
// the agent loop runs.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "desktop/commands/invocation.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::approvals {

// `approvals`: the pending approvals in the cloud's order, each
// {"id", "tool", "risk", "args", "expiresAt"}.
boost::asio::awaitable<commands::Outcome> approvals_command(App& app, commands::Invocation call);

// `decide`: "id", "approve"; replies null and notes the decision in the
// activity list once the cloud took it.
boost::asio::awaitable<commands::Outcome> decide_command(App& app, commands::Invocation call);

}  // namespace tessik::desktop::approvals
