/*
 * Opens the tool runtime on two files in the configuration folder, handing over the services.
 */
#include "tools/init.h"

namespace tessik::tools {

Result<std::shared_ptr<runtime::ToolRuntime>> init(const std::filesystem::path& config_folder, Services services) {
  return runtime::ToolRuntime::open(config_folder / "policy.json", config_folder / "audit.jsonl", std::move(services));
}

}  // namespace tessik::tools
