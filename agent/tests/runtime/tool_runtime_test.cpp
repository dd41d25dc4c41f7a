#include "runtime/tool_runtime.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "approvals/call_hash.h"
#include "runtime/gate_fixture.h"
#include "tools/files.h"

namespace tessik::runtime {
namespace {

using audit::Phase;
using test::GateTest;
using test::HeldTool;
using test::InstantTool;
using tool_policy::Decision;

// Runs a call until its tool starts, then drops it where it stands, as a
// caller that stops waiting does: 1 when the call never finished.
std::size_t run_until_dropped(support::Runtime& async, support::awaitable<Result<std::string>> call, HeldTool& held) {
  support::Watch<bool> stop{false};
  auto until_stopped = [&]() -> support::awaitable<void> {
    auto seen = stop.get();
    while (!seen.value) seen = co_await stop.changed(seen.version);
  };
  auto caller = [&](support::awaitable<Result<std::string>> work) -> support::awaitable<std::size_t> {
    using support::asio::experimental::awaitable_operators::operator||;
    auto r = co_await (std::move(work) || until_stopped());
    co_return r.index();
  };
  auto done = test::start_async(async, support::on_strand(caller(std::move(call))));
  held.wait_started();
  stop.set(true);
  return test::get_within(done);
}

const nlohmann::json kArgs = {{"text", "hello"}};

constexpr std::string_view kKilled = "kill switch turned on: the running action was stopped";
constexpr std::string_view kInterrupted = "stopped: the user interrupted the reply";

TEST_F(GateTest, KillSwitchStopsARunningCall) {
  auto rt = open();
  HeldTool tool;
  auto call = test::start_async(async, rt->run_with("c1", "write_clipboard", kArgs, Cloud{}, tool.dispatch()));
  tool.wait_started();
  ASSERT_TRUE(rt->set_kill_switch(true).ok());

  const auto result = test::get_within(call);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), kKilled);
  const auto lines = lines_of(*rt, "c1");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].phase, Phase::Start);
  EXPECT_EQ(lines[0].detail, "starting");
  EXPECT_EQ(lines[0].ok, std::nullopt);
  EXPECT_EQ(lines[1].phase, Phase::Done);
  EXPECT_EQ(lines[1].ok, false);
  EXPECT_EQ(lines[1].detail, kKilled);
  EXPECT_EQ(lines[1].source, "cloud");
  EXPECT_EQ(lines[1].risk, "write");
  EXPECT_EQ(lines[1].args_sha256, approvals::call_hash("write_clipboard", kArgs));
}

TEST_F(GateTest, KillSwitchOnRefusesBeforeAnything) {
  auto rt = open();
  ASSERT_TRUE(rt->set_kill_switch(true).ok());
  InstantTool tool;
  for (const std::string name : {"write_clipboard", "list_directory", "no_such_tool"}) {
    const auto result = test::run_async(async, rt->run_with("k-" + name, name, kArgs, Cloud{}, tool.dispatch()));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "kill switch active");
    const auto lines = lines_of(*rt, "k-" + name);
    ASSERT_EQ(lines.size(), 1u) << name;
    EXPECT_EQ(lines[0].phase, Phase::Refused);
    EXPECT_EQ(lines[0].ok, false);
    EXPECT_EQ(lines[0].detail, "kill switch active");
    EXPECT_EQ(lines[0].risk, name == "no_such_tool" ? "unknown" : name == "list_directory" ? "read" : "write");
  }
  EXPECT_EQ(*tool.calls, 0);
}

TEST_F(GateTest, UserInterruptStopsOnlyItsOwnReply) {
  auto rt = open();
  {
    HeldTool tool;
    auto call =
        test::start_async(async, rt->run_with("mine", "list_directory", kArgs, Ui{.run_id = "run-1"}, tool.dispatch()));
    tool.wait_started();
    rt->interrupt_ui("run-2");
    tool.release();
    const auto result = test::get_within(call);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, "finished list_directory");
  }
  {
    HeldTool tool;
    auto call = test::start_async(
        async, rt->run_with("stopped", "list_directory", kArgs, Ui{.run_id = "run-1"}, tool.dispatch()));
    tool.wait_started();
    rt->interrupt_ui("run-1");
    const auto result = test::get_within(call);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), kInterrupted);
    const auto lines = lines_of(*rt, "stopped");
    ASSERT_EQ(lines.size(), 1u);  // a read tool has no start line
    EXPECT_EQ(lines[0].ok, false);
    EXPECT_EQ(lines[0].detail, kInterrupted);
  }
}

// The page's Stop and the call it had just sent cross on their way to the
// core: a call of a reply already stopped is refused, never started.
TEST_F(GateTest, ACallOfAStoppedReplyNeverStarts) {
  auto rt = open();
  rt->interrupt_ui("run-1");
  InstantTool tool;
  for (const std::string name : {"list_directory", "write_clipboard"}) {
    const auto result =
        test::run_async(async, rt->run_with("late-" + name, name, kArgs, Ui{.run_id = "run-1"}, tool.dispatch()));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), kInterrupted);
    const auto lines = lines_of(*rt, "late-" + name);
    ASSERT_EQ(lines.size(), 1u) << name;
    EXPECT_EQ(lines[0].phase, Phase::Refused);
    EXPECT_EQ(lines[0].detail, kInterrupted);
  }
  EXPECT_EQ(*tool.calls, 0);
  // Another reply's calls still run.
  EXPECT_TRUE(test::run_async(async, rt->run_with("other", "list_directory", kArgs, Ui{.run_id = "run-2"},
                                                   tool.dispatch()))
                  .ok());
}

