#include "runtime/open_runtime.h"

#include "audit/audit_log.h"

namespace tessik::runtime {

Result<std::shared_ptr<ToolRuntime>> open_runtime(const std::filesystem::path& config_folder,
                                                  tools::Services services) {
  return ToolRuntime::open(config_folder / "policy.json", config_folder / audit::kAuditFileName, std::move(services));
}

}  // namespace tessik::runtime
