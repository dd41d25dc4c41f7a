// Opens the one shared tool runtime at start-up.
#pragma once

#include <filesystem>
#include <memory>

#include "runtime/tool_runtime.h"
#include "support/result.h"
#include "tools/services.h"

namespace tessik::runtime {

// The runtime over "policy.json" and "audit.jsonl" in the configuration
// folder. An audit log that cannot be created, read or repaired is the error
// that stops start-up; an unreadable policy only turns the kill switch on.
Result<std::shared_ptr<ToolRuntime>> open_runtime(const std::filesystem::path& config_folder, tools::Services services);

}  // namespace tessik::runtime
