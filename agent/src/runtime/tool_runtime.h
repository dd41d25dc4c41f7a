// The single gatekeeper of tool calls, whoever asks for them (the cloud
// through the claim loop, the pages through `tool_execute`). Before a call
// runs it checks the kill switch, the tool's risk, the user's rule for the
// tool and the caller's consent; it writes the audit trail of every refusal,
// start and completion; and it runs the tool raced against the kill switch
// and against the user interrupting the reply the call belongs to.
//
// One instance per process, shared by reference count. It owns the kill
// switch (the policy's flag), the rules, the single-use approvals, the audit
// log, the interrupt channel, the screen observer, the last screenshot's
// geometry and the on-screen pointer.
//
// Every call it is asked about goes into its call ledger, which answers
// whether the call may still be denied or run: one call that began to change
// something never runs twice, and no good call is refused because another
// one used its id before. The approval ledger is the one record of what the
// user approved and no call has used yet. Every audit line is written here.
//
// One ruling decides what the gate makes of a tool (`rule_on`): running a
// call, recording an approval, keeping a denial and approving for the cloud
// all ask it.
//
// Locks: the policy behind a read-write lock, the approvals behind a mutex,
// the audit log and the call ledger behind their own. Where two are held the
// approvals mutex comes first (`approve`, `deny`, `set_kill_switch`); `run`
// never holds two, and no lock is held while a tool runs or an observer is
// called.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "approvals/approval_ledger.h"
#include "audit/audit_log.h"
#include "local_router/request_log.h"
#include "pointer/clear_reason.h"
#include "policy/folder_policy.h"
#include "runtime/authorization.h"
#include "runtime/call_ledger.h"
#include "runtime/interrupts.h"
#include "runtime/pointer_slot.h"
#include "runtime/screen_observer.h"
#include "runtime/screen_upload.h"
#include "support/awaitable.h"
#include "support/result.h"
#include "support/time.h"
#include "tool_policy/tool_policy.h"
#include "tools/dispatcher.h"
#include "tools/permit.h"
#include "tools/point.h"
#include "tools/services.h"

namespace tessik::runtime {

// Read access to the current policy; the read lock is held while it lives.
class PolicyReader {
 public:
  PolicyReader(std::shared_mutex& mutex, const tool_policy::ToolPolicy& policy) : lock_(mutex), policy_(policy) {}
  const tool_policy::ToolPolicy& operator*() const { return policy_; }
  const tool_policy::ToolPolicy* operator->() const { return &policy_; }

 private:
  std::shared_lock<std::shared_mutex> lock_;
  const tool_policy::ToolPolicy& policy_;
};

class ToolRuntime final : public local_router::RequestLog, public std::enable_shared_from_this<ToolRuntime> {
 public:
  // The work of an admitted call: the tool dispatcher in the product. The
  // permit is withdrawn when the call is stopped; the work asks it before
  // each step that cannot be undone.
  using Dispatch = std::function<support::awaitable<Result<std::string>>(
      const std::string& tool, const nlohmann::json& args, tools::Permit permit)>;

  // Opens the audit log (its error is the result), then loads the policy. A
  // policy that cannot be loaded does not fail: the runtime starts with no
  // rules and the kill switch on, so every tool stays blocked until the
  // policy is saved again. The call ledger keeps its started calls in
  // "calls.jsonl" beside the audit log; a ledger file that cannot be read
  // fails the open, naming the file. Without a clock the system's is used.
  static Result<std::shared_ptr<ToolRuntime>> open(const std::filesystem::path& policy_path,
                                                   const std::filesystem::path& audit_path, tools::Services services,
                                                   std::shared_ptr<const support::Clock> clock = nullptr);

  ToolRuntime(const ToolRuntime&) = delete;
  ToolRuntime& operator=(const ToolRuntime&) = delete;
  ~ToolRuntime() override;

  // Runs one call through the gate and the tool dispatcher; the output or
  // one error sentence. The same call (caller, id and arguments) again while
  // it runs, or after it began to change something, is refused with
  // kAlreadyHandled; a read call or a refused one is decided afresh.
  // `folders` and `launcher` are passed to the tools untouched and must stay
  // alive until the call completes.
  support::awaitable<Result<std::string>> run(std::string call_id, std::string tool, nlohmann::json args,
                                              Authorization authorization, const policy::Policy& folders,
                                              platform::Launcher& launcher) {
    return run_with(
        std::move(call_id), std::move(tool), std::move(args), std::move(authorization),
        [this, &folders, &launcher](const std::string& name, const nlohmann::json& arguments, tools::Permit permit) {
          return tools::execute(launcher, folders, services_, name, arguments, std::move(permit));
        });
  }

  // The gate with the work supplied by the caller: `run` passes the
  // dispatcher, tests pass tools of their own. "take_screenshot" and
  // "point_on_screen" never reach `dispatch`: the runtime handles them.
  support::awaitable<Result<std::string>> run_with(std::string call_id, std::string tool, nlohmann::json args,
                                                   Authorization authorization, Dispatch dispatch);

