// The main window's commands over the tool runtime: recording an approval or
// a denial, reading and changing the per-tool rules, reading the audit log
// (asynchronous: verifying reads the whole file), and dismissing the
// on-screen marker.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <vector>

#include "audit/audit_record.h"
#include "audit/audit_status.h"
#include "desktop/commands/invocation.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::tools {

// The reply of `tool_audit`.
struct AuditReport {
  std::vector<tessik::audit::AuditRecord> records;  // the recent records, oldest first
  tessik::audit::AuditStatus status;                // the log verified now
};

// {"records", "status"}, in that order.
nlohmann::ordered_json to_json(const AuditReport& report);

// `tool_approve`: "id" (chosen by the page), "tool", "args"; replies the
// receipt. A call the core knows (decided, running or run) is refused and
// leaves no line; the same id with other arguments after its call finished
// is a new call.
commands::Outcome tool_approve_command(App& app, const commands::Invocation& call);
// `tool_deny`: "id", "tool", "args" of a call the user denied on its
// approval card ("by": "user", the default), or that waited on its card when
// the user stopped the reply ("by": "stop"); keeps the decision in the audit
// log and replies null. A call approved whose reply was stopped before it
// ran ("by": "stop") has its approval used up and a line saying it never
// ran; one whose approval was used, expired or dropped is refused. A
// call that cannot be waiting for the user (its tool runs without asking or
// is denied, the kill switch is on, or the call was already decided or run)
// is refused and leaves no line. With "by": "gate", the call was refused by
// the page's own copy of the rules before it was asked for (the kill switch,
// a deny rule, a tool outside the catalogue): the line holds the core's own
// refusal of it, and a call the core would not refuse now is refused and
// leaves no line. A call the core knows (decided, running or run) is
// refused either way.
commands::Outcome tool_deny_command(App& app, const commands::Invocation& call);
// `tool_policy_set`: "rules", tool names to "allow", "ask" or "deny";
// replies the saved policy. The kill switch stays as it is.
commands::Outcome tool_policy_set_command(App& app, const commands::Invocation& call);
// `tool_policy_get`: replies the current policy.
commands::Outcome tool_policy_get_command(App& app, const commands::Invocation& call);
// `tool_audit`: replies an AuditReport. The log is verified on the blocking
// pool: a long log takes a while to read, and the window's thread must not
// wait for it.
boost::asio::awaitable<commands::Outcome> tool_audit_command(App& app, commands::Invocation call);
// `pointer_clear`: removes the on-screen marker if one shows; replies null.
commands::Outcome pointer_clear_command(App& app, const commands::Invocation& call);

}  // namespace tessik::desktop::tools
