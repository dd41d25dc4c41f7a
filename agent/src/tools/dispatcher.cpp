/*
 * Turns a tool name into a running call through the tool table, passing the tool's own result back
 * unchanged.
 */
#include "tools/dispatcher.h"

#include "tools/catalogue.h"
#include "tools/tool_table.h"

namespace tessik::tools {

support::awaitable<Result<std::string>> execute(platform::Launcher& launcher, const policy::Policy& folders,
                                                const Services& services, const std::string& tool,
                                                const nlohmann::json& args, Permit permit) {
  const ToolEntry* entry = find_tool(tool);
  if (!entry) co_return unsupported_tool(tool);
  // A named local of the coroutine, so it outlives the suspended run that uses it.
  const ToolCall call{launcher, folders, services, tool, args, permit};
  co_return co_await entry->run(call);
}

}  // namespace tessik::tools
