#include "desktop/tools/tool_commands.h"

#include <string>
#include <unordered_map>

#include "approvals/approval_ledger.h"
#include "desktop/app/app.h"
#include "pointer/clear_reason.h"
#include "runtime/tool_runtime.h"
#include "support/async.h"
#include "support/text.h"
#include "tools/catalogue.h"
#include "tool_policy/tool_policy.h"

namespace tessik::desktop::tools {

namespace {

Result<std::shared_ptr<tessik::runtime::ToolRuntime>> runtime_of(App& app, const commands::Invocation& call) {
  return call.managed(app.managed.tool_runtime, "runtime");
}

// The pages' own tool that always shows its card: saving into the user
// files folder.
constexpr std::string_view kSaveFile = "save_file";

// Whether a call can be waiting on its approval card, as far as the core can
// tell: the rules send the tool to the person (an ask rule, or a tool that
// changes something and has no allow rule; a destructive one always), the
// kill switch is off (turning it on ends every run and its cards), and the
// log holds no line for the call (approved, refused, run or denied before).
Status waiting_for_the_user(const tessik::runtime::ToolRuntime& runtime, std::string_view id,
                            std::string_view tool) {
  using tessik::tool_policy::Decision;
  if (runtime.ui_calls().contains(id)) return fail("call \"{}\" was already decided or run", id);
  if (tool == kSaveFile) return runtime.kill_switch_active() ? fail("kill switch active") : Status{};
  const auto risk = tessik::tools::tool_risk(tool);
  if (!risk) return fail("unknown tool \"{}\"", support::take_chars(tool, 60));
  const auto policy = runtime.read_policy();
  if (policy->kill_switch) return fail("kill switch active");
  const Decision decision = policy->decide(tool, *risk);
  if (decision == Decision::Deny) return fail("\"{}\" is denied by local policy and never asks", tool);
  if (decision == Decision::Allow) return fail("\"{}\" runs without asking under the current rules", tool);
  return {};
}

}  // namespace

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
  // A call decided already (denied, or dropped when its reply was stopped)
  // takes no second decision: its one line stands.
  if (runtime->ui_calls().contains(id)) return fail("call \"{}\" was already decided or run", id);
  return tessik::approvals::to_json(TESSIK_TRY(runtime->approve(id, tool, args)));
}

commands::Outcome tool_deny_command(App& app, const commands::Invocation& call) {
  auto runtime = TESSIK_TRY(runtime_of(app, call));
  auto id = TESSIK_TRY(call.arg<std::string>("id"));
  auto tool = TESSIK_TRY(call.arg<std::string>("tool"));
  auto args = TESSIK_TRY(call.arg<nlohmann::json>("args"));
  const auto by = TESSIK_TRY(call.optional_arg<std::string>("by")).value_or("user");
  // The page's gate refused the call before asking for it: the line holds
  // this gate's own refusal, and none when this gate would let it through.
  if (by == "gate") {
    if (runtime->ui_calls().contains(id)) return fail("call \"{}\" was already decided or run", id);
    TESSIK_TRY(runtime->record_gate_refusal(id, tool, args));
    return nullptr;
  }
  using Denial = tessik::runtime::ToolRuntime::Denial;
  if (by != "user" && by != "stop")
    return fail("\"by\" is \"user\", \"stop\" or \"gate\", not \"{}\"", support::take_chars(by, 20));
  // Approved, then its reply was stopped before it ran: the approval is
  // used up and the log says the call never ran. One whose approval is
  // gone (used, or dropped by the kill switch) was decided already.
  if (by == "stop" && runtime->ui_calls().contains(id) && runtime->withdraw_approval(id, tool, args))
    return nullptr;
  // Only a call that waits is kept, whether the user denied it or stopped
  // the reply it waited in: the log never holds a denial of a call that
  // did not exist, nor a second line for one decided already.
  if (auto waiting = waiting_for_the_user(*runtime, id, tool); !waiting)
    return fail("no call waits for this denial: {}", waiting.error());
  TESSIK_TRY(runtime->deny(id, tool, args, by == "stop" ? Denial::ByStop : Denial::ByUser));
  return nullptr;
}

commands::Outcome tool_policy_set_command(App& app, const commands::Invocation& call) {
  auto runtime = TESSIK_TRY(runtime_of(app, call));
  using Rules = std::unordered_map<std::string, tessik::tool_policy::Decision>;
  auto rules = TESSIK_TRY(call.arg<Rules>("rules"));
  return tessik::tool_policy::to_json(TESSIK_TRY(runtime->set_rules(std::move(rules))));
}

commands::Outcome tool_policy_get_command(App& app, const commands::Invocation& call) {
  auto runtime = TESSIK_TRY(runtime_of(app, call));
  return tessik::tool_policy::to_json(runtime->policy());
}

boost::asio::awaitable<commands::Outcome> tool_audit_command(App& app, commands::Invocation call) {
  auto runtime = runtime_of(app, call);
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
  auto reply = co_await support::run_blocking(app.blocking, std::move(report));
  co_return reply;
}

commands::Outcome pointer_clear_command(App& app, const commands::Invocation& call) {
  auto runtime = TESSIK_TRY(runtime_of(app, call));
  runtime->clear_pointer(tessik::pointer::ClearReason::Dismissed);
  return nullptr;
}

}  // namespace tessik::desktop::tools