TEST_F(GateTest, CallsWithoutRunIdAreNeverStoppedByTheUser) {
  auto rt = open();
  HeldTool cloud_tool;
  HeldTool ui_tool;
  auto cloud = test::start_async(async, rt->run_with("cloud", "list_directory", kArgs, Cloud{}, cloud_tool.dispatch()));
  auto ui = test::start_async(async, rt->run_with("ui", "list_directory", kArgs, Ui{}, ui_tool.dispatch()));
  cloud_tool.wait_started();
  ui_tool.wait_started();
  for (const char* id : {"run-1", "cloud", "ui", ""}) rt->interrupt_ui(id);
  cloud_tool.release();
  ui_tool.release();
  EXPECT_TRUE(test::get_within(cloud).ok());
  EXPECT_TRUE(test::get_within(ui).ok());
}

TEST_F(GateTest, InterruptedRunsKeepTheNewest16) {
  auto rt = open();
  for (int i = 0; i < 20; ++i) rt->interrupt_ui("run-" + std::to_string(i));
  const auto value = rt->interrupts();
  ASSERT_EQ(value.interrupted_runs.size(), 16u);
  EXPECT_EQ(value.interrupted_runs.front(), "run-4");
  EXPECT_EQ(value.interrupted_runs.back(), "run-19");
  EXPECT_EQ(value.user_generation, 20u);
  EXPECT_EQ(value.kill_generation, 0u);

  // A dropped id no longer stops a call of its reply; a kept one does.
  HeldTool dropped_tool;
  auto dropped = test::start_async(
      async, rt->run_with("dropped", "list_directory", kArgs, Ui{.run_id = "run-3"}, dropped_tool.dispatch()));
  InstantTool kept_tool;
  EXPECT_EQ(
      test::run_async(async, rt->run_with("kept", "list_directory", kArgs, Ui{.run_id = "run-19"}, kept_tool.dispatch()))
          .error(),
      kInterrupted);
  dropped_tool.wait_started();
  rt->interrupt_ui("another-run");
  dropped_tool.release();
  EXPECT_TRUE(test::get_within(dropped).ok());
}

TEST_F(GateTest, KillSwitchInterruptIgnoresUserInterrupts) {
  auto rt = open();
  auto waiting = test::start_async(async, rt->kill_switch_interrupt());
  rt->interrupt_ui("run-1");
  ASSERT_TRUE(rt->set_kill_switch(true).ok());
  EXPECT_EQ(test::get_within(waiting), kKilled);
  // Already on: at once.
  EXPECT_EQ(test::run_async(async, rt->kill_switch_interrupt()), kKilled);
}

// A clock that calls `hook` once, at its `fire_at`-th reading from when it
// is armed: the moment a line is stamped, from inside the call.
class StampHookClock final : public support::Clock {
 public:
  std::uint64_t now_ms() const override {
    std::function<void()> fire;
    {
      std::lock_guard lock(mutex_);
      if (hook_ && readings_++ == fire_at_) fire = std::exchange(hook_, nullptr);
    }
    if (fire) fire();
    return 1'700'000'000'000;
  }
  void arm(int fire_at, std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    fire_at_ = fire_at;
    readings_ = 0;
    hook_ = std::move(hook);
  }

 private:
  mutable std::mutex mutex_;
  mutable int readings_ = 0;
  int fire_at_ = 0;
  mutable std::function<void()> hook_;
};

// The kill switch or the user's interrupt arriving after the gate's checks,
// while the start line is written: the tool, which finishes without ever
// suspending (as the file tools do), must not start.
TEST_F(GateTest, InterruptDueBeforeTheToolStartsKeepsItFromRunning) {
  struct Case {
    std::string label;
    bool from_ui;  // with an approval and a run id; else from the cloud
    std::string_view stopped;
  };
  const std::vector<Case> cases = {
      {"kill switch", false, kKilled},
      {"user interrupt", true, kInterrupted},
  };
  std::filesystem::create_directories(dir.path() / "allowed");
  auto folders = policy::Policy::create({dir.path() / "allowed"});
  ASSERT_TRUE(folders.ok()) << folders.error();
  for (const auto& c : cases) {
    const auto folder = dir.path() / c.label;
    auto hooked = std::make_shared<StampHookClock>();
    auto opened = ToolRuntime::open(folder / "policy.json", folder / "audit.jsonl", {pool, clipboard}, hooked);
    ASSERT_TRUE(opened.ok()) << c.label << ": " << opened.error();
    auto rt = *opened;
    const auto target = dir.path() / "allowed" / (c.label + ".txt");
    const nlohmann::json args = {{"path", target.string()}, {"content", "written anyway"}};
    Authorization authorization = Cloud{};
    if (c.from_ui) {
      ASSERT_TRUE(rt->approve("approval-1", "write_text_file", args).ok()) << c.label;
      authorization = Ui{.approval_id = "approval-1", .run_id = "run-1"};
    }
    // The UI's call reads the clock once before its start line, to use up
    // its approval.
    hooked->arm(c.from_ui ? 1 : 0, [&] {
      if (c.from_ui)
        rt->interrupt_ui("run-1");
      else
        ASSERT_TRUE(rt->set_kill_switch(true).ok());
    });
    int calls = 0;
    auto write = [&](const std::string&, const nlohmann::json& arguments,
                     tools::Permit) -> support::awaitable<Result<std::string>> {
      ++calls;
      co_return tools::files::write_text_file(arguments, *folders);
    };
    const auto result = test::run_async(async, rt->run_with("call", "write_text_file", args, authorization, write));
    ASSERT_FALSE(result.ok()) << c.label;
    EXPECT_EQ(result.error(), c.stopped) << c.label;
    EXPECT_EQ(calls, 0) << c.label;
    EXPECT_FALSE(std::filesystem::exists(target)) << c.label;
    const auto lines = lines_of(*rt, "call");
    ASSERT_EQ(lines.size(), 2u) << c.label;
    EXPECT_EQ(lines[0].phase, Phase::Start) << c.label;
    EXPECT_EQ(lines[1].phase, Phase::Done) << c.label;
    EXPECT_EQ(lines[1].ok, false) << c.label;
    EXPECT_EQ(lines[1].detail, c.stopped) << c.label;
  }
}

