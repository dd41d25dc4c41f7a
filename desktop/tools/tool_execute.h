// The `tool_execute` command: one tool call from the main window's page,
// through the same gate as the cloud's calls, announced to every window
// ("tools:executed") before the reply.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "desktop/commands/invocation.h"
#include "runtime/tool_runtime.h"
#include "support/result.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::tools {

inline constexpr const char* kExecutedEvent = "tools:executed";

// The payload of "tools:executed".
struct Executed {
  std::string id;    // the call id the page gave
  std::string tool;  // as the page gave it
  bool ok = false;
  // "completed, {} characters" on success; the whole error text otherwise.
  std::string detail;
};

// {"id", "tool", "ok", "detail"}, in that order.
nlohmann::ordered_json to_json(const Executed& executed);

// What the page asked for.
struct ToolCall {
  std::string id;
  std::string tool;
  nlohmann::json args;
  std::optional<std::string> approval_id;
  std::optional<std::string> run_id;
  // The window the approval card named as receiving the input.
  std::optional<tessik::tools::ApprovedWindow> input_window;
};

// Checks the run id, builds the folder policy and runs the call through the
// runtime; every failure on the way is the outcome. Emits "tools:executed"
// with the outcome, then gives it.
boost::asio::awaitable<Result<std::string>> tool_execute(App& app, tessik::runtime::ToolRuntime& runtime,
                                                         ToolCall call);

// Arguments "id", "tool", "args", optional "approvalId", "runId" and
// "inputWindow" (the window the approval card named); replies
// the call's `ToolResult`, whatever the outcome.
boost::asio::awaitable<commands::Outcome> tool_execute_command(App& app, commands::Invocation call);

}  // namespace tessik::desktop::tools
