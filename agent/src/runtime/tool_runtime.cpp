#include "runtime/tool_runtime.h"

#include <algorithm>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "approvals/call_hash.h"
#include "support/async.h"
#include "support/text.h"
#include "tools/catalogue.h"
#include "tools/own_window_guard.h"

namespace tessik::runtime {

namespace {

using boost::asio::experimental::awaitable_operators::operator||;
using audit::Phase;
using tool_policy::Decision;
using tool_policy::ToolPolicy;
using tools::Risk;

constexpr std::size_t kShownNameChars = 60;
constexpr std::string_view kKillSwitchActive = "kill switch active";
constexpr std::string_view kDenied = "denied by local policy";
constexpr std::string_view kDeniedByUser = "denied by the user";
constexpr std::string_view kStoppedUndecided = "the reply was stopped before the call was decided";
constexpr std::string_view kStoppedApproved = "the reply was stopped before the approved call ran";
// Why the work of a call that nobody waits for any more may not go on.
constexpr std::string_view kAbandoned = "the call was abandoned";

std::size_t char_count(std::string_view text) {
  return support::is_utf8(text) ? support::count_chars(text) : support::count_chars(support::decode_utf8_lossy(text));
}

// The tool against the interrupts: the first to finish wins and the other
// is cancelled at its current suspension point. Work already handed to the
// blocking pool runs on unobserved, but its permit is withdrawn, so a step
// it had not yet taken is never taken.
support::awaitable<Result<std::string>> race(support::awaitable<std::string> interrupted,
                                             support::awaitable<Result<std::string>> work) {
  auto outcome = co_await (std::move(interrupted) || std::move(work));
  if (outcome.index() == 0) co_return Error{std::get<0>(std::move(outcome))};
  co_return std::get<1>(std::move(outcome));
}

// The interrupt side of the race: the interrupt's text, unless a step of the
// tool that cannot be undone had begun by then. The tool's own outcome is
// then what happened, so this side gives way and the tool's side finishes
// (its next steps see the withdrawn permit); the race cancels this wait.
support::awaitable<std::string> stop_unless_under_way(support::awaitable<std::string> interrupted,
                                                      tools::Permit permit) {
  std::string reason = co_await std::move(interrupted);
  if (!permit.withdraw(reason)) co_return reason;
  support::asio::steady_timer never(co_await support::asio::this_coro::executor,
                                    std::chrono::steady_clock::time_point::max());
  co_await never.async_wait(support::asio::use_awaitable);
  co_return reason;
}

// The done line's detail for a call stopped after a step had begun: what
// stopped it (the kill switch, when it turned on after the call began; else
// the user), and what the tool did.
std::string under_way_detail(bool by_kill_switch, std::string_view reason, const Result<std::string>& result,
                             std::string_view detail) {
  const std::string_view cause = by_kill_switch ? "kill switch turned on" : "the user interrupted the reply";
  if (!result && result.error() == reason)
    return fmt::format("{} after the action had begun; it stopped before its next step", cause);
  return fmt::format("{} after the action had begun; its outcome: {}", cause, detail);
}

}  // namespace

Result<std::shared_ptr<ToolRuntime>> ToolRuntime::open(const std::filesystem::path& policy_path,
                                                       const std::filesystem::path& audit_path,
                                                       tools::Services services,
                                                       std::shared_ptr<const support::Clock> clock) {
  auto audit = TESSIK_TRY(audit::AuditLog::open(audit_path));
  // Calls that started before must be known before any call runs.
  auto calls = TESSIK_TRY(CallLedger::open(audit_path.parent_path() / "calls.jsonl"));
  auto loaded = ToolPolicy::load(policy_path);
  ToolPolicy policy = loaded ? std::move(*loaded) : ToolPolicy::blocked(policy_path, loaded.error());
  if (!clock) clock = std::make_shared<support::SystemClock>();
  return std::shared_ptr<ToolRuntime>(new ToolRuntime(policy_path, std::move(audit), std::move(calls),
                                                       std::move(policy), std::move(services), std::move(clock)));
}

ToolRuntime::ToolRuntime(std::filesystem::path policy_path, audit::AuditLog audit, std::unique_ptr<CallLedger> calls,
                         ToolPolicy policy, tools::Services services, std::shared_ptr<const support::Clock> clock)
    : policy_path_(std::move(policy_path)),
      audit_(std::move(audit)),
      calls_(std::move(calls)),
      services_(std::move(services)),
      clock_(std::move(clock)),
      interrupts_(std::make_shared<support::Watch<Interrupts>>()),
      policy_(std::move(policy)) {}

ToolRuntime::~ToolRuntime() = default;

// One call on its way through the gate.
struct ToolRuntime::Call {
  std::string id;
  std::string tool;
  nlohmann::json args;
  Authorization authorization;
  Baseline baseline;
  std::string source = std::string(source_name(authorization));
  std::string hash = approvals::call_hash(tool, args);
  CallKey key{source, id};
  std::optional<Risk> risk = tools::tool_risk(tool);
  std::optional<std::string> run_id = std::holds_alternative<Ui>(authorization)
                                          ? std::get<Ui>(authorization).run_id
                                          : std::nullopt;
};

support::awaitable<Result<std::string>> ToolRuntime::run_with(std::string call_id, std::string tool,
                                                              nlohmann::json args, Authorization authorization,
                                                              Dispatch dispatch_work) {
  // The call keeps the runtime alive, whoever lets go of it meanwhile.
  const auto self = shared_from_this();
  // Subscribed before any check, so an interrupt at any later moment
  // concerns this call.
  const Call call{std::move(call_id), std::move(tool), std::move(args), std::move(authorization),
                  subscribe(*interrupts_)};

  // The same call again while it runs, or after it began to change
  // something: refused, and what the ledger knows of it stays as it was.
  if (auto taken = calls_->take_in(call.key, call.hash); !taken) {
    (void)record(Phase::Refused, call.source, call.id, call.tool, call.risk, false, taken.error(), call.hash);
    co_return std::move(taken).take_error();
  }
  // A call dropped by its caller where it stands is let go of: decided
  // afresh if it comes again, unless it had started.
  struct LetGo {
    CallLedger& calls;
    const CallKey& key;
    ~LetGo() { calls.let_go(key); }
  } let_go{*calls_, call.key};

  auto window = co_await admit_call(call);
  if (!window) co_return refuse(call, std::move(window).take_error());
  if (auto begun = begin(call); !begun) co_return refuse(call, std::move(begun).take_error());

  if (call.tool == "take_screenshot") announce_screen_capture();
  // The permit asks the channel itself, so blocking work that looks at it
  // sees a stop the moment it is made.
  tools::Permit permit(
      [channel = std::weak_ptr(interrupts_), baseline = call.baseline, run_id = call.run_id]() -> Status {
        const auto interrupts = channel.lock();
        if (!interrupts) return Error{std::string(kAbandoned)};  // the runtime is gone
        if (auto due = due_interrupt(interrupts->get().value, baseline, run_id)) return Error{std::move(*due)};
        return {};
      },
      std::move(*window));
  Result<std::string> result = co_await work(call, permit, dispatch_work);
  finish(call, result, permit);
  co_return result;
}

Error ToolRuntime::refuse(const Call& call, Error error) {
  // A refusal's line is written if it can be; the refusal stands either way.
  (void)record(Phase::Refused, call.source, call.id, call.tool, call.risk, false, error.message, call.hash);
  calls_->set(call.key, call.hash, CallState::Refused);
  return error;
}

support::awaitable<Result<std::optional<tools::ApprovedWindow>>> ToolRuntime::admit_call(const Call& call) {
  auto admitted = admit(call.tool);
  if (!admitted) co_return std::move(admitted).take_error();

  // A reply the user has stopped starts nothing more: its stop can reach the
  // gate before a call that the page sent just before it.
  const auto& stopped = call.baseline.value.interrupted_runs;
  if (call.run_id && std::ranges::find(stopped, *call.run_id) != stopped.end())
    co_return Error{std::string(kUserInterrupt)};

  // An allow rule spares consent only for read tools.
  if (*admitted == Decision::Ask || *call.risk != Risk::Read) {
    if (auto consent = check_consent(call.authorization, call.tool, call.args); !consent)
      co_return std::move(consent).take_error();
  }

  // The person approved the input for the window the card named: input
  // that would go elsewhere now is refused before it starts.
  std::optional<tools::ApprovedWindow> approved_window;
  if (tools::own_windows::gives_input(call.tool)) {
    const auto* ui = std::get_if<Ui>(&call.authorization);
    approved_window = ui ? ui->input_window : calls_->input_window(call.key);
  }
  if (approved_window) {
    // (Named, not a temporary of the co_await: GCC 12 destroys such a
    // temporary's captures twice.)
    auto look = [workspace = services_.workspace, approved_window] {
      return tools::own_windows::still_approved(workspace.get(), approved_window);
    };
    auto still = co_await support::run_blocking(services_.pool, std::move(look));
    if (!still) co_return std::move(still).take_error();
  }
  co_return approved_window;
}

Status ToolRuntime::begin(const Call& call) {
  if (*call.risk == Risk::Read) {
    calls_->set(call.key, call.hash, CallState::Running);
    return {};
  }
  // A call that changes something is kept first, so that it never runs
  // again; then the one line that must be written: no change without a
  // trace, and no start line for a call the ledger could not keep.
  TESSIK_TRY(calls_->start(call.key, call.hash));
  if (auto started = record(Phase::Start, call.source, call.id, call.tool, call.risk, std::nullopt, "starting",
                            call.hash);
      !started)
    return fail("audit log unavailable: {}", started.error());
  return {};
}

support::awaitable<Result<std::string>> ToolRuntime::work(const Call& call, const tools::Permit& permit,
                                                          const Dispatch& dispatch_work) {
  // An interrupt may have come while the lines above were written. The race
  // starts the tool even when its other side is already decided, and a tool
  // that never suspends (the file tools) would then run to its end: so an
  // interrupt that is due is looked at now, and again as the tool starts.
  if (auto due = permit.check(); !due) co_return std::move(due).take_error();
  auto outcome = co_await support::on_strand(
      race(stop_unless_under_way(wait_for_interrupt(*interrupts_, call.baseline, call.run_id), permit),
           dispatch(call.tool, call.args, dispatch_work, permit)));
  co_return outcome;
}

void ToolRuntime::finish(const Call& call, const Result<std::string>& result, const tools::Permit& permit) {
  std::string detail;
  if (!result)
    detail = result.error();
  else if (call.tool == "point_on_screen")
    detail = *result;
  else
    detail = fmt::format("ok, {} characters returned", char_count(*result));
  // A step that cannot be undone had begun when the call was stopped: the
  // tool went on to its end, and the line says so rather than "stopped".
  if (const auto reason = permit.withdrawn_while_acting()) {
    const bool by_kill_switch = interrupts_->get().value.kill_generation != call.baseline.value.kill_generation;
    detail = under_way_detail(by_kill_switch, *reason, result, detail);
  }
  (void)record(Phase::Done, call.source, call.id, call.tool, call.risk, result.ok(), detail, call.hash);
  calls_->set(call.key, call.hash, CallState::Ended);
}

support::awaitable<Result<std::string>> ToolRuntime::dispatch(const std::string& tool, const nlohmann::json& args,
                                                              const Dispatch& work, const tools::Permit& permit) {
  // The race has been decided against the tool, or its caller has gone.
  const auto cancelled = (co_await support::asio::this_coro::cancellation_state).cancelled();
  if (cancelled != support::asio::cancellation_type::none)
    throw boost::system::system_error(support::asio::error::operation_aborted);
  if (auto allowed = permit.check(); !allowed) co_return std::move(allowed).take_error();
  try {
    // The screen capture and the on-screen pointer belong to the runtime.
    if (tool == "take_screenshot") co_return co_await take_screenshot(args);
    if (tool == "point_on_screen") co_return co_await point_on_screen(args);
    co_return co_await work(tool, args, permit);
  } catch (const std::exception& e) {
    if (support::is_cancellation(e)) {
      // Stopped, or abandoned by its caller: blocking work still waiting
      // for its thread must not start its steps.
      permit.withdraw(std::string(kAbandoned));
      throw;
    }
    // A tool that throws is a fault of that tool; the call still ends with
    // one sentence and a done line.
    co_return fail("tool task failed: {}", e.what());
  }
}

ToolRuntime::Ruling ToolRuntime::rule_on(std::string_view tool) const {
  const auto risk = tools::tool_risk(tool);
  std::shared_lock lock(policy_mutex_);
  if (policy_.kill_switch) return {Bar::KillSwitch, risk};
  if (!risk) return {Bar::OutsideCatalogue, risk};
  const Decision decision = policy_.decide(tool, *risk);
  return {decision == Decision::Deny ? Bar::DenyRule : Bar::Nothing, risk, decision};
}

Error ToolRuntime::refusal(Bar bar, std::string_view tool, Asker asker) {
  switch (bar) {
    case Bar::KillSwitch:
      return Error{std::string(kKillSwitchActive)};
    case Bar::OutsideCatalogue:
      if (asker == Asker::Call) return tools::unsupported_tool(tool);
      return fail("unknown tool \"{}\"", support::take_chars(tool, kShownNameChars));
    case Bar::DenyRule:
    case Bar::Nothing:
      break;
  }
  return Error{std::string(kDenied)};
}

Result<Decision> ToolRuntime::admit(std::string_view tool) const {
  const Ruling ruling = rule_on(tool);
  if (ruling.bar != Bar::Nothing) return refusal(ruling.bar, tool, Asker::Call);
  return ruling.decision;
}

void ToolRuntime::name_input_window(std::string_view call_id, tools::ApprovedWindow window) {
  calls_->name_input_window(CallKey{"cloud", std::string(call_id)}, std::move(window));
}

bool ToolRuntime::kill_switch_active() const {
  std::shared_lock lock(policy_mutex_);
  return policy_.kill_switch;
}

Result<ToolPolicy> ToolRuntime::set_kill_switch(bool enabled) {
  std::unique_lock approvals_lock(approvals_mutex_);
  std::unique_lock policy_lock(policy_mutex_);
  ToolPolicy next = policy_;
  next.kill_switch = enabled;
  Result<ToolPolicy> result = next;
  if (auto saved = next.save(policy_path_); saved) {
    policy_ = std::move(next);
  } else if (!enabled) {
    policy_lock.unlock();
    approvals_lock.unlock();
    (void)record(Phase::Done, "ui", "", "kill_switch", std::nullopt, false,
                 fmt::format("kill switch could not be turned off: {}", saved.error()), "");
    return std::move(saved).take_error();
  } else {
    // Stopping must never depend on the disk.
    policy_.kill_switch = true;
    result = fail("kill switch is on for this session but could not be saved: {}", saved.error());
  }
  // The flag is visible before the interrupt goes out, so a stopped call
  // that looks at it sees it on.
  policy_lock.unlock();

  std::string detail = "kill switch turned off";
  if (enabled) {
    const std::size_t dropped = approvals_.clear();
    interrupts_->modify([](Interrupts& value) { ++value.kill_generation; });
    clear_pointer(pointer::ClearReason::KillSwitch);
    detail = fmt::format("kill switch turned on, {} pending approvals dropped", dropped);
  }
  approvals_lock.unlock();
  (void)record(Phase::Done, "ui", "", "kill_switch", std::nullopt, true, detail, "");
  return result;
}

void ToolRuntime::interrupt_ui(std::string run_id) {
  interrupts_->modify([&](Interrupts& value) { add_interrupted_run(value, std::move(run_id)); });
}

support::awaitable<std::string> ToolRuntime::kill_switch_interrupt() {
  const auto self = shared_from_this();
  Baseline baseline = subscribe(*interrupts_);
  if (kill_switch_active()) co_return std::string(kKillSwitchInterrupt);
  co_return co_await wait_for_interrupt(*interrupts_, std::move(baseline), std::nullopt);
}

Status ToolRuntime::check_consent(const Authorization& authorization, std::string_view tool,
                                  const nlohmann::json& args) {
  const auto* ui = std::get_if<Ui>(&authorization);
  if (!ui) return {};
  if (!ui->approval_id)
    return fail("approval required: record the user's decision with tool_approve and pass its approvalId");
  std::lock_guard lock(approvals_mutex_);
  return approvals_.consume(*ui->approval_id, tool, args, clock_->now_ms());
}

bool ToolRuntime::auto_approves(std::string_view tool, std::string_view cloud_risk) const {
  if (tool == "take_screenshot" || cloud_risk != "read") return false;
  // A read tool with no rule or an allow rule is what the rules let run.
  const Ruling ruling = rule_on(tool);
  return ruling.bar == Bar::Nothing && ruling.risk == Risk::Read && ruling.decision == Decision::Allow;
}

Result<approvals::ApprovalReceipt> ToolRuntime::approve(std::string_view approval_id, std::string_view tool,
                                                        const nlohmann::json& args) {
  const CallKey key{"ui", std::string(approval_id)};
  const std::string hash = approvals::call_hash(tool, args);
  std::unique_lock approvals_lock(approvals_mutex_);
  // An approved call stays approved, and runs: a second decision on it
  // leaves no line. Nor does one on a call that is running, was decided or
  // ran: what was kept of it stands.
  if (approvals_.holds(approval_id, clock_->now_ms())) return fail("an approval with this id is already pending");
  if (const auto known = calls_->state(key, hash)) return CallLedger::known(approval_id, *known);
  // A refused approval is a call refused before it runs: the pages ask for
  // the approval under the call's own id, and the call goes no further.
  const Ruling ruling = rule_on(tool);
  const auto refuse = [&](Error error) -> Result<approvals::ApprovalReceipt> {
    calls_->set(key, hash, CallState::Refused);
    approvals_lock.unlock();
    (void)record(Phase::Refused, "ui", approval_id, tool, ruling.risk, false, error.message, hash);
    return error;
  };
  if (ruling.bar != Bar::Nothing) return refuse(refusal(ruling.bar, tool, Asker::Approval));
  auto receipt = approvals_.approve(approval_id, tool, args, clock_->now_ms());
  if (!receipt) return refuse(std::move(receipt).take_error());
  approvals_lock.unlock();
  // The approval stays usable even when its line cannot be written; the
  // page learns of the failure and the call itself still writes its lines.
  TESSIK_TRY(record(Phase::Approved, "ui", approval_id, tool, ruling.risk, std::nullopt, "approval recorded",
                    receipt->args_sha256));
  return receipt;
}

Status ToolRuntime::deny(std::string_view call_id, std::string_view tool, const nlohmann::json& args, Denial denial,
                         Card card) {
  const CallKey key{"ui", std::string(call_id)};
  const std::string hash = approvals::call_hash(tool, args);
  std::string detail;
  {
    std::lock_guard lock(approvals_mutex_);
    // A denial names no new call, whatever its arguments: one that runs, or
    // was decided or run under this id, takes none, unless an approval
    // recorded since names the call anew.
    const auto known = calls_->state(key);
    if (known && at_work(*known)) return CallLedger::known(call_id, *known);
    const bool approved = approvals_.holds(call_id, clock_->now_ms());
    if (denial == Denial::ByGate) {
      // Kept only with this gate's own refusal, never for a call it knows.
      if (known && !approved) return CallLedger::known(call_id, *known);
      const Ruling ruling = rule_on(tool);
      if (ruling.bar == Bar::Nothing)
        return fail("the gate would not refuse \"{}\" now", support::take_chars(tool, kShownNameChars));
      detail = refusal(ruling.bar, tool, Asker::Call).message;
    } else if (approved) {
      // Approved, and stopped or denied before it ran: the approval is used
      // up, so the call this line refuses never runs.
      detail = denial == Denial::ByStop ? kStoppedApproved : kDeniedByUser;
    } else {
      // Only a call that can be waiting is kept: the log never holds a
      // denial of a call that did not exist, nor a second decision on one.
      if (known) return fail("no call waits for this denial: {}", CallLedger::known(call_id, *known).message);
      if (auto waiting = asks_the_user(tool, card); !waiting)
        return fail("no call waits for this denial: {}", waiting.error());
      detail = denial == Denial::ByStop ? kStoppedUndecided : kDeniedByUser;
    }
    (void)approvals_.withdraw(call_id);
    calls_->set(key, hash, CallState::Refused);
  }
  return record(Phase::Refused, "ui", call_id, tool, tools::tool_risk(tool), false, detail, hash);
}

Status ToolRuntime::asks_the_user(std::string_view tool, Card card) const {
  if (card == Card::Shown) return {};
  const Ruling ruling = rule_on(tool);
  // The pages' own tools are outside the catalogue, and their card always shows.
  if (card == Card::PagesOwn) return ruling.bar == Bar::KillSwitch ? refusal(ruling.bar, tool, Asker::Call) : Status{};
  switch (ruling.bar) {
    case Bar::KillSwitch:
    case Bar::OutsideCatalogue:
      return refusal(ruling.bar, tool, Asker::Approval);
    case Bar::DenyRule:
      return fail("\"{}\" is denied by local policy and never asks", tool);
    case Bar::Nothing:
      break;
  }
  if (ruling.decision == Decision::Allow) return fail("\"{}\" runs without asking under the current rules", tool);
  return {};
}

Result<ToolPolicy> ToolRuntime::set_rules(std::unordered_map<std::string, Decision> rules) {
  ToolPolicy next{std::move(rules), false};
  TESSIK_TRY(next.validate_rules());
  std::unique_lock lock(policy_mutex_);
  next.kill_switch = policy_.kill_switch;
  TESSIK_TRY(next.save(policy_path_));
  policy_ = next;
  return next;
}

ToolPolicy ToolRuntime::policy() const {
  std::shared_lock lock(policy_mutex_);
  return policy_;
}

Status ToolRuntime::record(Phase phase, std::string_view source, std::string_view call_id, std::string_view tool,
                           std::optional<Risk> risk, std::optional<bool> ok, std::string_view detail,
                           std::string_view args_hash) {
  return audit_.append(audit::AuditEntry{.phase = phase,
                                         .source = std::string(source),
                                         .call_id = std::string(call_id),
                                         .tool = std::string(tool),
                                         .risk = std::string(audit::risk_text(risk)),
                                         .ok = ok,
                                         .detail = std::string(detail),
                                         .args_sha256 = std::string(args_hash),
                                         .at_ms = clock_->now_ms()});
}

Status ToolRuntime::record_dictation(std::string_view call_id, bool ok, std::string_view detail) {
  return record(Phase::Done, "dictation", call_id, "dictation_paste", Risk::Write, ok, detail, "");
}

Status ToolRuntime::record(const local_router::RequestRecord& request) {
  return audit_.append(local_router::audit_entry(request));
}

Status ToolRuntime::record_batch(std::span<const local_router::RequestRecord> requests) {
  return local_router::append_requests(audit_, requests);
}

void ToolRuntime::set_screen_observer(std::shared_ptr<ScreenObserver> observer) {
  std::shared_ptr<ScreenObserver> previous;
  {
    std::unique_lock lock(observer_mutex_);
    previous = std::exchange(observer_, std::move(observer));
  }
  // The old observer is released outside the lock, in case it calls back.
}

std::shared_ptr<ScreenObserver> ToolRuntime::screen_observer() const {
  std::shared_lock lock(observer_mutex_);
  return observer_;
}

void ToolRuntime::announce_screen_capture() {
  if (auto observer = screen_observer()) observer->screen_capture_started();
}

ScreenUpload ToolRuntime::begin_screen_upload() { return ScreenUpload(shared_from_this()); }

Interrupts ToolRuntime::interrupts() const { return interrupts_->get().value; }

}  // namespace tessik::runtime