// Who may run what without asking, and what every refusal says.
TEST_F(GateTest, ConsentMatrix) {
  enum class Caller { UiWithoutApproval, UiWithApproval, Cloud };
  const std::string kApprovalRequired =
      "approval required: record the user's decision with tool_approve and pass its approvalId";
  const std::string kDenied = "denied by local policy";
  const std::string kRan = "ran";
  struct Case {
    const char* tool;  // list_directory: Read, write_clipboard: Write, write_text_file: Destructive
    const char* rule;  // as written in the policy file, or nullptr
    Caller caller;
    std::string outcome;                  // "ran" or the refusal
    std::optional<bool> approval_used{};  // for UiWithApproval: was the approval consumed
  };
  const std::vector<Case> cases = {
      {"list_directory", nullptr, Caller::UiWithoutApproval, kRan},
      {"list_directory", nullptr, Caller::UiWithApproval, kRan, false},
      {"list_directory", nullptr, Caller::Cloud, kRan},
      {"list_directory", "allow", Caller::UiWithoutApproval, kRan},
      {"list_directory", "allow", Caller::UiWithApproval, kRan, false},
      {"list_directory", "allow", Caller::Cloud, kRan},
      {"list_directory", "ask", Caller::UiWithoutApproval, kApprovalRequired},
      {"list_directory", "ask", Caller::UiWithApproval, kRan, true},
      {"list_directory", "ask", Caller::Cloud, kRan},
      {"list_directory", "deny", Caller::UiWithoutApproval, kDenied},
      {"list_directory", "deny", Caller::UiWithApproval, kDenied},
      {"list_directory", "deny", Caller::Cloud, kDenied},

      {"write_clipboard", nullptr, Caller::UiWithoutApproval, kApprovalRequired},
      {"write_clipboard", nullptr, Caller::UiWithApproval, kRan, true},
      {"write_clipboard", nullptr, Caller::Cloud, kRan},
      {"write_clipboard", "allow", Caller::UiWithoutApproval, kApprovalRequired},
      {"write_clipboard", "allow", Caller::UiWithApproval, kRan, true},
      {"write_clipboard", "allow", Caller::Cloud, kRan},
      {"write_clipboard", "ask", Caller::UiWithoutApproval, kApprovalRequired},
      {"write_clipboard", "ask", Caller::UiWithApproval, kRan, true},
      {"write_clipboard", "ask", Caller::Cloud, kRan},
      {"write_clipboard", "deny", Caller::UiWithoutApproval, kDenied},
      {"write_clipboard", "deny", Caller::UiWithApproval, kDenied},
      {"write_clipboard", "deny", Caller::Cloud, kDenied},

      // An allow rule for a destructive tool is read as ask.
      {"write_text_file", nullptr, Caller::UiWithoutApproval, kApprovalRequired},
      {"write_text_file", nullptr, Caller::UiWithApproval, kRan, true},
      {"write_text_file", nullptr, Caller::Cloud, kRan},
      {"write_text_file", "allow", Caller::UiWithoutApproval, kApprovalRequired},
      {"write_text_file", "allow", Caller::UiWithApproval, kRan, true},
      {"write_text_file", "allow", Caller::Cloud, kRan},
      {"write_text_file", "ask", Caller::UiWithoutApproval, kApprovalRequired},
      {"write_text_file", "ask", Caller::UiWithApproval, kRan, true},
      {"write_text_file", "ask", Caller::Cloud, kRan},
      {"write_text_file", "deny", Caller::UiWithoutApproval, kDenied},
      {"write_text_file", "deny", Caller::UiWithApproval, kDenied},
      {"write_text_file", "deny", Caller::Cloud, kDenied},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string label =
        fmt::format("{} rule={} caller={}", c.tool, c.rule ? c.rule : "none", static_cast<int>(c.caller));
    const auto folder = dir.path() / std::to_string(n++);
    const auto policy_file = folder / "policy.json";
    std::filesystem::create_directories(folder);
    std::ofstream(policy_file) << (c.rule ? fmt::format(R"({{"rules": {{"{}": "{}"}}}})", c.tool, c.rule) : "{}");
    auto opened = ToolRuntime::open(policy_file, folder / "audit.jsonl", {pool, clipboard}, clock);
    ASSERT_TRUE(opened.ok()) << label << ": " << opened.error();
    auto& rt = **opened;
    ASSERT_FALSE(rt.kill_switch_active()) << label;

    Authorization authorization = Cloud{};
    if (c.caller == Caller::UiWithoutApproval) authorization = Ui{};
    if (c.caller == Caller::UiWithApproval) {
      const auto approved = rt.approve("approval-1", c.tool, kArgs);
      EXPECT_EQ(approved.ok(), c.outcome != kDenied) << label;
      authorization = Ui{.approval_id = "approval-1"};
    }
    InstantTool tool;
    const auto result = test::run_async(async, rt.run_with("call", c.tool, kArgs, authorization, tool.dispatch()));
    const bool ran = c.outcome == kRan;
    EXPECT_EQ(*tool.calls, ran ? 1 : 0) << label;
    if (ran) {
      ASSERT_TRUE(result.ok()) << label << ": " << result.error();
      EXPECT_EQ(*result, std::string("ran ") + c.tool) << label;
    } else {
      ASSERT_FALSE(result.ok()) << label;
      EXPECT_EQ(result.error(), c.outcome) << label;
    }

    // The lines of the call: refused; or start (not for read tools) and done.
    const auto lines = lines_of(rt, "call");
    const bool reads = std::string_view(c.tool) == "list_directory";
    std::vector<Phase> expected;
    if (!ran)
      expected = {Phase::Refused};
    else if (reads)
      expected = {Phase::Done};
    else
      expected = {Phase::Start, Phase::Done};
    ASSERT_EQ(lines.size(), expected.size()) << label;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].phase, expected[i]) << label;
      EXPECT_EQ(lines[i].source, c.caller == Caller::Cloud ? "cloud" : "ui") << label;
    }
    const std::string detail = ran ? fmt::format("ok, {} characters returned", 4 + std::strlen(c.tool)) : c.outcome;
    EXPECT_EQ(lines.back().detail, detail) << label;

    // A used approval is gone: its id can be recorded again.
    if (c.approval_used) {
      const auto again = rt.approve("approval-1", c.tool, kArgs);
      EXPECT_EQ(again.ok(), *c.approval_used) << label;
    }
  }
}

