/*
 * Opens the tool runtime and stores it only once opening has succeeded, so a failure leaves the
 * managed slot as it was.
 */
#include "desktop/tools/init.h"

#include "desktop/app/app.h"
#include "runtime/open_runtime.h"

namespace tessik::desktop::tools {

Result<std::shared_ptr<tessik::runtime::ToolRuntime>> init(App& app) {
  auto folder = TESSIK_TRY(app.config_folder());
  auto runtime = TESSIK_TRY(tessik::runtime::open_runtime(folder, app.tool_services));
  app.managed.tool_runtime = runtime;
  return runtime;
}

}  // namespace tessik::desktop::tools
