// Keeping the agent loop running: it claims the cloud assistant's tool calls
// and approvals for the stored pairing and runs them through the tool
// runtime, confined to the allowed folders. At most one loop runs; its stop
// signal sits in the runner slot of the shell's state.
#pragma once

#include "desktop/commands/invocation.h"
#include "support/result.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::runner {

// (Re)starts the loop for the stored credentials and folders. Everything is
// read and checked before anything is stopped, so a failing start leaves a
// running loop running. Errors: "this Mac is not paired", a keychain or
// address error, a settings error, "add at least one allowed folder first",
// or the first folder that is not accessible. Blocks while the keychain is
// read.
//
// The loop ends by itself only when the cloud rejects the device token: it
// then leaves the slot (if it still holds this loop's signal), records a
// "stopped" entry and tells the pages "status-changed"; the credentials stay.
Status start_runner(App& app);

// `start_agent`, `stop_agent`: reply the status.
commands::Outcome start_agent_command(App& app, const commands::Invocation& call);
commands::Outcome stop_agent_command(App& app, const commands::Invocation& call);

}  // namespace tessik::desktop::runner