TEST_F(GateTest, ApprovalIsSingleUseEvenWhenTheCallFails) {
  auto rt = open();
  ASSERT_TRUE(rt->approve("a1", "write_clipboard", kArgs).ok());
  auto failing = [](const std::string&, const nlohmann::json&,
                    tools::Permit) -> support::awaitable<Result<std::string>> {
    co_return fail("the clipboard is busy");
  };
  auto first = test::run_async(async, rt->run_with("c1", "write_clipboard", kArgs, Ui{.approval_id = "a1"}, failing));
  EXPECT_EQ(first.error(), "the clipboard is busy");
  InstantTool tool;
  auto second =
      test::run_async(async, rt->run_with("c2", "write_clipboard", kArgs, Ui{.approval_id = "a1"}, tool.dispatch()));
  EXPECT_EQ(second.error(), "no pending approval with this id (it may be used, expired or never recorded)");
  EXPECT_EQ(*tool.calls, 0);
}

TEST_F(GateTest, ApprovalBindsToTheCallAndExpires) {
  auto rt = open();
  InstantTool tool;
  ASSERT_TRUE(rt->approve("a1", "write_clipboard", kArgs).ok());
  auto other = test::run_async(
      async, rt->run_with("c1", "write_clipboard", {{"text", "other"}}, Ui{.approval_id = "a1"}, tool.dispatch()));
  EXPECT_EQ(other.error(), "this call differs from the one the user approved");

  ASSERT_TRUE(rt->approve("a2", "write_clipboard", kArgs).ok());
  clock->advance(approvals::kApprovalLifetimeMs);
  auto late =
      test::run_async(async, rt->run_with("c2", "write_clipboard", kArgs, Ui{.approval_id = "a2"}, tool.dispatch()));
  EXPECT_EQ(late.error(), "the approval expired; ask the user again");
  EXPECT_EQ(*tool.calls, 0);
}

TEST_F(GateTest, UnknownToolIsRefusedWithItsNameCut) {
  auto rt = open();
  InstantTool tool;
  const std::string name(100, 'x');
  auto result = test::run_async(async, rt->run_with("c1", name, kArgs, Cloud{}, tool.dispatch()));
  const std::string expected = "this Mac does not support the tool \"" + std::string(60, 'x') + "\"";
  EXPECT_EQ(result.error(), expected);
  const auto lines = lines_of(*rt, "c1");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].risk, "unknown");
  EXPECT_EQ(lines[0].detail, expected);
  EXPECT_EQ(*tool.calls, 0);
}

// The folder of the audit log turns into a file, so no line can be written.
void break_audit_log(const std::filesystem::path& audit_path, const std::filesystem::path& aside) {
  std::filesystem::rename(audit_path.parent_path(), aside);
  std::ofstream(audit_path.parent_path()) << "not a folder";
}

TEST_F(GateTest, StartLineThatCannotBeWrittenRefusesTheCall) {
  auto rt = open();
  ASSERT_TRUE(rt->approve("a1", "write_clipboard", kArgs).ok());
  // The audit log alone breaks: the call ledger beside it still takes the
  // call, which is written there first.
  std::filesystem::remove(audit_path());
  std::filesystem::create_directories(audit_path());
  InstantTool tool;
  for (const Authorization& who : {Authorization{Cloud{}}, Authorization{Ui{.approval_id = "a1"}}}) {
    auto result = test::run_async(async, rt->run_with("c1", "write_clipboard", kArgs, who, tool.dispatch()));
    EXPECT_EQ(result.error(), "audit log unavailable: cannot write the audit log: " + audit_path().string() +
                                  " is a folder, not a file");
  }
  EXPECT_EQ(*tool.calls, 0);
  // A read tool needs no start line and still runs.
  auto read = test::run_async(async, rt->run_with("c2", "list_directory", kArgs, Cloud{}, tool.dispatch()));
  EXPECT_TRUE(read.ok());
}

