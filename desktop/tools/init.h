// The tool runtime in the shell: opened once at start-up and kept as managed
// state, so every command and subsystem reaches the same one.
#pragma once

#include <memory>

#include "runtime/tool_runtime.h"
#include "support/result.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::tools {

// Opens the runtime over "policy.json" and "audit.jsonl" in the
// configuration folder and keeps it in the managed state. A configuration
// folder that cannot be found, or an audit log that cannot be created, read
// or repaired, is the error that ends start-up; an unreadable policy only
// starts the runtime with the kill switch on.
Result<std::shared_ptr<tessik::runtime::ToolRuntime>> init(App& app);

}  // namespace tessik::desktop::tools