  bool kill_switch_active() const;

  // Saves and applies the flag. Turning it on drops every pending approval,
  // stops every running call and clears the on-screen marker, and takes
  // effect in memory even when it cannot be saved (then the result is
  // "kill switch is on for this session but could not be saved: {}").
  // Turning it off fails with the save error and changes nothing.
  Result<tool_policy::ToolPolicy> set_kill_switch(bool enabled);

  // Marks the reply with this run id as interrupted by the user: its running
  // calls stop. The newest 16 ids are kept.
  void interrupt_ui(std::string run_id);

  // Completes with "kill switch turned on: the running action was stopped"
  // once the kill switch is on (at once when it already is). User
  // interrupts do not complete it.
  support::awaitable<std::string> kill_switch_interrupt();

  // The caller's consent to a call that needs it: the cloud carries its own;
  // the pages present a single-use approval, which this uses up.
  Status check_consent(const Authorization& authorization, std::string_view tool, const nlohmann::json& args);

  // True when the cloud may approve this call without asking the user: a
  // read-only tool in both the cloud's statement and the catalogue, not the
  // screenshot, no rule other than allow, and the kill switch off.
  bool auto_approves(std::string_view tool, std::string_view cloud_risk) const;

  // The person approved the cloud's call `call_id` on a card that named the
  // application window its keys or click go into: the gate refuses the call
  // if they would go elsewhere when it runs.
  void name_input_window(std::string_view call_id, tools::ApprovedWindow window);

  // Records the user's approval of one exact call. A call approved already
  // ("an approval with this id is already pending") or known to the call
  // ledger (decided, running or run) takes no second decision and leaves no
  // line. A refusal (the kill switch, a tool outside the catalogue, a deny
  // rule, the approvals' own) leaves a "refused" line under the approval id,
  // as a call refused before it runs does.
  Result<approvals::ApprovalReceipt> approve(std::string_view approval_id, std::string_view tool,
                                             const nlohmann::json& args);

  // Why a call the pages asked about never ran.
  enum class Denial {
    ByUser,  // denied on its card: "denied by the user"
    ByStop,  // its reply was stopped: "the reply was stopped before the call was decided", or, when it was
             // approved already, "the reply was stopped before the approved call ran" (the approval is used up)
    ByGate,  // the pages' own gate refused it before asking: the line holds this gate's refusal of it now
  };
  // Whether the call can have been waiting on its approval card.
  enum class Card {
    Shown,    // the caller says so
    ByRules,  // as the rules send it: an ask rule, or a tool that changes something without an allow rule
    PagesOwn, // a tool of the pages, whose card always shows: only the kill switch keeps it from waiting
  };

  // A call ends without running: one "refused" line (source "ui") keeps what
  // happened, and any approval under the id is used up, so the call never
  // runs. Refused without a line: a call running under the id; an id the
  // ledger knows (decided or run, whatever the arguments) and that no
  // approval names anew; one that cannot have been waiting on its card ("no
  // call waits for this denial: {}"); and with ByGate one this gate would
  // not refuse now. The audit log's error, if the line cannot be written.
  Status deny(std::string_view call_id, std::string_view tool, const nlohmann::json& args,
              Denial denial = Denial::ByUser, Card card = Card::Shown);

  // Checks, saves and applies new rules; the kill switch stays as it is.
  Result<tool_policy::ToolPolicy> set_rules(std::unordered_map<std::string, tool_policy::Decision> rules);

  tool_policy::ToolPolicy policy() const;
  PolicyReader read_policy() const { return PolicyReader(policy_mutex_, policy_); }

  std::vector<audit::AuditRecord> audit_recent() const { return audit_.recent(); }
  audit::AuditStatus audit_status() const { return audit_.status(); }

  // One paste by dictation.
  Status record_dictation(std::string_view call_id, bool ok, std::string_view detail);

  // One finished router request (the router's request log).
  Status record(const local_router::RequestRecord& request) override;
  // Finished router requests in one audit write and sync.
  Status record_batch(std::span<const local_router::RequestRecord> requests) override;

  // The shell's screenshot indicator; replaces the one installed before.
  void set_screen_observer(std::shared_ptr<ScreenObserver> observer);
  // Tells the installed observer, if any, that a capture starts.
  void announce_screen_capture();
  // The installed observer, if any; call it only after this returns, with
  // no lock held.
  std::shared_ptr<ScreenObserver> screen_observer() const;
  // Tells the installed observer that a screenshot upload starts; the guard
  // tells it the upload finished when it ends.
  ScreenUpload begin_screen_upload();

  // The last successful screenshot's geometry replaces the one kept.
  void record_capture(const tools::point::CaptureGeometry& geometry);
  std::optional<tools::point::CaptureGeometry> last_capture() const;