// The call ledger's file turns into a folder after the runtime opened: a
// call that would change something is refused, naming the file, and the
// audit log never says that it started.
TEST_F(GateTest, ACallTheLedgerCannotKeepNeverStarts) {
  auto rt = open();
  const auto calls = audit_path().parent_path() / "calls.jsonl";
  std::filesystem::remove(calls);
  std::filesystem::create_directories(calls);
  InstantTool tool;
  const auto result = test::run_async(async, rt->run_with("c1", "write_clipboard", kArgs, Cloud{}, tool.dispatch()));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "call ledger unavailable (" + calls.string() + "): " + calls.string() +
                                " is a folder, not a file");
  EXPECT_EQ(*tool.calls, 0);
  const auto lines = lines_of(*rt, "c1");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].phase, Phase::Refused);
  EXPECT_EQ(lines[0].detail, result.error());

  // Nor does the runtime open over a ledger it cannot read.
  const auto reopened = ToolRuntime::open(policy_path(), audit_path(), {pool, clipboard}, clock);
  ASSERT_FALSE(reopened.ok());
  EXPECT_EQ(reopened.error(), "call ledger unavailable (" + calls.string() + "): " + calls.string() +
                                  " is a folder, not a file");
}

// An approved call, then its reply stopped, the user's denial, or a second
// approval; also after so many other calls that the call ledger no longer
// holds the approved one. The approval is the one record of it: a stop or a
// denial uses it up, a second approval leaves it as it is, and the log never
// says a call was refused that then runs.
TEST_F(GateTest, AnApprovedCallIsNeverRefusedAndThenRun) {
  enum class Then { Stop, Deny, ApproveAgain };
  struct Case {
    std::string id;
    Then then;
    bool after_others;         // 1,100 other calls finished since the approval
    std::string reply;         // the stop's, denial's or approval's error; empty: none
    std::string line;          // the "refused" line it writes; empty: none
    bool runs;                 // the call, asked for with its approval afterwards
  };
  const std::string kUsed = "no pending approval with this id (it may be used, expired or never recorded)";
  const std::vector<Case> cases = {
      {"stop", Then::Stop, false, "", "the reply was stopped before the approved call ran", false},
      {"deny", Then::Deny, false, "", "denied by the user", false},
      {"again", Then::ApproveAgain, false, "an approval with this id is already pending", "", true},
      {"late-stop", Then::Stop, true, "", "the reply was stopped before the approved call ran", false},
      {"late-deny", Then::Deny, true, "", "denied by the user", false},
      {"late-again", Then::ApproveAgain, true, "an approval with this id is already pending", "", true},
  };
  auto rt = open();
  for (const auto& c : cases) ASSERT_TRUE(rt->approve(c.id, "write_clipboard", kArgs).ok()) << c.id;
  bool others_ran = false;
  for (const auto& c : cases) {
    if (c.after_others && !others_ran) {
      InstantTool others;
      for (int i = 0; i < 1100; ++i) {
        const auto ran = test::run_async(
            async, rt->run_with(fmt::format("other-{}", i), "list_directory", kArgs, Cloud{}, others.dispatch()));
        ASSERT_TRUE(ran.ok()) << ran.error();
      }
      others_ran = true;
    }
    Status reply;
    if (c.then == Then::Stop)
      reply = rt->deny(c.id, "write_clipboard", kArgs, ToolRuntime::Denial::ByStop, ToolRuntime::Card::ByRules);
    else if (c.then == Then::Deny)
      reply = rt->deny(c.id, "write_clipboard", kArgs, ToolRuntime::Denial::ByUser, ToolRuntime::Card::ByRules);
    else if (auto again = rt->approve(c.id, "write_clipboard", kArgs); !again)
      reply = std::move(again).take_error();
    EXPECT_EQ(reply ? "" : reply.error(), c.reply) << c.id;

    InstantTool tool;
    const auto result =
        test::run_async(async, rt->run_with(c.id, "write_clipboard", kArgs, Ui{.approval_id = c.id}, tool.dispatch()));
    EXPECT_EQ(*tool.calls, c.runs ? 1 : 0) << c.id;
    EXPECT_EQ(result ? "" : result.error(), c.runs ? "" : kUsed) << c.id;

    // The approval's line, then the line of what came after it, then the
    // call's own (read from the file: the other calls' lines have pushed
    // them out of the recent ones).
    std::vector<std::pair<std::string, std::string>> expected = {{"approved", "approval recorded"}};
    if (!c.line.empty()) expected.emplace_back("refused", c.line);
    if (c.runs) {
      expected.emplace_back("start", "starting");
      expected.emplace_back("done", "ok, 19 characters returned");
    } else {
      expected.emplace_back("refused", kUsed);
    }
    std::vector<std::pair<std::string, std::string>> written;
    std::string text;
    for (std::ifstream in(audit_path()); std::getline(in, text);) {
      const auto line = nlohmann::json::parse(text);
      if (line["callId"] == c.id) written.emplace_back(line["phase"], line["detail"]);
    }
    EXPECT_EQ(written, expected) << c.id;
  }
}

TEST_F(GateTest, ScreenToolsNeverReachTheDispatcherAndTheCaptureIsAnnounced) {
  struct Observer : ScreenObserver {
    std::atomic<int> captures{0};
    void screen_capture_started() override { ++captures; }
    void screen_upload_started() override {}
    void screen_upload_finished() override {}
  };
  auto rt = open();
  auto observer = std::make_shared<Observer>();
  rt->set_screen_observer(observer);
  InstantTool tool;
  // Without a screen to read and with no arguments for the marker.
  const std::pair<const char*, const char*> cases[] = {
      {"take_screenshot", "the tool \"take_screenshot\" is not available on this computer yet"},
      {"point_on_screen", "invalid arguments: missing field `x`"}};
  for (const auto& [name, error] : cases) {
    auto result = test::run_async(async, rt->run_with(name, name, nlohmann::json::object(), Cloud{}, tool.dispatch()));
    EXPECT_EQ(result.error(), error);
    const auto lines = lines_of(*rt, name);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].ok, false);
  }
  EXPECT_EQ(observer->captures, 1);
  EXPECT_EQ(*tool.calls, 0);
}

