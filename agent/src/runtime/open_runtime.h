// Opens the one shared tool runtime at start-up.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "runtime/tool_runtime.h"
#include "support/result.h"
#include "tools/services.h"

namespace tessik::runtime {

// The call ledger's file, beside the audit log in the configuration folder.
inline constexpr std::string_view kCallLedgerFileName = "calls.jsonl";

// The runtime over "policy.json" and "audit.jsonl" in the configuration
// folder. An audit log that cannot be created, read or repaired is the error
// that stops start-up; an unreadable policy only turns the kill switch on.
Result<std::shared_ptr<ToolRuntime>> open_runtime(const std::filesystem::path& config_folder, tools::Services services);

// Whether the call ledger at `path` can be used: missing, its folder
// included (it is begun when first needed), or a file at its own name that this program may read and
// append to. A link, a folder, a pipe or a file that may not be read or
// written is refused, before any call depends on it: a ledger that cannot
// be read forgets the calls that must not run twice, and one that cannot be
// written refuses every call that changes something. The error names the
// file.
Status check_call_ledger(const std::filesystem::path& path);

}  // namespace tessik::runtime