  // The shell's marker sink, on the system clock; replaces whatever the
  // pointer slot held, a running service included.
  void set_pointer_sink(std::shared_ptr<pointer::PointerSink> sink);
  // The same with a clock (and a sleeper on it) of the caller's.
  void set_pointer_sink_with_clock(std::shared_ptr<pointer::PointerSink> sink,
                                   std::shared_ptr<const pointer::Clock> clock,
                                   std::shared_ptr<support::Sleeper> sleeper = nullptr);
  // The pointer service, started on `executor` by the first call after a
  // sink was installed; none without a sink.
  std::optional<pointer::PointerService> pointer_service(const support::asio::any_io_executor& executor);
  // Removes the on-screen marker if the service runs; never starts it.
  void clear_pointer(pointer::ClearReason reason);
  // Markers shown from now on stay 30000 ms while a walkthrough runs, else
  // 8000 ms.
  void set_walkthrough_hold(bool active) { pointer_.set_walkthrough_hold(active); }

  // The two tools the runtime runs itself, without the gate: `run` routes
  // admitted calls of "take_screenshot" and "point_on_screen" here. The
  // screenshot's geometry is kept for pointing; a marker placed while the
  // kill switch turned on is cleared at once ("kill switch active").
  support::awaitable<Result<std::string>> take_screenshot(const nlohmann::json& args);
  support::awaitable<Result<std::string>> point_on_screen(const nlohmann::json& args);

  // The interrupt channel's current value.
  Interrupts interrupts() const;

 private:
  ToolRuntime(std::filesystem::path policy_path, audit::AuditLog audit, std::unique_ptr<CallLedger> calls,
              tool_policy::ToolPolicy policy, tools::Services services, std::shared_ptr<const support::Clock> clock);

  // What bars a tool whoever asks, checked in this order.
  enum class Bar { Nothing, KillSwitch, OutsideCatalogue, DenyRule };
  // What the gate makes of a tool now, read under the policy lock: its bar,
  // its risk (none outside the catalogue) and, when nothing bars it, the
  // rule's allow or ask.
  struct Ruling {
    Bar bar = Bar::Nothing;
    std::optional<tools::Risk> risk{};
    tool_policy::Decision decision = tool_policy::Decision::Deny;
  };
  Ruling rule_on(std::string_view tool) const;

  // Who is refused for a bar: a call and an approval name a tool outside
  // the catalogue each in its own words.
  enum class Asker { Call, Approval };
  static Error refusal(Bar bar, std::string_view tool, Asker asker);

  // A call's ruling: the rule's decision, or the refusal's text.
  Result<tool_policy::Decision> admit(std::string_view tool) const;

  // One call on its way through the gate.
  struct Call;
  // Writes the call's "refused" line and keeps it as refused.
  Error refuse(const Call& call, Error error);
  // The checks before a call may start: its ruling, a stopped reply, the
  // caller's consent and the window its input goes to (which it gives).
  support::awaitable<Result<std::optional<tools::ApprovedWindow>>> admit_call(const Call& call);
  // Starts an admitted call: one that changes something is kept in the call
  // ledger, then its start line is written; either failing refuses it.
  Status begin(const Call& call);
  // The tool raced against the interrupts that concern the call.
  support::awaitable<Result<std::string>> work(const Call& call, const tools::Permit& permit,
                                               const Dispatch& dispatch_work);
  // The call's done line.
  void finish(const Call& call, const Result<std::string>& result, const tools::Permit& permit);

  // Why the gate would not send the tool to the user now; nothing when it would.
  Status asks_the_user(std::string_view tool, Card card) const;

  // Appends one audit line stamped with the current time.
  Status record(audit::Phase phase, std::string_view source, std::string_view call_id, std::string_view tool,
                std::optional<tools::Risk> risk, std::optional<bool> ok, std::string_view detail,
                std::string_view args_hash);

  // Runs the work unless its permit was withdrawn (an interrupt that
  // concerns the call is due), or the call was cancelled, by then.
  support::awaitable<Result<std::string>> dispatch(const std::string& tool, const nlohmann::json& args,
                                                   const Dispatch& work, const tools::Permit& permit);

  const std::filesystem::path policy_path_;
  audit::AuditLog audit_;
  std::unique_ptr<CallLedger> calls_;
  tools::Services services_;
  std::shared_ptr<const support::Clock> clock_;
  // The permits of the calls look at it for as long as it exists (blocking
  // work may hold a permit after its call has ended).
  std::shared_ptr<support::Watch<Interrupts>> interrupts_;

  mutable std::shared_mutex policy_mutex_;
  tool_policy::ToolPolicy policy_;

  std::mutex approvals_mutex_;
  approvals::ApprovalLedger approvals_;

  mutable std::shared_mutex observer_mutex_;
  std::shared_ptr<ScreenObserver> observer_;

  mutable std::mutex capture_mutex_;
  std::optional<tools::point::CaptureGeometry> last_capture_;
  PointerSlot pointer_;

};

}  // namespace tessik::runtime