TEST_F(GateTest, ToolThatThrowsEndsWithOneSentence) {
  auto rt = open();
  auto throwing = [](const std::string&, const nlohmann::json&,
                     tools::Permit) -> support::awaitable<Result<std::string>> {
    throw std::runtime_error("boom");
    co_return std::string();
  };
  auto result = test::run_async(async, rt->run_with("c1", "list_directory", kArgs, Cloud{}, throwing));
  EXPECT_EQ(result.error(), "tool task failed: boom");
  EXPECT_EQ(lines_of(*rt, "c1").back().detail, "tool task failed: boom");
}

// The agent loop stopping drops its running call, as a dropped task would:
// the tool stops and no done line follows.
TEST_F(GateTest, CallAbandonedByItsCallerEndsWithoutADoneLine) {
  auto rt = open();
  HeldTool tool;
  EXPECT_EQ(run_until_dropped(async, rt->run_with("c1", "write_clipboard", kArgs, Cloud{}, tool.dispatch()), tool), 1u);
  const auto lines = lines_of(*rt, "c1");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].phase, Phase::Start);
}

// The agent loop stopped while a call ran, and the cloud hands the call out
// again: one that only read runs again; one that had begun to change
// something does not.
TEST_F(GateTest, ACallDroppedByItsCallerRunsAgainOnlyIfItChangedNothing) {
  auto rt = open();
  const struct {
    const char* tool;
    std::string again;  // the second hand-out's outcome
  } cases[] = {
      {"read_clipboard", "ran read_clipboard"},
      {"write_clipboard", std::string(kAlreadyHandled)},
  };
  for (const auto& c : cases) {
    const std::string id = std::string("dropped-") + c.tool;
    HeldTool held;
    ASSERT_EQ(run_until_dropped(async, rt->run_with(id, c.tool, kArgs, Cloud{}, held.dispatch()), held), 1u) << c.tool;

    InstantTool tool;
    const auto again = test::run_async(async, rt->run_with(id, c.tool, kArgs, Cloud{}, tool.dispatch()));
    EXPECT_EQ(again ? *again : again.error(), c.again) << c.tool;
  }
}

TEST_F(GateTest, ApproveChecksInOrder) {
  write_policy(R"({"rules": {"mail_send": "deny"}})");
  auto rt = open();
  EXPECT_EQ(rt->approve("a1", std::string(80, 'y'), kArgs).error(), "unknown tool \"" + std::string(60, 'y') + "\"");
  EXPECT_EQ(rt->approve("a1", "mail_send", kArgs).error(), "denied by local policy");
  EXPECT_EQ(rt->approve("", "write_clipboard", kArgs).error(), "approval id must be 1-128 printable characters");

  const auto receipt = rt->approve("a1", "write_clipboard", kArgs);
  ASSERT_TRUE(receipt.ok());
  EXPECT_EQ(receipt->args_sha256, approvals::call_hash("write_clipboard", kArgs));
  auto lines = lines_of(*rt, "a1");
  ASSERT_EQ(lines.size(), 3u);  // two refusals, then the approval
  EXPECT_EQ(lines[0].phase, Phase::Refused);
  EXPECT_EQ(lines[1].phase, Phase::Refused);
  const auto& approved = lines[2];
  EXPECT_EQ(approved.phase, Phase::Approved);
  EXPECT_EQ(approved.source, "ui");
  EXPECT_EQ(approved.risk, "write");
  EXPECT_EQ(approved.ok, std::nullopt);
  EXPECT_EQ(approved.detail, "approval recorded");
  EXPECT_EQ(approved.args_sha256, receipt->args_sha256);

  ASSERT_TRUE(rt->set_kill_switch(true).ok());
  EXPECT_EQ(rt->approve("a2", "write_clipboard", kArgs).error(), "kill switch active");
}

// What the user decided is in the log even when nothing runs: an approval
// the gate refuses, and a call the user denied on its card.
TEST_F(GateTest, RefusedApprovalsAndDenialsLeaveARefusedLine) {
  write_policy(R"({"rules": {"mail_send": "deny"}})");
  auto rt = open();
  const struct {
    const char* id;
    std::string tool;
    bool kill_switch;
    std::string error;  // empty: the user denied it
    const char* risk;
  } cases[] = {
      {"a1", std::string(80, 'y'), false, "unknown tool \"" + std::string(60, 'y') + "\"", "unknown"},
      {"a2", "mail_send", false, "denied by local policy", "destructive"},
      {"c1", "write_clipboard", false, "", "write"},
      {"c2", "save_file", false, "", "unknown"},  // a tool of the pages, not of the catalogue
      {"a3", "write_clipboard", true, "kill switch active", "write"},
      {"c3", "open_app", true, "", "write"},
  };
  for (const auto& c : cases) {
    if (c.kill_switch) {
      ASSERT_TRUE(rt->set_kill_switch(true).ok());
    }
    if (c.error.empty()) {
      EXPECT_TRUE(rt->deny(c.id, c.tool, kArgs).ok()) << c.id;
    } else {
      EXPECT_EQ(rt->approve(c.id, c.tool, kArgs).error(), c.error) << c.id;
    }
    const auto lines = lines_of(*rt, c.id);
    ASSERT_EQ(lines.size(), 1u) << c.id;
    EXPECT_EQ(lines[0].phase, Phase::Refused) << c.id;
    EXPECT_EQ(lines[0].source, "ui") << c.id;
    EXPECT_EQ(lines[0].tool, std::string(c.tool).substr(0, 60)) << c.id;
    EXPECT_EQ(lines[0].risk, c.risk) << c.id;
    EXPECT_EQ(lines[0].ok, false) << c.id;
    EXPECT_EQ(lines[0].detail, c.error.empty() ? "denied by the user" : c.error) << c.id;
    EXPECT_EQ(lines[0].args_sha256, approvals::call_hash(c.tool, kArgs)) << c.id;
  }
  EXPECT_TRUE(rt->audit_status().verified);
}

