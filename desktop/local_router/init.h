// The router in the shell: its manager opened once at start-up over
// "local-router.json", with the keychain as key store and the tool runtime
// as request log, and kept as managed state for the router commands.
#pragma once

#include <memory>
#include <string_view>

#include "local_router/manager/router_manager.h"
#include "runtime/tool_runtime.h"
#include "support/async.h"
#include "support/result.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::local_router {

inline constexpr std::string_view kChangedEvent = "local-router:changed";

// Opens the manager and, in the background, starts the router when its
// settings say enabled and tells every window its status. A configuration
// folder that cannot be found, or a settings file that cannot be read or is
// invalid, is the error that ends start-up; a failed start is only reported
// on standard error and in the status.
Status init(App& app, std::shared_ptr<tessik::runtime::ToolRuntime> runtime);

// The end of every command that changes the router, whether its operation
// succeeded or failed, and of the start-up task: tells every window the
// router's status ("local-router:changed") as it is once the manager's
// current operation has ended. The command then replies its operation's
// result unchanged.
support::awaitable<void> finish(App& app, std::shared_ptr<tessik::local_router::RouterManager> router);

}  // namespace tessik::desktop::local_router
