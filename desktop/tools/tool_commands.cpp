/*
 * Turns the page's requests into calls on the shared tool runtime and its answers into JSON. Each
 * command first fetches the runtime, then reads its arguments, and acts only when both have
 * succeeded. The decisions themselves are left to the runtime, whose errors go back to the page.
 * Reading the audit log is the one coroutine, because it does its work on the blocking pool.
 */
#include "desktop/tools/tool_commands.h"

#include <string>
#include <unordered_map>

#include "approvals/approval_ledger.h"
#include "desktop/app/app.h"
#include "pointer/clear_reason.h"
#include "runtime/tool_runtime.h"
#include "support/async.h"
#include "support/text.h"
#include "tool_policy/tool_policy.h"

namespace tessik::desktop::tools {

namespace {

Result<std::shared_ptr<tessik::runtime::ToolRuntime>> runtime_of(App& app, const commands::Invocation& call) {
  return call.managed(app.managed.tool_runtime, "runtime");
}

// The pages' own tool that always shows its card: saving into the user
// files folder.
constexpr std::string_view kSaveFile = "save_file";

}  // namespace

// An ordered object keeps the order of insertion, where a plain JSON object would sort its keys.
nlohmann::ordered_json to_json(const AuditReport& report) {
  nlohmann::ordered_json records = nlohmann::ordered_json::array();
  for (const auto& record : report.records) records.push_back(tessik::audit::to_json(record));
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["records"] = std::move(records);
  out["status"] = tessik::audit::to_json(report.status);
  return out;
}

commands::Outcome tool_approve_command(App& app, const commands::Invocation& call) {
  auto runtime = TESSIK_TRY(runtime_of(app, call));
  auto id = TESSIK_TRY(call.arg<std::string>("id"));
  auto tool = TESSIK_TRY(call.arg<std::string>("tool"));
  auto args = TESSIK_TRY(call.arg<nlohmann::json>("args"));
  return tessik::approvals::to_json(TESSIK_TRY(runtime->approve(id, tool, args)));
}

commands::Outcome tool_deny_command(App& app, const commands::Invocation& call) {
  auto runtime = TESSIK_TRY(runtime_of(app, call));
  auto id = TESSIK_TRY(call.arg<std::string>("id"));
  auto tool = TESSIK_TRY(call.arg<std::string>("tool"));
  auto args = TESSIK_TRY(call.arg<nlohmann::json>("args"));
  // A missing "by" counts as "user", which is also the value the denial below starts from.
  const auto by = TESSIK_TRY(call.optional_arg<std::string>("by")).value_or("user");
  using Runtime = tessik::runtime::ToolRuntime;
  Runtime::Denial denial = Runtime::Denial::ByUser;
  // "user" passes through the chain and keeps the starting value. Any other unknown word is
  // refused before the runtime is touched, and the message quotes only a shortened form of it.
  if (by == "stop")
    denial = Runtime::Denial::ByStop;
  else if (by == "gate")
    denial = Runtime::Denial::ByGate;
  else if (by != "user")
    return fail("\"by\" is \"user\", \"stop\" or \"gate\", not \"{}\"", support::take_chars(by, 20));
  // The card of a call the page asked the user about shows as the rules
  // send it, save_file's always.
  const auto card = tool == kSaveFile ? Runtime::Card::PagesOwn : Runtime::Card::ByRules;
  TESSIK_TRY(runtime->deny(id, tool, args, denial, card));
  return nullptr;
}

commands::Outcome tool_policy_set_command(App& app, const commands::Invocation& call) {
  auto runtime = TESSIK_TRY(runtime_of(app, call));
  using Rules = std::unordered_map<std::string, tessik::tool_policy::Decision>;
  auto rules = TESSIK_TRY(call.arg<Rules>("rules"));
  // The reply is built from what the runtime returns, not from the rules the page sent.
  return tessik::tool_policy::to_json(TESSIK_TRY(runtime->set_rules(std::move(rules))));
}

commands::Outcome tool_policy_get_command(App& app, const commands::Invocation& call) {
  auto runtime = TESSIK_TRY(runtime_of(app, call));
  return tessik::tool_policy::to_json(runtime->policy());
}

// The invocation is taken by value so that it lives in the coroutine across the wait; the app is
// only a reference and has to outlive it.
boost::asio::awaitable<commands::Outcome> tool_audit_command(App& app, commands::Invocation call) {
  auto runtime = runtime_of(app, call);
  // A coroutine cannot use a plain return, so the error is handed on here with co_return.
  if (!runtime) co_return std::move(runtime).take_error();
  // Named, not a temporary of the awaited expression: GCC 12 destroys such
  // temporaries in a coroutine once too often.
  auto report = [runtime = std::move(*runtime)]() -> commands::Outcome {
    // The records first, then the status: verifying reads the file as it is
    // now.
    AuditReport report{.records = runtime->audit_recent(), .status = {}};
    report.status = runtime->audit_status();
    return to_json(report);
  };
  // The task owns a share of the runtime, which therefore stays alive until the log has been read.
  auto reply = co_await support::run_blocking(app.blocking, std::move(report));
  co_return reply;
}

commands::Outcome pointer_clear_command(App& app, const commands::Invocation& call) {
  auto runtime = TESSIK_TRY(runtime_of(app, call));
  // The reason is fixed, since this command stands for the person dismissing the marker.
  runtime->clear_pointer(tessik::pointer::ClearReason::Dismissed);
  return nullptr;
}

}  // namespace tessik::desktop::tools