TEST_F(GateTest, ApprovalWhoseLineFailsReportsTheErrorButStaysUsable) {
  auto rt = open();
  break_audit_log(audit_path(), dir.path() / "aside");
  EXPECT_EQ(rt->approve("a1", "list_directory", kArgs).error(),
            "cannot write the audit log: Not a directory (os error 20)");
  std::filesystem::remove(audit_path().parent_path());
  std::filesystem::rename(dir.path() / "aside", audit_path().parent_path());
  EXPECT_EQ(rt->approve("a1", "list_directory", kArgs).error(), "an approval with this id is already pending");
}

TEST_F(GateTest, KillSwitchDropsPendingApprovalsAndIsSaved) {
  auto rt = open();
  for (const char* id : {"a1", "a2", "a3"}) ASSERT_TRUE(rt->approve(id, "write_clipboard", kArgs).ok());
  const auto on = rt->set_kill_switch(true);
  ASSERT_TRUE(on.ok());
  EXPECT_TRUE(on->kill_switch);
  EXPECT_TRUE(rt->kill_switch_active());
  auto line = rt->audit_recent().back();
  EXPECT_EQ(line.tool, "kill_switch");
  EXPECT_EQ(line.source, "ui");
  EXPECT_EQ(line.risk, "unknown");
  EXPECT_EQ(line.call_id, "");
  EXPECT_EQ(line.args_sha256, "");
  EXPECT_EQ(line.ok, true);
  EXPECT_EQ(line.detail, "kill switch turned on, 3 pending approvals dropped");
  EXPECT_EQ(rt->interrupts().kill_generation, 1u);

  ASSERT_TRUE(rt->set_kill_switch(false).ok());
  EXPECT_EQ(rt->audit_recent().back().detail, "kill switch turned off");
  // Turning it off releases nothing that was dropped.
  InstantTool tool;
  auto call =
      test::run_async(async, rt->run_with("c", "write_clipboard", kArgs, Ui{.approval_id = "a1"}, tool.dispatch()));
  EXPECT_EQ(call.error(), "no pending approval with this id (it may be used, expired or never recorded)");

  ASSERT_TRUE(rt->set_kill_switch(true).ok());
  auto reopened = open();
  EXPECT_TRUE(reopened->kill_switch_active());
}

TEST_F(GateTest, KillSwitchThatCannotBeSaved) {
  auto rt = open();
  ASSERT_TRUE(rt->set_rules({{"open_app", Decision::Deny}}).ok());
  ASSERT_TRUE(rt->approve("a1", "write_clipboard", kArgs).ok());
  // The policy file's place becomes a folder: it cannot be replaced.
  std::filesystem::remove(policy_path());
  std::filesystem::create_directories(policy_path() / "inside");
  const std::string save_error = "cannot save policy: Is a directory (os error 21)";

  const auto off = rt->set_kill_switch(false);
  ASSERT_FALSE(off.ok());
  EXPECT_EQ(off.error(), save_error);
  EXPECT_FALSE(rt->kill_switch_active());
  auto line = rt->audit_recent().back();
  EXPECT_EQ(line.ok, false);
  EXPECT_EQ(line.detail, "kill switch could not be turned off: " + save_error);

  HeldTool tool;
  auto call = test::start_async(async, rt->run_with("c1", "list_directory", kArgs, Cloud{}, tool.dispatch()));
  tool.wait_started();
  const auto on = rt->set_kill_switch(true);
  ASSERT_FALSE(on.ok());
  EXPECT_EQ(on.error(), "kill switch is on for this session but could not be saved: " + save_error);
  EXPECT_TRUE(rt->kill_switch_active());
  EXPECT_EQ(test::get_within(call).error(), kKilled);
  bool logged = false;
  for (const auto& r : rt->audit_recent())
    if (r.tool == "kill_switch" && r.detail == "kill switch turned on, 1 pending approvals dropped")
      logged = r.ok == true;
  EXPECT_TRUE(logged);
  EXPECT_EQ(rt->policy().rules.at("open_app"), Decision::Deny);
}

TEST_F(GateTest, SetRulesValidatesSavesAndKeepsTheKillSwitch) {
  auto rt = open();
  EXPECT_EQ(rt->set_rules({{"nope", Decision::Allow}}).error(), "unknown tool \"nope\" in policy");
  EXPECT_FALSE(std::filesystem::exists(policy_path()));

  ASSERT_TRUE(rt->set_kill_switch(true).ok());
  const auto set = rt->set_rules({{"open_app", Decision::Ask}});
  ASSERT_TRUE(set.ok());
  EXPECT_TRUE(set->kill_switch);
  EXPECT_EQ(rt->policy(), *set);
  EXPECT_EQ(*tool_policy::ToolPolicy::load(policy_path()), *set);
  {
    const auto reader = rt->read_policy();
    EXPECT_EQ(reader->rules.size(), 1u);
  }

  std::filesystem::remove(policy_path());
  std::filesystem::create_directories(policy_path() / "inside");
  EXPECT_EQ(rt->set_rules({{"open_app", Decision::Deny}}).error(), "cannot save policy: Is a directory (os error 21)");
  EXPECT_EQ(rt->policy().rules.at("open_app"), Decision::Ask);
}

