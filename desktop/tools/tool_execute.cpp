#include "desktop/tools/tool_execute.h"

#include <utility>

#include "client/tool_result.h"
#include "desktop/app/app.h"
#include "desktop/tools/folder_policy.h"
#include "support/text.h"
#include "voice/run_id.h"

namespace tessik::desktop::tools {

namespace {

// Everything up to and including the runtime; the checks before it leave no
// line in the audit log.
boost::asio::awaitable<Result<std::string>> run_call(App& app, tessik::runtime::ToolRuntime& runtime, ToolCall call) {
  if (call.run_id) TESSIK_CO_TRY(tessik::voice::validate_run_id(*call.run_id));
  // Lives in this frame until the call is over: the tools borrow it.
  const auto folders = TESSIK_CO_TRY(folder_policy(app));
  tessik::runtime::Authorization authorization =
      tessik::runtime::Ui{.approval_id = std::move(call.approval_id),
                          .run_id = std::move(call.run_id),
                          .input_window = call.input_window};
  co_return co_await runtime.run(std::move(call.id), std::move(call.tool), std::move(call.args),
                                 std::move(authorization), folders, app.launcher);
}

}  // namespace

nlohmann::ordered_json to_json(const Executed& executed) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = executed.id;
  out["tool"] = executed.tool;
  out["ok"] = executed.ok;
  out["detail"] = executed.detail;
  return out;
}

boost::asio::awaitable<Result<std::string>> tool_execute(App& app, tessik::runtime::ToolRuntime& runtime,
                                                         ToolCall call) {
  Executed executed{.id = call.id, .tool = call.tool, .ok = false, .detail = {}};
  Result<std::string> outcome = co_await run_call(app, runtime, std::move(call));
  executed.ok = outcome.ok();
  executed.detail = outcome ? fmt::format("completed, {} characters", support::count_chars(*outcome)) : outcome.error();
  app.events.emit(kExecutedEvent, to_json(executed));
  co_return outcome;
}

boost::asio::awaitable<commands::Outcome> tool_execute_command(App& app, commands::Invocation call) {
  auto runtime = TESSIK_CO_TRY(call.managed(app.managed.tool_runtime, "runtime"));
  // One at a time, in this order: the first that cannot be read is the reply.
  ToolCall request;
  request.id = TESSIK_CO_TRY(call.arg<std::string>("id"));
  request.tool = TESSIK_CO_TRY(call.arg<std::string>("tool"));
  request.args = TESSIK_CO_TRY(call.arg<nlohmann::json>("args"));
  request.approval_id = TESSIK_CO_TRY(call.optional_arg<std::string>("approvalId"));
  request.run_id = TESSIK_CO_TRY(call.optional_arg<std::string>("runId"));
  // The window named by its id and its key together (tools/approved_window.h).
  if (const auto window = TESSIK_CO_TRY(call.optional_arg<std::uint32_t>("inputWindow")))
    request.input_window = tessik::tools::ApprovedWindow{*window, TESSIK_CO_TRY(call.arg<std::string>("inputWindowKey"))};
  const Result<std::string> outcome = co_await tool_execute(app, *runtime, std::move(request));
  co_return client::to_json(client::ToolResult::from_outcome(outcome));
}

}  // namespace tessik::desktop::tools
