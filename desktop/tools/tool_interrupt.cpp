/*
 * Reads the run id from the page, checks it and has the tool runtime interrupt that run; a missing
 * runtime or a bad id is the reply, with nothing interrupted.
 */
#include "desktop/tools/tool_interrupt.h"

#include <string>
#include <utility>

#include "desktop/app/app.h"
#include "runtime/tool_runtime.h"
#include "voice/run_id.h"

namespace tessik::desktop::tools {

commands::Outcome tool_interrupt_command(App& app, const commands::Invocation& call) {
  auto runtime = TESSIK_TRY(call.managed(app.managed.tool_runtime, "runtime"));
  auto run_id = TESSIK_TRY(call.arg<std::string>("runId"));
  TESSIK_TRY(tessik::voice::validate_run_id(run_id));
  runtime->interrupt_ui(std::move(run_id));
  return nullptr;
}

}  // namespace tessik::desktop::tools