TEST_F(GateTest, UnreadablePolicyBlocksUntilTheKillSwitchIsTurnedOff) {
  write_policy("{ not json");
  auto rt = open();
  EXPECT_TRUE(rt->kill_switch_active());
  EXPECT_TRUE(rt->policy().rules.empty());
  // Rules saved meanwhile keep it on.
  ASSERT_TRUE(rt->set_rules({{"open_app", Decision::Ask}}).ok());
  EXPECT_TRUE(tool_policy::ToolPolicy::load(policy_path())->kill_switch);
  ASSERT_TRUE(rt->set_kill_switch(false).ok());
  const auto saved = tool_policy::ToolPolicy::load(policy_path());
  ASSERT_TRUE(saved.ok());
  EXPECT_FALSE(saved->kill_switch);
  EXPECT_EQ(saved->rules.at("open_app"), Decision::Ask);
}

// A policy file that is no file at all (a pipe nobody writes to) neither
// stalls start-up nor unblocks the tools.
TEST_F(GateTest, PolicyThatIsAPipeBlocksWithoutStalling) {
  std::filesystem::create_directories(policy_path().parent_path());
  ASSERT_EQ(::mkfifo(policy_path().c_str(), 0600), 0);
  auto rt = open();
  EXPECT_TRUE(rt->kill_switch_active());
  EXPECT_EQ(tool_policy::ToolPolicy::load(policy_path()).error(),
            "cannot read policy: " + policy_path().string() + " is not a regular file");
}

TEST_F(GateTest, AuditLogThatCannotBeOpenedFailsOpen) {
  std::filesystem::create_directories(audit_path());
  auto opened = ToolRuntime::open(policy_path(), audit_path(), {pool, clipboard}, clock);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "cannot read the audit log: " + audit_path().string() + " is a folder, not a file");
}

TEST_F(GateTest, AutoApproves) {
  write_policy(R"({"rules": {"ui_describe": "ask", "list_windows": "allow", "calendar_list_events": "deny"}})");
  auto rt = open();
  struct Case {
    const char* tool;
    const char* cloud_risk;
    bool expected;
  };
  const Case cases[] = {
      {"list_directory", "read", true},         // no rule
      {"list_windows", "read", true},           // allow
      {"ui_describe", "read", false},           // ask
      {"calendar_list_events", "read", false},  // deny
      {"take_screenshot", "read", false},       // never the screenshot
      {"list_directory", "write", false},       // the cloud says otherwise
      {"list_directory", "Read", false},        // exactly "read"
      {"write_clipboard", "read", false},       // not read-only here
      {"no_such_tool", "read", false},
  };
  for (const auto& c : cases) EXPECT_EQ(rt->auto_approves(c.tool, c.cloud_risk), c.expected) << c.tool;
  ASSERT_TRUE(rt->set_kill_switch(true).ok());
  EXPECT_FALSE(rt->auto_approves("list_directory", "read"));
}

TEST_F(GateTest, DictationAndRouterLines) {
  auto rt = open();
  ASSERT_TRUE(rt->record_dictation("d1", true, "pasted 12 characters").ok());
  auto line = rt->audit_recent().back();
  EXPECT_EQ(line.phase, Phase::Done);
  EXPECT_EQ(line.source, "dictation");
  EXPECT_EQ(line.call_id, "d1");
  EXPECT_EQ(line.tool, "dictation_paste");
  EXPECT_EQ(line.risk, "write");
  EXPECT_EQ(line.ok, true);
  EXPECT_EQ(line.at_ms, clock->now_ms());
  EXPECT_EQ(line.args_sha256, "");

  local_router::RequestLog& log = *rt;
  local_router::RequestRecord request;
  request.id = "req-1";
  request.route = "/v1/messages";
  request.status = 200;
  ASSERT_TRUE(log.record(request).ok());
  line = rt->audit_recent().back();
  EXPECT_EQ(line.source, "local-router");
  EXPECT_EQ(line.tool, "router_request");
  EXPECT_EQ(line.call_id, "req-1");

  std::vector<local_router::RequestRecord> batch(2, request);
  batch[1].id = "req-2";
  batch[1].status = 502;
  ASSERT_TRUE(log.record_batch(batch).ok());
  const auto lines = rt->audit_recent();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2].call_id, "req-1");
  EXPECT_EQ(lines[lines.size() - 2].ok, true);
  EXPECT_EQ(lines.back().call_id, "req-2");
  EXPECT_EQ(lines.back().ok, false);
  EXPECT_EQ(lines.back().tool, "router_request");
  EXPECT_TRUE(rt->audit_status().verified);
}

// Approvals, rules and the kill switch from many threads at once: the locks
// are always taken in the same order, so this ends.
TEST_F(GateTest, ConcurrentChangesDoNotDeadlock) {
  auto rt = open();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        (void)rt->approve(fmt::format("a-{}-{}", t, i), "write_clipboard", kArgs);
        (void)rt->set_kill_switch(i % 2 == 0);
        (void)rt->set_rules({{"open_app", i % 2 ? Decision::Ask : Decision::Deny}});
        (void)rt->check_consent(Ui{.approval_id = fmt::format("a-{}-{}", t, i)}, "write_clipboard", kArgs);
        (void)rt->auto_approves("list_directory", "read");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(rt->audit_status().verified);
}

}  // namespace
}  // namespace tessik::runtime
