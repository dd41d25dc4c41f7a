#include "runtime/open_runtime.h"

#include <fmt/format.h>

#include "audit/audit_log.h"
#include "support/files.h"
#include "tool_policy/tool_policy.h"

namespace tessik::runtime {

namespace {

// The file's sentences name it already; the system's do not.
Error naming(const std::filesystem::path& path, const std::string& error) {
  if (error.starts_with(path.string())) return fail("cannot use the call ledger: {}", error);
  return fail("cannot use the call ledger: {}: {}", path.string(), error);
}

}  // namespace

Result<std::shared_ptr<ToolRuntime>> open_runtime(const std::filesystem::path& config_folder,
                                                  tools::Services services) {
  return ToolRuntime::open(config_folder / tool_policy::kPolicyFileName, config_folder / audit::kAuditFileName,
                           std::move(services));
}

Status check_call_ledger(const std::filesystem::path& path) {
  // Without its folder there is no ledger yet; the folder is the audit
  // log's to make, and its failure names the folder.
  std::error_code error;
  if (!std::filesystem::is_directory(path.parent_path(), error)) return {};
  auto reading = support::open_regular_file(path, support::FinalLink::Refuse);
  if (!reading) return naming(path, reading.error());
  if (!*reading) return {};
  if (auto appending = support::open_regular_file_for_appending(path, std::nullopt); !appending)
    return naming(path, appending.error());
  return {};
}

}  // namespace tessik::runtime
